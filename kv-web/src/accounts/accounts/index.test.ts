import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { buildMessages, createKvI18n, type Lang, type MessageTree } from '../../i18n'
import { sessionStore } from '../../platform/storage'
import type { ServiceRequest, ServiceRequestOptions } from '../../platform/engine'
import { parseJsonBody, type ServiceResult } from '../../lib/serviceResult'
import { selectActive, useAccounts, type AccountsSource, type SubAccount } from './index'

const catalogues = import.meta.glob<MessageTree>('../../i18n/messages/*.json', { eager: true, import: 'default' })
const fragments = import.meta.glob<Partial<Record<Lang, MessageTree>>>('../../**/messages.json', { eager: true, import: 'default' })
const messages = buildMessages(catalogues, fragments)
const tIn = (lang: Lang) => {
  const i18n = createKvI18n(lang, messages)
  return (key: string, values?: Record<string, unknown>) => i18n.global.t(key, values ?? {})
}

const sub = (id: string, type: string, login: number | null = 1000, extra: Partial<SubAccount> = {}): SubAccount =>
  ({ id, master_account_id: 'm1', login_number: login, account_type: type, display_currency: 'USD', status: 'active', ...extra }) as SubAccount

describe('selection rule', () => {
  const real1 = sub('r1', 'real')
  const real2 = sub('r2', 'REAL')
  const demo1 = sub('d1', 'demo')
  it.each<[string, SubAccount[], string | null, string | null]>([
    ['the stored id while it is loaded', [real1, demo1], 'd1', 'd1'],
    ['the first real one when the stored id is gone', [demo1, real1, real2], 'closed-meanwhile', 'r1'],
    ['real compared without case', [demo1, real2], null, 'r2'],
    ['the first demo one without real ones', [demo1, sub('d2', 'demo')], null, 'd1'],
    ['none without sub-accounts', [], 'r1', null],
  ])('%s', (_name, list, stored, expected) => {
    expect(selectActive(list, stored)).toBe(expected)
  })
})

// --- the service against a scripted engine ---------------------------------------

type Script = Record<string, (options: ServiceRequestOptions | undefined) => { status: number; body: string } | 'network'>

function engineFrom(script: Script) {
  const calls: Array<{ path: string; options?: ServiceRequestOptions }> = []
  const engine = (async (path: string, options?: ServiceRequestOptions): Promise<ServiceResult> => {
    calls.push({ path, options })
    const key = `${options?.method ?? 'GET'} ${path}`
    const answer = script[key]?.(options) ?? { status: 404, body: '{"error":"NOT_FOUND"}' }
    if (answer === 'network') return { ok: false, failure: { type: 'network', message: 'Failed to fetch' } }
    const json = parseJsonBody(answer.body)
    return answer.status < 300
      ? { ok: true, status: answer.status, data: json ?? null }
      : { ok: false, failure: { type: 'http', status: answer.status, text: answer.body, json } }
  }) as ServiceRequest
  return { engine, calls }
}

