// The trader ranking of the copy panel's Discover tab: period and sort, the
// certified / all tabs with a search, one load at a time, reloaded when stale.
import { computed, shallowRef } from 'vue'
import {
  customRange, filterTraders, isStale, periodKey, periodStart, sortTraders,
  type RankedTrader, type RankingPeriod, type RankingSort,
} from './rules'

export type RankingQuery = { readonly period_start: string } | { readonly p_start: string; readonly p_end: string }

export interface TraderRankingOptions {
  /** Reads the ranking; null on failure (the old rows stay). */
  read: (query: RankingQuery) => Promise<readonly RankedTrader[] | null>
  now?: () => number
}

export function useTraderRanking(options: TraderRankingOptions) {
  const now = options.now ?? (() => Date.now())
  const period = shallowRef<RankingPeriod>('week')
  const sort = shallowRef<RankingSort>('profit')
  const certified = shallowRef(false)
  const search = shallowRef('')
  const from = shallowRef('')
  const to = shallowRef('')
  const rows = shallowRef<readonly RankedTrader[]>([])
  const loading = shallowRef(false)
  let loadedKey: string | null = null
  let loadedAt = 0

  async function load(): Promise<void> {
    if (loading.value) return
    let query: RankingQuery
    if (period.value === 'custom') {
      const range = customRange(from.value, to.value)
      if (!range) return
      query = range
    } else {
      query = { period_start: periodStart(period.value, new Date(now())) }
    }
    const key = periodKey(period.value, from.value, to.value)
    loading.value = true
    const got = await options.read(query)
    if (got) {
      rows.value = got
      loadedKey = key
      loadedAt = now()
    }
    loading.value = false
  }

  return {
    period: computed(() => period.value),
    sort: computed(() => sort.value),
    certified: computed(() => certified.value),
    search,
    from,
    to,
    loading: computed(() => loading.value),
    rows: computed(() => rows.value),
    shown: computed(() => filterTraders(sortTraders(rows.value, sort.value), certified.value, search.value)),
    /** When the panel opens: loads if empty or stale. */
    ensureFresh(): void {
      const key = periodKey(period.value, from.value, to.value)
      if (!loading.value && (!rows.value.length || isStale(loadedKey, loadedAt, key, period.value, now()))) void load()
    },
    choosePeriod(p: RankingPeriod): void {
      if (p === period.value) return
      period.value = p
      if (p !== 'custom') void load()
    },
    applyCustom: () => load(),
    chooseSort: (s: RankingSort) => void (sort.value = s),
    showCertified: (on: boolean) => void (certified.value = on),
  }
}

export type TraderRanking = ReturnType<typeof useTraderRanking>
