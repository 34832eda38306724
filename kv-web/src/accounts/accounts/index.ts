// The master account, its sub-accounts and the active sub-account; the
// balances of the header and the balance menu; creating, closing and the
// display currency. Everything the terminal does for "the account" follows
// activeSubAccountId, and areas that hold per-account data register a reload
// with onActiveChange.
import { computed, inject, onScopeDispose, readonly, shallowRef, type ComputedRef, type DeepReadonly, type InjectionKey, type ShallowRef } from 'vue'
import { randomUuid } from '../../lib/ids'
import { accountErrorText, logBackgroundFailure } from '../../lib/engineErrors'
import type { ServiceRequest } from '../../platform/engine'
import { SESSION_KEYS, sessionStore, type SessionStore } from '../../platform/storage'
import { closeFailureText, closeReport, groupAccounts, selectActive, type MasterAccount, type SubAccount, type Translate, MASTER_COLUMNS, SUB_ACCOUNT_COLUMNS } from './rules'

export * from './rules'

type Answer<T> = PromiseLike<{ data: T; error: unknown }>

/** The backend reads of this service. */
export interface AccountsSource {
  readMaster(columns: string): Answer<MasterAccount | null>
  readSubAccounts(masterId: string, columns: string): Answer<SubAccount[] | null>
}

export interface AccountSummary {
  readonly balance: number | null
  readonly currency: string | null
  readonly [field: string]: unknown
}

export interface UseAccountsInputs {
  source: AccountsSource
  engine: ServiceRequest
}

export interface UseAccountsOptions {
  session?: SessionStore
  newId?: () => string
  /** Balances every …, and … after the last account update. */
  refreshEveryMs?: number
  afterUpdateMs?: number
  /** The switching indicator shows after …, and stays at least …. */
  indicatorDelayMs?: number
  indicatorMinMs?: number
}

export interface NewSubAccount {
  readonly type: 'real' | 'demo'
  readonly currency: string
  readonly leverage: number
  /** Demo only: the initial deposit as typed (a number input may hand over a number). */
  readonly initialDeposit: string | number
}

export type CreateResult =
  | { readonly ok: true; readonly key: string; readonly type: 'real' | 'demo'; readonly currency: string; readonly leverage: number }
  | { readonly ok: false; readonly message: string }

export type ActiveChangeListener = (subAccountId: string) => unknown