function setup(script: Script, subs: SubAccount[], stored: string | null = null) {
  const data = new Map<string, string>(stored ? [['activeSubAccountId', stored]] : [])
  const session = sessionStore({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) })
  let list = subs
  const source: AccountsSource = {
    readMaster: async () => ({ data: { id: 'm1', account_number: '500', display_currency: 'USD' } as never, error: null }),
    readSubAccounts: async () => ({ data: list, error: null }),
  }
  const { engine, calls } = engineFrom(script)
  const scope = effectScope()
  const accounts = scope.run(() => useAccounts({ source, engine }, { session, newId: () => 'uuid-1' }))!
  return { accounts, calls, data, scope, setList: (next: SubAccount[]) => (list = next) }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('useAccounts', () => {
  it('loads the master first, applies the selection rule and remembers the active id for the window', async () => {
    const { accounts, data } = setup({}, [sub('d1', 'demo', 7), sub('r1', 'real', 8)], 'gone')
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    expect(accounts.activeSubAccountId.value).toBe('r1')
    expect(data.get('activeSubAccountId')).toBe('r1')
    accounts.select('d1')
    expect(data.get('activeSubAccountId')).toBe('d1')
    accounts.select('not-mine')
    expect(accounts.activeSubAccountId.value).toBe('d1')
  })

  it('creates a sub-account with one idempotency key in header and body, then reloads', async () => {
    const { accounts, calls, setList } = setup(
      { 'POST /master-accounts/m1/sub-accounts': () => ({ status: 201, body: '{}' }), 'GET /master-accounts/m1/sub-balances': () => ({ status: 200, body: '{"balances":{"d1":10000,"d2":0}}' }) },
      [sub('d1', 'demo')],
    )
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    setList([sub('d1', 'demo'), sub('d2', 'demo', 1001)])
        // A number input hands over a number, not the typed text.
    const result = await accounts.createSubAccount({ type: 'demo', currency: 'EUR', leverage: 200, initialDeposit: 0 }, tIn('en'))
    expect(result).toEqual({ ok: true, key: 'uuid-1', type: 'demo', currency: 'EUR', leverage: 200 })
    const post = calls.find((c) => c.options?.method === 'POST')!
    expect(post.options).toMatchObject({
      idempotencyKey: 'uuid-1',
      body: { account_type: 'demo', display_currency: 'EUR', leverage: 200, idempotency_key: 'uuid-1', initial_deposit: 0 },
    })
    expect(accounts.subAccounts.value.map((s) => s.id)).toEqual(['d1', 'd2'])
    expect(accounts.subBalances.value).toEqual({ d1: 10000, d2: 0 })
  })

  it.each<[string, { status: number; body: string }, string]>([
    ['the JSON error', { status: 400, body: '{"error":"MAX_SUB_ACCOUNTS"}' }, 'MAX_SUB_ACCOUNTS'],
    ['the raw text', { status: 502, body: 'bad gateway' }, 'bad gateway'],
    ['the fallback', { status: 500, body: '' }, 'Failed to create sub account'],
  ])('a refused creation shows %s', async (_name, answer, message) => {
    const { accounts } = setup({ 'POST /master-accounts/m1/sub-accounts': () => answer }, [])
    await accounts.loadMasterAccount()
    const result = await accounts.createSubAccount({ type: 'real', currency: 'USD', leverage: 100, initialDeposit: '50' }, tIn('en'))
    expect(result).toEqual({ ok: false, message })
  })

  it('sends no demo deposit for a real account, and refuses without a master account', async () => {
    const { accounts, calls } = setup({ 'POST /master-accounts/m1/sub-accounts': () => ({ status: 201, body: '' }) }, [])
    expect(await accounts.createSubAccount({ type: 'demo', currency: 'USD', leverage: 100, initialDeposit: '' }, tIn('en'))).toEqual({ ok: false, message: 'No master account' })
    await accounts.loadMasterAccount()
    await accounts.createSubAccount({ type: 'real', currency: 'USD', leverage: 100, initialDeposit: '500' }, tIn('en'))
    const post = calls.find((c) => c.options?.method === 'POST')!
    expect(post.options!.body).not.toHaveProperty('initial_deposit')
  })

  it('closes the targets one after another and names each refusal', async () => {
    const { accounts, calls, setList } = setup(
      {
        'POST /sub-accounts/a/close': () => ({ status: 409, body: '{"error":"SUB_HAS_BALANCE"}' }),
        'POST /sub-accounts/b/close': () => ({ status: 200, body: '{}' }),
        'POST /sub-accounts/c/close': () => 'network',
        'POST /sub-accounts/d/close': () => ({ status: 409, body: '{"error":"LOCKED_BY_ADMIN"}' }),
        'POST /sub-accounts/e/close': () => ({ status: 500, body: '' }),
      },
      [sub('a', 'demo', 1001), sub('b', 'demo', 1002), sub('c', 'real', 1003), sub('d', 'real', 1004), sub('e', 'real', null)],
    )
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    setList([sub('a', 'demo', 1001), sub('c', 'real', 1003), sub('d', 'real', 1004), sub('e', 'real', null)])
    const result = await accounts.closeSubAccounts(['a', 'b', 'c', 'd', 'e'], tIn('en'))
    expect(calls.filter((c) => c.path.endsWith('/close')).map((c) => [c.path, c.options?.body])).toEqual(
      ['a', 'b', 'c', 'd', 'e'].map((id) => [`/sub-accounts/${id}/close`, {}]),
    )
    expect(result).toEqual({
      ok: false,
      message:
        'Could not delete #1001 still holds a balance: withdraw funds first; #1003 (network error); #1004 LOCKED_BY_ADMIN; #— could not be deleted.',
    })
    expect(accounts.subAccounts.value.map((s) => s.id)).toEqual(['a', 'c', 'd', 'e'])
  })

  it('says the refusal in the user’s language', async () => {
    const { accounts } = setup({ 'POST /sub-accounts/a/close': () => ({ status: 409, body: '{"error":"SUB_HAS_OPEN_POSITIONS"}' }) }, [sub('a', 'real', 77)])
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    expect(await accounts.closeSubAccounts(['a'], tIn('es'))).toEqual({ ok: false, message: 'No se pudo eliminar #77 tiene posiciones abiertas.' })
    expect(await accounts.closeSubAccounts([], tIn('en'))).toEqual({ ok: false, message: 'No sub-account selected.' })
  })

  it('sends no request for the display currency already set', async () => {
    const { accounts, calls } = setup({ 'POST /master-accounts/m1/display-currency': () => ({ status: 200, body: '{}' }) }, [])
    await accounts.loadMasterAccount()
    expect(await accounts.setDisplayCurrency('USD')).toBe(true)
    expect(calls).toEqual([])
    expect(await accounts.setDisplayCurrency('EUR')).toBe(true)
    expect(accounts.master.value?.display_currency).toBe('EUR')
  })

  it('clears the balances a failed refresh could not read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    let up = true
    const { accounts } = setup(
      {
        'GET /master-accounts/m1/balance': () => (up ? { status: 200, body: '{"balance":1234.5}' } : { status: 503, body: '' }),
        'GET /master-accounts/m1/sub-balances': () => (up ? { status: 200, body: '{"balances":{"x":1,"y":"2"}}' } : 'network'),
      },
      [],
    )
    await accounts.loadMasterAccount()
    await accounts.refreshBalances()
    expect([accounts.masterBalance.value, accounts.subBalances.value]).toEqual([1234.5, { x: 1 }])
    up = false
    await accounts.refreshBalances()
    expect([accounts.masterBalance.value, accounts.subBalances.value]).toEqual([null, {}])
  })

  it('refreshes the balances every 30 s and 3 s after the last account update', async () => {
    const { accounts, calls } = setup({ 'GET /master-accounts/m1/balance': () => ({ status: 200, body: '{"balance":1}' }) }, [])
    await accounts.loadMasterAccount()
    accounts.startBalanceRefresh()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(calls.filter((c) => c.path.endsWith('/balance'))).toHaveLength(1)
    accounts.noteAccountUpdate({ sub_account_id: 's1', balance: 99 })
    await vi.advanceTimersByTimeAsync(2_000)
    accounts.noteAccountUpdate({ sub_account_id: 's1', balance: 98 })
    expect(accounts.subBalances.value.s1).toBe(98)
    await vi.advanceTimersByTimeAsync(2_999)
    expect(calls.filter((c) => c.path.endsWith('/balance'))).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(calls.filter((c) => c.path.endsWith('/balance'))).toHaveLength(2)
  })

  it('shows the switching indicator only for slow switches, at least 350 ms, and leaves it hidden after rapid switching', async () => {
    const { accounts } = setup({}, [sub('a', 'real', 1), sub('b', 'real', 2), sub('c', 'real', 3)])
    const slow: Array<() => void> = []
    accounts.onActiveChange(() => new Promise<void>((done) => slow.push(done)))
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    slow.splice(0).forEach((done) => done())

    accounts.select('b')
    await vi.advanceTimersByTimeAsync(100)
    slow.splice(0).forEach((done) => done())
    await vi.advanceTimersByTimeAsync(500)
    expect(accounts.switching.value).toBe(false) // fast: never shown

    accounts.select('c')
    await vi.advanceTimersByTimeAsync(200)
    expect(accounts.switching.value).toBe(true)
    accounts.select('a')
    accounts.select('b')
    await vi.advanceTimersByTimeAsync(0) // the reloads have started
    slow.splice(0).forEach((done) => done())
    await vi.advanceTimersByTimeAsync(1000)
    expect(accounts.switching.value).toBe(false)
    expect(accounts.activeSubAccountId.value).toBe('b')
  })
})

