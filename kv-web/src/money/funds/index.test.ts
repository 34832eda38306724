import { describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { MasterAccount, SubAccount } from '../../accounts/accounts'
import { checkTransfer, chooseAccount, parseAccountKey, parseAmount, toAfterFromChange, transferSides, useFunds, withdrawalCurrency, type FundsAccounts } from '.'

const t = (key: string, v?: Record<string, unknown>) => (v ? `${key}:${JSON.stringify(v)}` : key)
const master = { id: 'M', account_number: '900', currency: 'usd' } as MasterAccount
const sub = (id: string, type: string, extra: Partial<SubAccount> = {}) =>
  ({ id, account_type: type, login_number: id.toUpperCase() + '1', display_currency: null, ...extra }) as unknown as SubAccount
const family: FundsAccounts = {
  master,
  subAccounts: [sub('r1', 'real', { display_currency: 'eur' }), sub('d1', 'demo'), sub('r2', 'real', { currency: 'MXN' })],
  activeSubAccountId: 'd1',
}

describe('funds forms', () => {
  it.each([
    ['0', null], ['-5', null], ['abc', null], ['1,5', null], ['', null], ['  ', null], ['1.5', 1.5], [' 20 ', 20], ['0x10', null], ['Infinity', null],
  ])('amount %j → %j', (text, expected) => expect(parseAmount(text)).toBe(expected))

  it.each([
    ['master_account:M', { kind: 'master_account', master_account_id: 'M' }],
    ['sub_account:x', { kind: 'sub_account', sub_account_id: 'x' }],
    ['sub_account:', null],
    ['wallet:x', null],
    ['', null],
  ])('account key %j', (key, expected) => expect(parseAccountKey(key)).toEqual(expected))

  it('opens on the scope, skipping demo sub-accounts', () => {
    expect(chooseAccount(family, { scope: 'master' })).toBe('master_account:M')
    expect(chooseAccount(family, { scope: 'sub', sub_account_id: 'r2' })).toBe('sub_account:r2')
    // Demo scope and a demo active account fall through to the first real one.
    expect(chooseAccount(family, { scope: 'sub', sub_account_id: 'd1' })).toBe('sub_account:r1')
    expect(chooseAccount({ ...family, subAccounts: [sub('d1', 'demo')] }, null)).toBe('master_account:M')
  })

  it.each([
    ['master_account:M', 'USD'],
    ['sub_account:r1', 'EUR'],
    ['sub_account:r2', 'MXN'],
    ['sub_account:nope', 'USD'],
  ])('withdrawal currency of %s is %s', (key, cur) => expect(withdrawalCurrency(family, parseAccountKey(key))).toBe(cur))

  it('picks transfer sides and moves the to side away from the from side', () => {
    expect(transferSides(family, 'master_account:M')).toEqual({ from: 'master_account:M', to: 'sub_account:r1' })
    expect(transferSides(family, 'sub_account:r2')).toEqual({ from: 'sub_account:r2', to: 'sub_account:r1' })
    expect(toAfterFromChange(family, 'sub_account:r1', 'sub_account:r1')).toBe('sub_account:r2')
    expect(toAfterFromChange(family, 'master_account:M', 'master_account:M')).toBe('sub_account:r1')
    // No real sub-account: both sides are the master wallet and nothing can be sent.
    const alone = { ...family, subAccounts: [sub('d1', 'demo')] }
    const sides = transferSides(alone, 'master_account:M')
    expect(sides).toEqual({ from: 'master_account:M', to: '' })
  })

  const balances = { master: 100, subs: { r1: 50 } }
  it.each([
    [{ from: 'master_account:M', to: 'master_account:M', amount: '5' }, 'tr.val.transferSameAccount', true],
    [{ from: 'master_account:M', to: 'sub_account:r1', amount: '' }, '', true],
    [{ from: 'master_account:M', to: 'sub_account:r1', amount: '0' }, 'tr.val.transferGtZero', true],
    [{ from: 'master_account:M', to: 'sub_account:r1', amount: 'x' }, 'tr.val.transferGtZero', true],
    [{ from: 'sub_account:r2', to: 'sub_account:r1', amount: '5' }, 'tr.val.cannotValidateBalance', true],
    [{ from: 'sub_account:r1', to: 'master_account:M', amount: '60' }, 'money.insufficientFunds:{"balance":"50.00"}', true],
    [{ from: 'sub_account:r1', to: 'master_account:M', amount: '50' }, '', false],
  ])('transfer %j → %j', (form, message, disabled) => {
    const check = checkTransfer({ ...form, busy: false, error: '' }, balances, t)
    expect(check.message).toBe(message)
    expect(check.disabled).toBe(disabled)
  })
})

function setup(engine = vi.fn(async () => ({ ok: true as const, status: 200, data: {} }))) {
  const scope = effectScope()
  const calls = { reload: 0, checkout: [] as unknown[], toasts: [] as unknown[], hidden: 0 }
  const funds = scope.run(() =>
    useFunds(
      {
        engine,
        accounts: () => family,
        balances: () => ({ master: 100, subs: { r1: 50 } }),
        summary: () => null,
        reloadAfterMove: async () => void calls.reload++,
        openCheckout: (...args) => void calls.checkout.push(args),
        hide: () => void calls.hidden++,
        toast: (x) => void calls.toasts.push(x),
        t,
      },
      { newKey: () => 'K' },
    ),
  )!
  return { funds, engine, calls }
}

describe('funds dialog', () => {
  it('refuses deposits and withdrawals on a demo account without asking the engine', async () => {
    const { funds, engine } = setup()
    funds.open('deposit', { scope: 'master' })
    funds.setSelected('sub_account:d1')
    funds.setDepositAmount('10')
    funds.submitDeposit()
    expect(funds.depositError.value).toBe('tr.err.depositsNotDemo')
    funds.setWithdrawalAmount('10')
    await funds.submitWithdrawal()
    expect(funds.withdrawalError.value).toBe('tr.err.withdrawalsNotDemo')
    expect(engine).not.toHaveBeenCalled()
  })

  it('hands a deposit to the checkout with its target and label', () => {
    const { funds, calls } = setup()
    funds.open('deposit', { scope: 'sub', sub_account_id: 'r1' })
    funds.setDepositAmount('25')
    funds.submitDeposit()
    expect(calls.checkout).toEqual([[25, 'r1', 'sub_account R11']])
    expect(calls.hidden).toBe(1)
  })

  it('sends a withdrawal once with its key, reloads, toasts and closes', async () => {
    let release!: () => void
    const engine = vi.fn(() => new Promise<{ ok: true; status: number; data: unknown }>((r) => (release = () => r({ ok: true, status: 200, data: {} }))))
    const { funds, calls } = setup(engine)
    funds.open('withdrawal', { scope: 'master' })
    funds.setWithdrawalAmount('12.5')
    const first = funds.submitWithdrawal()
    void funds.submitWithdrawal()
    release()
    await first
    expect(engine).toHaveBeenCalledTimes(1)
    expect(engine).toHaveBeenCalledWith('/withdrawals', {
      method: 'POST',
      idempotencyKey: 'K',
      body: { amount: 12.5, currency: 'USD', provider: 'manual', provider_reference: 'K', comment: 'Manual withdrawal (master_account 900)', idempotency_key: 'K' },
    })
    expect(calls.reload).toBe(1)
    expect(calls.toasts).toHaveLength(1)
    expect(calls.hidden).toBe(1)
    expect(funds.withdrawalAmount.value).toBe('')
  })

  it.each([
    [{ type: 'http', status: 422, text: '{"error":"insufficient"}', json: { error: 'insufficient' } }, 'insufficient'],
    [{ type: 'http', status: 500, text: 'boom', json: undefined }, 'boom'],
    [{ type: 'http', status: 500, text: '', json: undefined }, 'Withdrawal failed.'],
  ])('keeps the dialog open with the engine text %#', async (failure, text) => {
    const { funds, calls } = setup(vi.fn(async () => ({ ok: false as const, failure })) as never)
    funds.open('withdrawal', { scope: 'master' })
    funds.setWithdrawalAmount('5')
    await funds.submitWithdrawal()
    expect(funds.withdrawalError.value).toBe(text)
    expect(funds.withdrawalAmount.value).toBe('5')
    expect(calls.hidden).toBe(0)
  })

  it.each([
    ['master_account:M', 'sub_account:r1', '/master-sub-transfers', { direction: 'master_to_sub', sub_account_id: 'r1', amount: 10, currency: 'USD', comment: 'Internal transfer Master 900 -> R11' }],
    ['sub_account:r1', 'master_account:M', '/master-sub-transfers', { direction: 'sub_to_master', sub_account_id: 'r1', amount: 10, currency: 'USD', comment: 'Internal transfer R11 -> Master 900' }],
  ])('transfer %s → %s', async (from, to, path, body) => {
    const { funds, engine } = setup()
    funds.open('transfer', { scope: 'master' })
    funds.setFrom(from)
    funds.setTo(to)
    funds.setTransferAmount('10')
    await funds.submitTransfer()
    expect(engine).toHaveBeenCalledWith(path, { method: 'POST', body })
  })

  it('sends sub to sub with the source currency and an idempotency key', async () => {
    const engine = vi.fn(async () => ({ ok: true as const, status: 200, data: {} }))
    const { funds } = setup(engine)
    funds.open('transfer', { scope: 'sub', sub_account_id: 'r1' })
    funds.setTransferAmount('10')
    await funds.submitTransfer()
    expect(engine).toHaveBeenCalledWith('/internal-transfers', {
      method: 'POST',
      idempotencyKey: 'K',
      body: { from_sub_account_id: 'r1', to_sub_account_id: 'r2', amount: 10, currency: 'eur', comment: 'Internal transfer R11 -> R21', idempotency_key: 'K' },
    })
  })
})
