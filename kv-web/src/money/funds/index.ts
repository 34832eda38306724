// The funds dialog: the deposit form (handed to the crypto checkout), the
// withdrawal and the internal transfer, each one engine request followed by
// the four reloads and a toast. Balances are never computed here.
import { computed, shallowRef } from 'vue'
import { randomUuid } from '../../lib/ids'
import { fundsErrorText } from '../../lib/engineErrors'
import { formatMoney } from '../../lib/format'
import type { ServiceRequest } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'
import {
  accountLabel, accountOptions, balanceOf, checkTransfer, chooseAccount, effectiveAccount, isDemoAccount, parseAccountKey,
  parseAmount, planTransfer, sideName, subOf, toAfterFromChange, transferSides, withdrawalCurrency,
  type Balances, type FundsAccounts, type FundsMode, type FundsScope, type Translate,
} from './rules'

export * from './rules'

export interface UseFundsInputs {
  engine: ServiceRequest
  accounts: () => FundsAccounts
  balances: () => Balances
  /** The account summary of the active sub-account (free margin, currency). */
  summary: () => { free_margin?: unknown; currency?: unknown } | null
  /** Master balance, sub-account balances, account summary and transaction rows, in parallel. */
  reloadAfterMove: () => Promise<unknown>
  openCheckout: (amount: number, target: string | null, label: string) => unknown
  /** Hides the dialog in the frame (the frame draws it while a request is open). */
  hide: () => void
  toast: (toast: ToastInput) => unknown
  t: Translate
}

export interface UseFundsOptions {
  newKey?: () => string
}

