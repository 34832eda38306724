// The three ledger views: the Transactions tab (active sub-account), the
// Transaction history (the master family by scope and dates) and the pending
// transactions with the open crypto deposits. Each load rebuilds its rows from
// the backend; nothing is cached beyond the last result.
import { computed, onScopeDispose, shallowRef } from 'vue'
import type { MasterAccount, SubAccount } from '../../accounts/accounts'
import { logBackendFailure, type BackendError } from '../../lib/backendResult'
import {
  SCOPE_ALL_MASTER_REAL, SCOPE_ALL_REAL, historyRows, intentRow, pendingTxRow, periodProfit, providerReferences, scopeFilter,
  shownPending, tabRows, totalsOf,
  type LedgerEntry, type PendingFilter, type PendingIntent, type PendingRow, type PendingTx, type ProviderRow, type TransactionRow,
} from './rules'

export * from './rules'

type Answer<T> = PromiseLike<{ data: T | null; error: BackendError | null }>

export interface HistoryQuery {
  readonly master: boolean
  readonly subIds: readonly string[]
  /** ISO bounds, inclusive, or null. */
  readonly from: string | null
  readonly to: string | null
}

/** The backend reads of the ledger views. */
export interface LedgerSource {
  readRecent(masterId: string): Answer<LedgerEntry[]>
  readHistory(masterId: string, query: HistoryQuery): Answer<LedgerEntry[]>
  readProviders(ids: readonly string[]): Answer<ProviderRow[]>
  readPending(masterId: string): Answer<PendingTx[]>
  readClosedPositions(subIds: readonly string[], from: string | null, to: string | null): Answer<{ pnl_closed?: unknown; commission_accrued?: unknown; swap_accrued?: unknown }[]>
}

export interface UseLedgerInputs {
  source: LedgerSource
  master: () => MasterAccount | null
  subAccounts: () => readonly SubAccount[]
  activeSubAccountId: () => string | null
  /** The engine's pending crypto deposits; a failure is an empty list. */
  pendingIntents: () => Promise<readonly PendingIntent[]>
}

export interface UseLedgerOptions {
  now?: () => number
}

async function read<T>(label: string, answer: Answer<T[]>): Promise<T[] | null> {
  try {
    const { data, error } = await answer
    if (error) {
      logBackendFailure(label, error)
      return null
    }
    return data ?? []
  } catch (e) {
    logBackendFailure(label, e as BackendError)
    return null
  }
}

const dayStart = (d: string) => (d ? `${d}T00:00:00` : null)
const dayEnd = (d: string) => (d ? `${d}T23:59:59` : null)