export function useAccounts(inputs: UseAccountsInputs, options: UseAccountsOptions = {}) {
  const session = options.session ?? sessionStore()
  const newId = options.newId ?? randomUuid
  const refreshEvery = options.refreshEveryMs ?? 30_000
  const afterUpdate = options.afterUpdateMs ?? 3_000
  const indicatorDelay = options.indicatorDelayMs ?? 180
  const indicatorMin = options.indicatorMinMs ?? 350

  const master = shallowRef<MasterAccount | null>(null)
  const subAccounts = shallowRef<readonly SubAccount[]>([])
  const activeId = shallowRef<string | null>(null)
  const masterBalance = shallowRef<number | null>(null)
  const subBalances = shallowRef<Readonly<Record<string, number>>>({})
  const summary = shallowRef<AccountSummary | null>(null)
  const summaryLoading = shallowRef(false)
  // Whose summary is held, and since when; a failed reload of the same
  // account keeps it on screen marked stale instead of blanking the figures.
  const summaryFor = shallowRef<string | null>(null)
  const summaryAt = shallowRef<number | null>(null)
  const summaryStale = shallowRef(false)
  const switching = shallowRef(false)
  const tournamentIds = shallowRef<ReadonlySet<string>>(new Set())
  const createDialogOpen = shallowRef(false)
  const listeners = new Set<ActiveChangeListener>()
  let refreshTimer: ReturnType<typeof setInterval> | null = null
  let updateTimer: ReturnType<typeof setTimeout> | null = null
  let switchSeq = 0
  let indicatorTimer: ReturnType<typeof setTimeout> | null = null
  let indicatorShownAt = 0
  let summarySeq = 0
  let disposed = false

  onScopeDispose(() => {
    disposed = true
    if (refreshTimer) clearInterval(refreshTimer)
    if (updateTimer) clearTimeout(updateTimer)
    if (indicatorTimer) clearTimeout(indicatorTimer)
    listeners.clear()
  })

  const active = computed(() => subAccounts.value.find((s) => s.id === activeId.value) ?? null)

  async function loadMasterAccount(): Promise<MasterAccount | null> {
    try {
      const { data, error } = await inputs.source.readMaster(MASTER_COLUMNS)
      if (error) throw error
      master.value = data ?? null
    } catch (e) {
      console.error('Error loading master account', e)
    }
    return master.value
  }

  async function loadSubAccounts(masterId = master.value?.id): Promise<void> {
    if (!masterId) return
    try {
      const { data, error } = await inputs.source.readSubAccounts(masterId, SUB_ACCOUNT_COLUMNS)
      if (error) throw error
      subAccounts.value = Object.freeze([...(data ?? [])])
    } catch (e) {
      console.error('Error loading sub accounts', e)
      return
    }
    setActive(selectActive(subAccounts.value, activeId.value ?? session.read(SESSION_KEYS.activeSubAccountId)))
  }

  async function loadMasterBalance(): Promise<void> {
    const id = master.value?.id
    if (!id) return
    const r = await inputs.engine<{ balance?: unknown }>(`/master-accounts/${encodeURIComponent(id)}/balance`)
    if (disposed) return
    if (r.ok && typeof r.data?.balance === 'number') masterBalance.value = r.data.balance
    else {
      masterBalance.value = null
      if (!r.ok) logBackgroundFailure('Error loading master balance', r.failure)
    }
  }

  async function loadSubBalances(): Promise<void> {
    const id = master.value?.id
    if (!id) return
    const r = await inputs.engine<{ balances?: unknown }>(`/master-accounts/${encodeURIComponent(id)}/sub-balances`)
    if (disposed) return
    const balances = r.ok ? r.data?.balances : undefined
    if (typeof balances === 'object' && balances !== null) {
      const clean: Record<string, number> = {}
      for (const [k, v] of Object.entries(balances)) if (typeof v === 'number' && Number.isFinite(v)) clean[k] = v
      subBalances.value = Object.freeze(clean)
    } else {
      subBalances.value = {}
      if (!r.ok) logBackgroundFailure('Error loading sub balances', r.failure)
    }
  }

  async function refreshBalances(): Promise<void> {
    await Promise.all([loadMasterBalance(), loadSubBalances()])
  }

  async function loadSummary(id = activeId.value): Promise<void> {
    if (!id) return
    const ticket = ++summarySeq
    summaryLoading.value = true
    const r = await inputs.engine<AccountSummary>(`/sub-accounts/${encodeURIComponent(id)}/summary`)
    if (disposed || ticket !== summarySeq) return
    summaryLoading.value = false
    if (r.ok && r.data && typeof r.data === 'object') {
      summary.value = Object.freeze({ ...r.data })
      summaryFor.value = id
      summaryAt.value = Date.now()
      summaryStale.value = false
      return
    }
    if (!r.ok) logBackgroundFailure('Error loading account summary', r.failure)
    if (summary.value && summaryFor.value === id) {
      summaryStale.value = true
      return
    }
    summary.value = null
    summaryFor.value = null
    summaryStale.value = false
  }

  /** Makes `id` active; a change to a sub-account runs the reloads with the switching indicator. */
  function setActive(id: string | null): void {
    if (id === activeId.value) return
    activeId.value = id
    if (!id) {
      summary.value = null
      summaryFor.value = null
      summaryStale.value = false
      return
    }
    session.write(SESSION_KEYS.activeSubAccountId, id)
    // Only the latest change may hide the indicator, whichever change showed it.
    const ticket = ++switchSeq
    if (indicatorTimer) clearTimeout(indicatorTimer)
    indicatorTimer = switching.value
      ? null
      : setTimeout(() => {
          indicatorTimer = null
          if (ticket !== switchSeq || disposed) return
          switching.value = true
          indicatorShownAt = Date.now()
        }, indicatorDelay)
    const reloads = [loadSummary(id), ...[...listeners].map((l) => Promise.resolve().then(() => l(id)))]
    void Promise.allSettled(reloads).then(() => {
      if (ticket !== switchSeq || disposed) return
      if (indicatorTimer) clearTimeout(indicatorTimer)
      indicatorTimer = null
      if (!switching.value) return
      const wait = Math.max(0, indicatorMin - (Date.now() - indicatorShownAt))
      setTimeout(() => {
        if (ticket === switchSeq) switching.value = false
      }, wait)
    })
  }

  function select(id: string): void {
    if (subAccounts.value.some((s) => s.id === id)) setActive(id)
  }

  function startBalanceRefresh(): void {
    if (refreshTimer || disposed) return
    refreshTimer = setInterval(() => void refreshBalances(), refreshEvery)
  }

  /** An account_update of the stream: its balance at once, both balances again 3 s after the last one. */
  function noteAccountUpdate(update: { sub_account_id?: unknown; balance?: unknown; [field: string]: unknown }): void {
    const sub = typeof update.sub_account_id === 'string' ? update.sub_account_id : null
    if (sub && typeof update.balance === 'number') subBalances.value = Object.freeze({ ...subBalances.value, [sub]: update.balance })
    if (!sub || sub === activeId.value) {
      summary.value = Object.freeze({ ...(summary.value ?? { balance: null, currency: null }), ...update } as AccountSummary)
      summaryFor.value = activeId.value
      summaryAt.value = Date.now()
      summaryStale.value = false
    }
    if (updateTimer) clearTimeout(updateTimer)
    updateTimer = setTimeout(() => void refreshBalances(), afterUpdate)
  }

  const creating = shallowRef(false)
  async function createSubAccount(form: NewSubAccount, t: Translate): Promise<CreateResult> {
    const masterId = master.value?.id
    if (!masterId) return { ok: false, message: t('tr.err.noMaster') }
    if (creating.value) return { ok: false, message: '' }
    creating.value = true
    try {
      const key = newId()
      const body: Record<string, unknown> = {
        account_type: form.type,
        display_currency: form.currency,
        leverage: form.leverage,
        idempotency_key: key,
      }
      const typed = String(form.initialDeposit ?? '').trim()
      const deposit = typed === '' ? NaN : Number(typed)
      if (form.type === 'demo' && Number.isFinite(deposit) && deposit >= 0) body.initial_deposit = deposit
      const r = await inputs.engine(`/master-accounts/${encodeURIComponent(masterId)}/sub-accounts`, {
        method: 'POST',
        body,
        idempotencyKey: key,
      })
      if (!r.ok) return { ok: false, message: accountErrorText(r.failure, 'Failed to create sub account', t) }
      await Promise.all([loadSubAccounts(masterId), loadSubBalances()])
      return { ok: true, key, type: form.type, currency: form.currency, leverage: form.leverage }
    } catch (e) {
      return { ok: false, message: e instanceof Error && e.message ? e.message : t('tr.err.requestFailed') }
    } finally {
      creating.value = false
    }
  }

  const savingCurrency = shallowRef(false)
  async function setDisplayCurrency(code: string): Promise<boolean> {
    const m = master.value
    if (!m || savingCurrency.value) return false
    if ((m.display_currency || 'USD') === code) return true
    savingCurrency.value = true
    try {
      const r = await inputs.engine(`/master-accounts/${encodeURIComponent(m.id)}/display-currency`, {
        method: 'POST',
        body: { display_currency: code },
      })
      if (!r.ok) {
        logBackgroundFailure('Error setting display currency', r.failure)
        return false
      }
      if (master.value?.id === m.id) master.value = Object.freeze({ ...master.value, display_currency: code })
      return true
    } finally {
      savingCurrency.value = false
    }
  }

  const closing = shallowRef(false)
  /** Closes the targets one after another; the failure sentence when any failed, else null. */
  async function closeSubAccounts(targetIds: readonly string[], t: Translate): Promise<{ ok: true } | { ok: false; message: string }> {
    if (targetIds.length === 0) return { ok: false, message: t('tr.err.noSubSelected') }
    closing.value = true
    const failures: string[] = []
    try {
      for (const id of targetIds) {
        const login = subAccounts.value.find((s) => s.id === id)?.login_number ?? null
        const r = await inputs.engine(`/sub-accounts/${encodeURIComponent(id)}/close`, { method: 'POST', body: {} })
        if (!r.ok) failures.push(closeFailureText(r.failure, login, t))
      }
      await loadSubAccounts()
    } finally {
      closing.value = false
    }
    return failures.length ? { ok: false, message: closeReport(failures, t) } : { ok: true }
  }

  return {
    master: readonly(master) as DeepReadonly<ShallowRef<MasterAccount | null>>,
    subAccounts: readonly(subAccounts) as DeepReadonly<ShallowRef<readonly SubAccount[]>>,
    activeSubAccountId: computed(() => activeId.value),
    activeSubAccount: active as ComputedRef<SubAccount | null>,
    masterBalance: computed(() => masterBalance.value),
    subBalances: computed(() => subBalances.value),
    summary: computed(() => summary.value),
    summaryLoading: computed(() => summaryLoading.value),
    /** Whether the summary shown is an older one kept after a failed reload, and when it was current. */
    summaryFreshness: computed(() => ({ stale: summaryStale.value, at: summaryAt.value })),
    switching: computed(() => switching.value),
    /** Sub-accounts that are the user's entries in loaded tournaments (set by the tournaments area). */
    tournamentIds: computed(() => tournamentIds.value),
    groups: computed(() => groupAccounts(subAccounts.value, tournamentIds.value)),
    createDialogOpen: computed(() => createDialogOpen.value),
    openCreateDialog: (): void => void (createDialogOpen.value = true),
    closeCreateDialog: (): void => void (createDialogOpen.value = false),
    setTournamentSubAccounts(ids: Iterable<string>): void {
      tournamentIds.value = new Set(ids)
    },
    creating: computed(() => creating.value),
    closing: computed(() => closing.value),
    savingCurrency: computed(() => savingCurrency.value),
    loadMasterAccount,
    loadSubAccounts,
    loadMasterBalance,
    loadSubBalances,
    refreshBalances,
    loadSummary,
    select,
    startBalanceRefresh,
    noteAccountUpdate,
    createSubAccount,
    setDisplayCurrency,
    closeSubAccounts,
    /** Runs `listener` with the new id on every change of the active sub-account; returns the unsubscribe. */
    onActiveChange(listener: ActiveChangeListener): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

export type Accounts = ReturnType<typeof useAccounts>
export const AccountsKey: InjectionKey<Accounts> = Symbol('accounts')

export function injectAccounts(): Accounts {
  const accounts = inject(AccountsKey)
  if (!accounts) throw new Error('accounts not provided')
  return accounts
}