export function useFunds(inputs: UseFundsInputs, options: UseFundsOptions = {}) {
  const newKey = options.newKey ?? randomUuid
  const { t } = inputs
  const mode = shallowRef<FundsMode>('deposit')
  const scope = shallowRef<FundsScope>({ scope: 'master' })
  const selected = shallowRef('')
  const depositAmount = shallowRef('')
  const withdrawalAmount = shallowRef('')
  const destination = shallowRef<'Bank Account' | 'Crypto Wallet'>('Bank Account')
  const from = shallowRef('')
  const to = shallowRef('')
  const transferAmount = shallowRef('')
  const depositError = shallowRef('')
  const withdrawalError = shallowRef('')
  const transferError = shallowRef('')
  const withdrawalBusy = shallowRef(false)
  const transferBusy = shallowRef(false)

  const accounts = () => inputs.accounts()
  const account = computed(() => effectiveAccount(accounts(), selected.value, scope.value))
  const selectedIsDemo = computed(() => isDemoAccount(accounts(), account.value))
  const label = computed(() => accountLabel(accounts(), account.value))

  function open(nextMode: FundsMode, nextScope?: FundsScope | null): void {
    mode.value = nextMode
    if (nextScope) scope.value = nextScope
    depositError.value = withdrawalError.value = transferError.value = ''
    withdrawalBusy.value = transferBusy.value = false
    selected.value = chooseAccount(accounts(), scope.value)
    if (nextMode === 'transfer') resetSides()
    // Transfer is not offered on a demo account.
    if (mode.value === 'transfer' && selectedIsDemo.value) mode.value = 'deposit'
  }

  function close(): void {
    depositError.value = withdrawalError.value = transferError.value = ''
    withdrawalBusy.value = transferBusy.value = false
    inputs.hide()
  }

  function resetSides(): void {
    const sides = transferSides(accounts(), selected.value)
    from.value = sides.from
    to.value = sides.to
  }

  function setMode(next: FundsMode): void {
    if (next === 'transfer' && selectedIsDemo.value) return
    mode.value = next
    if (next === 'transfer') resetSides()
  }

  function setSelected(key: string): void {
    selected.value = key
    depositError.value = withdrawalError.value = ''
    if (mode.value === 'transfer' && selectedIsDemo.value) mode.value = 'deposit'
  }
  function setDepositAmount(text: string): void {
    depositAmount.value = text
    depositError.value = ''
    withdrawalError.value = ''
  }
  function setWithdrawalAmount(text: string): void {
    withdrawalAmount.value = text
    depositError.value = ''
    withdrawalError.value = ''
  }
  function setFrom(key: string): void {
    from.value = key
    to.value = toAfterFromChange(accounts(), key, to.value)
    transferError.value = ''
  }
  function setTo(key: string): void {
    to.value = key
    transferError.value = ''
  }
  function setTransferAmount(text: string): void {
    transferAmount.value = text
    transferError.value = ''
  }
  function swap(): void {
    const f = from.value
    from.value = to.value
    to.value = f
    transferError.value = ''
  }

  /** The deposit and withdrawal forms' balance; free margin for the active sub-account in withdrawal mode. */
  const currentBalance = computed<number | null>(() => {
    const ref = account.value
    if (!ref) return null
    if (mode.value === 'withdrawal' && ref.kind === 'sub_account' && ref.sub_account_id === accounts().activeSubAccountId) {
      const free = inputs.summary()?.free_margin
      if (typeof free === 'number' && Number.isFinite(free)) return free
    }
    return balanceOf(inputs.balances(), ref.kind === 'master_account' ? `master_account:${ref.master_account_id}` : `sub_account:${ref.sub_account_id}`)
  })

  const transferCheck = computed(() =>
    checkTransfer({ from: from.value, to: to.value, amount: transferAmount.value, busy: transferBusy.value, error: transferError.value }, inputs.balances(), t),
  )

  function submitDeposit(): void {
    depositError.value = ''
    if (selectedIsDemo.value) return void (depositError.value = t('tr.err.depositsNotDemo'))
    const amount = parseAmount(depositAmount.value)
    if (amount === null) return void (depositError.value = t('tr.err.depositGtZero'))
    const ref = account.value
    const target = ref?.kind === 'sub_account' ? ref.sub_account_id : null
    const text = label.value
    close()
    inputs.openCheckout(amount, target, text)
  }

  async function submitWithdrawal(): Promise<void> {
    if (withdrawalBusy.value) return
    withdrawalError.value = ''
    if (selectedIsDemo.value) return void (withdrawalError.value = t('tr.err.withdrawalsNotDemo'))
    const amount = parseAmount(withdrawalAmount.value)
    if (amount === null) return void (withdrawalError.value = t('tr.err.withdrawalGtZero'))
    withdrawalBusy.value = true
    const key = newKey()
    const currency = withdrawalCurrency(accounts(), account.value)
    const text = label.value
    try {
      const r = await inputs.engine('/withdrawals', {
        method: 'POST',
        idempotencyKey: key,
        body: { amount, currency, provider: 'manual', provider_reference: key, comment: `Manual withdrawal (${text})`, idempotency_key: key },
      })
      if (!r.ok) {
        if (r.failure.type !== 'http') console.error('submitWithdrawalFunds failed', r.failure)
        withdrawalError.value = fundsErrorText(r.failure, 'Withdrawal failed.', t)
        return
      }
      await inputs.reloadAfterMove()
      inputs.toast({
        key: `funds:withdrawal:${key}`,
        category: 'funds',
        kind: 'success',
        tone: 'neutral',
        title: t('tr.toast.withdrawalCompleted'),
        symbol: text,
        action: t('money.amountAction', { amount: formatMoney(amount), currency }),
      })
      withdrawalAmount.value = ''
      close()
    } catch (e) {
      console.error('submitWithdrawalFunds failed', e)
      withdrawalError.value = e instanceof Error && e.message ? e.message : t('tr.err.requestFailedDot')
    } finally {
      withdrawalBusy.value = false
    }
  }

  async function submitTransfer(): Promise<void> {
    if (transferBusy.value) return
    transferError.value = ''
    const check = transferCheck.value
    if (check.disabled) {
      const plan = planTransfer(accounts(), { from: from.value, to: to.value, amount: transferAmount.value }, null, t)
      transferError.value = check.amountMessage || (plan.kind === 'invalid' ? plan.message : t('tr.err.invalidTransferParams'))
      return
    }
    const summaryCurrency = inputs.summary()?.currency
    const plan = planTransfer(
      accounts(),
      { from: from.value, to: to.value, amount: transferAmount.value },
      typeof summaryCurrency === 'string' && summaryCurrency ? summaryCurrency : null,
      t,
    )
    if (plan.kind === 'invalid') return void (transferError.value = plan.message)
    transferBusy.value = true
    const key = newKey()
    const names = `${sideName(accounts(), from.value)} -> ${sideName(accounts(), to.value)}`
    try {
      const r =
        plan.kind === 'master_sub'
          ? await inputs.engine('/master-sub-transfers', { method: 'POST', body: plan.body })
          : await inputs.engine('/internal-transfers', { method: 'POST', idempotencyKey: key, body: { ...plan.body, idempotency_key: key } })
      if (!r.ok) {
        if (r.failure.type !== 'http') console.error('submitInternalTransfer failed', r.failure)
        transferError.value = fundsErrorText(r.failure, 'Transfer failed.', t)
        return
      }
      await inputs.reloadAfterMove()
      inputs.toast({
        key: `funds:transfer:${key}`,
        category: 'funds',
        kind: 'success',
        tone: 'neutral',
        title: t('tr.toast.transferCompleted'),
        symbol: names,
        action: t('money.amountAction', { amount: formatMoney(plan.body.amount), currency: 'USD' }),
      })
      transferAmount.value = ''
      close()
    } catch (e) {
      console.error('submitInternalTransfer failed', e)
      transferError.value = e instanceof Error && e.message ? e.message : t('tr.err.requestFailedDot')
    } finally {
      transferBusy.value = false
    }
  }

  return {
    mode: computed(() => mode.value),
    selected: computed(() => selected.value),
    account,
    accountLabel: label,
    selectedIsDemo,
    options: computed(() => accountOptions(accounts())),
    currentBalance,
    depositAmount: computed(() => depositAmount.value),
    withdrawalAmount: computed(() => withdrawalAmount.value),
    destination: computed(() => destination.value),
    from: computed(() => from.value),
    to: computed(() => to.value),
    transferAmount: computed(() => transferAmount.value),
    transferCheck,
    fromBalance: computed(() => balanceOf(inputs.balances(), from.value)),
    toBalance: computed(() => balanceOf(inputs.balances(), to.value)),
    depositError: computed(() => depositError.value),
    withdrawalError: computed(() => withdrawalError.value),
    withdrawalBusy: computed(() => withdrawalBusy.value),
    transferBusy: computed(() => transferBusy.value),
    sub: (key: string) => subOf(accounts(), parseAccountKey(key)),
    open,
    close,
    setMode,
    setSelected,
    setDepositAmount,
    setWithdrawalAmount,
    setDestination: (d: 'Bank Account' | 'Crypto Wallet') => void (destination.value = d),
    setFrom,
    setTo,
    setTransferAmount,
    swap,
    resetSides,
    submitDeposit,
    submitWithdrawal,
    submitTransfer,
  }
}

export type Funds = ReturnType<typeof useFunds>