export function useLedger(inputs: UseLedgerInputs, options: UseLedgerOptions = {}) {
  const now = options.now ?? Date.now
  const ctx = () => ({ master: inputs.master(), subAccounts: inputs.subAccounts() })

  async function providersOf(entries: readonly LedgerEntry[]): Promise<Map<string, ProviderRow>> {
    const ids = providerReferences(entries)
    if (!ids.length) return new Map()
    const rows = await read('provider lookup', inputs.source.readProviders(ids))
    return new Map((rows ?? []).map((r) => [r.id, r]))
  }

  // --- Transactions tab ---
  const transactionsRows = shallowRef<readonly TransactionRow[]>([])
  const transactionsLoading = shallowRef(false)
  let tabSeq = 0
  async function loadTransactionsRows(): Promise<void> {
    const master = inputs.master()
    const active = inputs.activeSubAccountId()
    const seq = ++tabSeq
    if (!master || !active) {
      transactionsRows.value = []
      return
    }
    transactionsLoading.value = true
    const entries = await read('loadTransactionsRows', inputs.source.readRecent(master.id))
    const providers = entries ? await providersOf(entries) : new Map()
    if (seq !== tabSeq) return
    transactionsLoading.value = false
    transactionsRows.value = Object.freeze(entries ? tabRows(entries, providers, ctx(), active) : [])
  }

  // --- Transaction history ---
  const historyScope = shallowRef(SCOPE_ALL_MASTER_REAL)
  const historyFrom = shallowRef('')
  const historyTo = shallowRef('')
  const historyList = shallowRef<readonly TransactionRow[]>([])
  const historyLoading = shallowRef(false)
  const profit = shallowRef(0)
  let historySeq = 0
  async function loadAllTransactionsRows(): Promise<void> {
    const master = inputs.master()
    const seq = ++historySeq
    if (!master) {
      historyList.value = []
      profit.value = 0
      return
    }
    historyLoading.value = true
    const filter = scopeFilter(historyScope.value, inputs.subAccounts())
    const from = dayStart(historyFrom.value)
    const to = dayEnd(historyTo.value)
    const emptySelection = !filter.master && filter.subIds.length === 0
    const [entries, positions] = await Promise.all([
      emptySelection ? Promise.resolve([] as LedgerEntry[]) : read('loadAllTransactionsRows', inputs.source.readHistory(master.id, { ...filter, from, to })),
      filter.subIds.length ? read('period profit', inputs.source.readClosedPositions(filter.subIds, from, to)) : Promise.resolve([]),
    ])
    const providers = entries ? await providersOf(entries) : new Map()
    if (seq !== historySeq) return
    historyLoading.value = false
    historyList.value = Object.freeze(entries ? historyRows(entries, providers, ctx()) : [])
    profit.value = periodProfit(positions ?? [])
  }
  /** Opening the tab: default scope, no dates, then load. */
  function openHistory(): Promise<void> {
    historyScope.value = SCOPE_ALL_MASTER_REAL
    historyFrom.value = historyTo.value = ''
    return loadAllTransactionsRows()
  }
  function setHistoryFilter(next: { scope?: string; from?: string; to?: string }): Promise<void> {
    if (next.scope !== undefined) historyScope.value = next.scope
    if (next.from !== undefined) historyFrom.value = next.from
    if (next.to !== undefined) historyTo.value = next.to
    return loadAllTransactionsRows()
  }

  // --- Pending transactions ---
  const pendingRows = shallowRef<readonly PendingRow[]>([])
  const pendingLoading = shallowRef(false)
  const pendingFilter = shallowRef<PendingFilter>('all')
  const pendingFrom = shallowRef('')
  const pendingTo = shallowRef('')
  const pendingAccount = shallowRef(SCOPE_ALL_REAL)
  const clock = shallowRef(now())
  let clockTimer: ReturnType<typeof setInterval> | null = null
  let pendingSeq = 0
  function syncClock(): void {
    const needed = pendingRows.value.some((r) => r.expiresAt)
    if (needed && !clockTimer) clockTimer = setInterval(() => void (clock.value = now()), 1000)
    if (!needed && clockTimer) {
      clearInterval(clockTimer)
      clockTimer = null
    }
  }
  onScopeDispose(() => {
    if (clockTimer) clearInterval(clockTimer)
  })
  async function loadPendingTxRows(): Promise<void> {
    const master = inputs.master()
    const seq = ++pendingSeq
    if (!master) {
      pendingRows.value = []
      syncClock()
      return
    }
    pendingLoading.value = true
    const [txs, intents] = await Promise.all([
      read('loadPendingTxRows', inputs.source.readPending(master.id)),
      inputs.pendingIntents().catch(() => [] as readonly PendingIntent[]),
    ])
    if (seq !== pendingSeq) return
    pendingLoading.value = false
    const c = ctx()
    pendingRows.value = Object.freeze([...intents.map((i) => intentRow(i, c)), ...(txs ?? []).map((t) => pendingTxRow(t, c))])
    clock.value = now()
    syncClock()
  }
  /** Opening the tab by its button: filters reset (the caller reconciles, then loads). */
  function resetPendingFilters(kind: PendingFilter = 'all'): void {
    pendingFilter.value = kind
    pendingFrom.value = pendingTo.value = ''
    pendingAccount.value = inputs.activeSubAccountId() ?? SCOPE_ALL_REAL
  }
  const shown = computed(() => shownPending(pendingRows.value, clock.value, pendingFilter.value, pendingFrom.value, pendingTo.value))

  return {
    transactionsRows: computed(() => transactionsRows.value),
    transactionsLoading: computed(() => transactionsLoading.value),
    transactionsTotals: computed(() => totalsOf(transactionsRows.value)),
    loadTransactionsRows,
    historyScope: computed(() => historyScope.value),
    historyFrom: computed(() => historyFrom.value),
    historyTo: computed(() => historyTo.value),
    historyRows: computed(() => historyList.value),
    historyLoading: computed(() => historyLoading.value),
    historyTotals: computed(() => totalsOf(historyList.value)),
    periodProfit: computed(() => profit.value),
    loadAllTransactionsRows,
    openHistory,
    setHistoryFilter,
    pendingRows: computed(() => pendingRows.value),
    pendingShown: shown,
    pendingLoading: computed(() => pendingLoading.value),
    pendingFilter: computed(() => pendingFilter.value),
    pendingFrom: computed(() => pendingFrom.value),
    pendingTo: computed(() => pendingTo.value),
    pendingAccount: computed(() => pendingAccount.value),
    clock: computed(() => clock.value),
    setPendingFilter: (kind: PendingFilter) => void (pendingFilter.value = kind),
    setPendingDates: (from: string, to: string) => {
      pendingFrom.value = from
      pendingTo.value = to
    },
    setPendingAccount: (id: string) => void (pendingAccount.value = id),
    resetPendingFilters,
    loadPendingTxRows,
    /** After a money move or a confirmed deposit: every view that has loaded once. */
    reloadAll(): Promise<unknown> {
      return Promise.allSettled([loadTransactionsRows(), loadAllTransactionsRows(), loadPendingTxRows()])
    },
  }
}

export type Ledger = ReturnType<typeof useLedger>
