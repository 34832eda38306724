// Trade history of the active sub-account (the bottom panel's History tab)
// and the account dialog's trading history across sub-accounts. Loaded
// lazily, replaced whole, reloaded when the stream shows a position left.
import { computed, shallowRef, type Ref } from 'vue'
import { toFinite } from '../../lib/format'
import type { DigitsOf, PositionRow } from '../positions/rows'
import { historyRow, moneyTotals, readTotals, totalsFromRows, ZERO_TOTALS, type HistoryRecord, type HistoryTotals, type LedgerMovement } from './rows'

export * from './rows'

type Answer<T> = PromiseLike<{ data: T | null; error: unknown }>

export interface HistorySource {
  readHistory(subAccountId: string): Answer<HistoryRecord[]>
  readCommissions(subAccountId: string): Answer<{ position_id: string; commission_total: unknown }[]>
  historyTotals(subAccountId: string): Answer<unknown>
  /** Fully closed trades of a set of sub-accounts within optional day bounds, newest first, at most 500. */
  readClosedTrades(subAccountIds: readonly string[], from: string | null, to: string | null): Answer<HistoryRecord[]>
  readLedger(masterId: string, subAccountIds: readonly string[], from: string | null, to: string | null): Answer<LedgerMovement[]>
}

export interface UseHistoryInputs {
  source: HistorySource
  activeSubAccountId: Readonly<Ref<string | null>>
  digitsOf: DigitsOf
  /** Whether the History tab is showing now. */
  tabShowing: () => boolean
  /** The master account's id, for the money movements of the totals row. */
  masterId?: () => string | null
}

export type MoneyTotals = { readonly deposit: number; readonly withdrawal: number; readonly credit: number }
const NO_MONEY: MoneyTotals = Object.freeze({ deposit: 0, withdrawal: 0, credit: 0 })

/** The account filter of the trading history: one sub-account, or all real / all demo. */
export type AccountFilter = { readonly kind: 'allReal' } | { readonly kind: 'allDemo' } | { readonly kind: 'one'; readonly id: string }

export function useHistory(inputs: UseHistoryInputs) {
  const rows = shallowRef<readonly PositionRow[]>([])
  const totals = shallowRef<HistoryTotals>(ZERO_TOTALS)
  const money = shallowRef<MoneyTotals>(NO_MONEY)
  const loading = shallowRef(false)
  const loadedFor = shallowRef<string | null>(null)
  let seq = 0

  async function loadTotals(id: string, current: readonly PositionRow[]): Promise<HistoryTotals> {
    try {
      const { data, error } = await inputs.source.historyTotals(id)
      if (error) throw error
      return readTotals(data) ?? totalsFromRows(current)
    } catch (e) {
      console.error('loadHistoryTotalsClosedOnly', e)
      return totalsFromRows(current)
    }
  }

  /** Deposits, withdrawals and credit of one sub-account over its whole ledger; a failed read is zeros. */
  async function loadMoney(id: string): Promise<MoneyTotals> {
    const master = inputs.masterId?.() ?? null
    if (!master) return NO_MONEY
    try {
      const { data, error } = await inputs.source.readLedger(master, [id], null, null)
      if (error) throw error
      return moneyTotals(data ?? [])
    } catch (e) {
      console.error('loadHistoryRows · movimientos', e)
      return NO_MONEY
    }
  }

  async function loadHistoryRows(): Promise<void> {
    const id = inputs.activeSubAccountId.value
    if (!id) return
    const ticket = ++seq
    loading.value = true
    const moneyRead = loadMoney(id)
    try {
      const { data, error } = await inputs.source.readHistory(id)
      if (error) throw error
      const commissions = new Map<string, number>()
      try {
        const c = await inputs.source.readCommissions(id)
        if (c.error) throw c.error
        for (const row of c.data ?? []) {
          const n = toFinite(row.commission_total)
          if (n !== null) commissions.set(String(row.position_id), n)
        }
      } catch (e) {
        console.error('loadHistoryRows · comisión del diario', e)
      }
      const built = Object.freeze((data ?? []).map((h) => historyRow(h, inputs.digitsOf, commissions.get(h.id))))
      const [t, m] = await Promise.all([loadTotals(id, built), moneyRead])
      if (ticket !== seq || id !== inputs.activeSubAccountId.value) return
      rows.value = built
      totals.value = t
      money.value = m
      loadedFor.value = id
    } catch (e) {
      console.error('loadHistoryRows', e)
    } finally {
      if (ticket === seq) loading.value = false
    }
  }

  /** Opening the tab loads only when the list belongs to another sub-account or is out of date. */
  function tabOpened(): void {
    if (loadedFor.value !== inputs.activeSubAccountId.value) void loadHistoryRows()
  }

  function markDirty(): void {
    loadedFor.value = null
  }

  /** A position left the open list. */
  function positionLost(): void {
    if (inputs.tabShowing()) void loadHistoryRows()
    else markDirty()
  }

  async function switchAccount(): Promise<void> {
    rows.value = []
    totals.value = ZERO_TOTALS
    money.value = NO_MONEY
    loadedFor.value = null
    await loadHistoryRows()
  }

  // --- the account dialog's trading history ---------------------------------
  const tradeRows = shallowRef<readonly PositionRow[]>([])
  const tradeMoney = shallowRef({ deposit: 0, withdrawal: 0, credit: 0 })
  const tradeLoading = shallowRef(false)
  let tradeSeq = 0

  async function loadTradingHistory(masterId: string | null, subIds: readonly string[], from: string | null, to: string | null): Promise<void> {
    const ticket = ++tradeSeq
    if (subIds.length === 0) {
      tradeRows.value = []
      tradeMoney.value = { deposit: 0, withdrawal: 0, credit: 0 }
      tradeLoading.value = false
      return
    }
    tradeLoading.value = true
    const [trades, ledger] = await Promise.all([
      Promise.resolve(inputs.source.readClosedTrades(subIds, from, to)).catch((e: unknown) => ({ data: null, error: e })),
      masterId
        ? Promise.resolve(inputs.source.readLedger(masterId, subIds, from, to)).catch((e: unknown) => ({ data: null, error: e }))
        : Promise.resolve({ data: [] as LedgerMovement[], error: null }),
    ])
    if (ticket !== tradeSeq) return
    if (trades.error) console.error('loadTxHistoryRows', trades.error)
    tradeRows.value = Object.freeze(trades.error ? [] : (trades.data ?? []).map((h) => historyRow({ ...h, status: 'closed' }, inputs.digitsOf)))
    tradeMoney.value = ledger.error ? { deposit: 0, withdrawal: 0, credit: 0 } : moneyTotals(ledger.data ?? [])
    tradeLoading.value = false
  }

  return {
    rows: computed(() => rows.value),
    totals: computed(() => totals.value),
    /** Deposit, Withdrawal and Credit of the active sub-account beside the closed-trade totals. */
    money: computed(() => money.value),
    loading: computed(() => loading.value),
    loadedFor: computed(() => loadedFor.value),
    loadHistoryRows,
    tabOpened,
    markDirty,
    positionLost,
    switchAccount,
    tradeRows: computed(() => tradeRows.value),
    tradeTotals: computed(() => totalsFromRows(tradeRows.value)),
    tradeMoney: computed(() => tradeMoney.value),
    tradeLoading: computed(() => tradeLoading.value),
    loadTradingHistory,
  }
}

export type History = ReturnType<typeof useHistory>
export { HistoryKey, injectHistory } from './key'