describe('the account summary', () => {
  it('a failed reload keeps the figures of the same account, marked stale until the next answer', async () => {
    let answer: { status: number; body: string } | 'network' = { status: 200, body: '{"balance":1000,"equity":1010}' }
    const { accounts } = setup({ 'GET /sub-accounts/a/summary': () => answer, 'GET /sub-accounts/b/summary': () => 'network' }, [sub('a', 'demo', 1), sub('b', 'demo', 2)])
    await accounts.loadMasterAccount()
    await accounts.loadSubAccounts()
    accounts.select('a')
    await accounts.loadSummary()
    expect(accounts.summaryFreshness.value.stale).toBe(false)

    for (const failure of ['network', { status: 503, body: '' }] as const) {
      answer = failure
      await accounts.loadSummary()
      expect(accounts.summary.value).toMatchObject({ balance: 1000, equity: 1010 })
      expect(accounts.summaryFreshness.value.stale).toBe(true)
    }
    accounts.noteAccountUpdate({ sub_account_id: 'a', equity: 1020 })
    expect(accounts.summaryFreshness.value.stale).toBe(false)

    // Another account's figures are never shown for this one.
    accounts.select('b')
    await accounts.loadSummary()
    expect(accounts.summary.value).toBeNull()
    expect(accounts.summaryFreshness.value.stale).toBe(false)
  })
})
