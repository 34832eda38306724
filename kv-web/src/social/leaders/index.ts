// Leader profiles and strategy statistics: the profile shown in the leaders
// panel, the copy relationship of each of its strategies with the follower,
// and the statistics overlay of one strategy with its 90-day curves. Every
// load is sequence-numbered so a late answer never replaces a newer one.
import { computed, onScopeDispose, shallowRef } from 'vue'
import { createRequestSequence } from '../../lib/sequence'
import { toFinite } from '../../lib/format'
import type { CopyClient } from '../copy/client'
import type { CopyRelationship, CopyStrategy } from '../copy/rules'
import { seriesOf, type SeriesPoint } from '../stats/format'

export interface LeaderProfile {
  readonly user_id: string
  readonly display_name: string
  readonly avatar_url: string | null
  readonly country_code: string | null
  readonly username?: string | null
  readonly is_following: boolean
  readonly followers_count: number
  readonly following_count: number
  readonly has_copy_enabled: boolean
  readonly copying_count: number
  readonly copiers_count: number
  readonly total_trades: number
  readonly winning_trades: number
  readonly win_rate_pct: number
  readonly risk_score: number
  readonly return_percentage: number
  readonly max_drawdown: number
  readonly profit: number
  readonly equity_copied: number
  readonly performance_fee: number
  readonly description: string | null
  readonly max_followers: number | null
  readonly strategies: readonly CopyStrategy[]
}

export function placeholderProfile(userId: string): LeaderProfile {
  return {
    user_id: userId, display_name: '', avatar_url: null, country_code: null, is_following: false,
    followers_count: 0, following_count: 0, has_copy_enabled: false, copying_count: 0, copiers_count: 0,
    total_trades: 0, winning_trades: 0, win_rate_pct: 0, risk_score: 1, return_percentage: 0, max_drawdown: 0,
    profit: 0, equity_copied: 0, performance_fee: 0, description: null, max_followers: null, strategies: [],
  }
}

export function mergeProfile(base: LeaderProfile, answer: unknown): LeaderProfile {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Partial<LeaderProfile>
  return { ...base, ...a, user_id: base.user_id, strategies: Array.isArray(a.strategies) ? a.strategies : [] }
}

/** What the profile was opened with (a ranking row, a list row, a copy card). */
export interface LeaderRef {
  readonly userId: string | null
  readonly name?: string | null
  readonly avatar?: string | null
  readonly rank?: number | null
}

export type StrategyStatistics = Readonly<Record<string, unknown>> & {
  readonly period_key?: string
  readonly period_label?: string
  readonly curves_available?: boolean
  readonly top_instruments: readonly unknown[]
  readonly open_positions: readonly Readonly<Record<string, unknown>>[]
  readonly closed_positions: readonly Readonly<Record<string, unknown>>[]
}

export function statisticsOf(answer: unknown): StrategyStatistics {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  const arr = (v: unknown) => (Array.isArray(v) ? v : [])
  return { ...a, top_instruments: arr(a.top_instruments), open_positions: arr(a.open_positions), closed_positions: arr(a.closed_positions) } as StrategyStatistics
}

/** A figure of the statistics, else the strategy's own one. */
export function figure(stats: StrategyStatistics | null, field: string, strategy: CopyStrategy | null, fallback?: keyof CopyStrategy): number | null {
  const v = toFinite(stats?.[field])
  if (v !== null) return v
  return fallback && strategy ? toFinite(strategy[fallback]) : null
}

export const PROFILE_FRESH_MS = 3 * 60_000

export interface UseLeadersInputs {
  client: CopyClient
  userId: () => string | null
  activeSubAccountId: () => string | null
}

export function useLeaders(inputs: UseLeadersInputs, options: { now?: () => number } = {}) {
  const now = options.now ?? Date.now
  const shown = shallowRef<LeaderRef | null>(null)
  const profile = shallowRef<LeaderProfile | null>(null)
  const profileLoading = shallowRef(false)
  let profileAt: number | null = null
  const followerOverride = shallowRef<string | null>(null)
  const states = shallowRef<Readonly<Record<string, CopyRelationship | null>>>({})
  const statesLoading = shallowRef(false)
  const strategy = shallowRef<CopyStrategy | null>(null)
  const statistics = shallowRef<StrategyStatistics | null>(null)
  const statsLoading = shallowRef(false)
  const statsError = shallowRef(false)
  const period = shallowRef('ALL')
  const series = shallowRef<readonly SeriesPoint[]>([])
  const seriesLoading = shallowRef(false)
  const statesSeq = createRequestSequence()
  const statsSeq = createRequestSequence()
  const seriesSeq = createRequestSequence()
  onScopeDispose(() => {
    statesSeq.invalidate()
    statsSeq.invalidate()
    seriesSeq.invalidate()
  })

  const follower = () => followerOverride.value ?? inputs.activeSubAccountId()
  const leaderId = () => profile.value?.user_id ?? shown.value?.userId ?? null

  async function loadProfile(force = false): Promise<void> {
    const id = shown.value?.userId
    if (!id) return
    if (force) profileAt = null
    const quiet = profile.value?.user_id === id && profileAt !== null && now() - profileAt < PROFILE_FRESH_MS
    if (!quiet) {
      if (profile.value?.user_id !== id) profile.value = placeholderProfile(id)
      profileLoading.value = true
    }
    try {
      const data = await inputs.client.read<unknown>('loadSelectedLeaderProfile failed', `/leaders/${encodeURIComponent(id)}/profile`)
      if (data === null || profile.value?.user_id !== id) return
      profile.value = mergeProfile(profile.value, data)
      profileAt = now()
      void loadStates()
    } finally {
      if (!quiet && profile.value?.user_id === id) profileLoading.value = false
    }
  }

  /** Shows a leader's profile (the user's own one without an id). */
  function openProfile(ref: LeaderRef): void {
    const id = ref.userId || inputs.userId()
    if (!id) return
    followerOverride.value = null
    if (id !== profile.value?.user_id) {
      closeStatistics()
      states.value = {}
    }
    shown.value = { ...ref, userId: id }
    void loadProfile()
  }

  function closeProfile(): void {
    shown.value = null
    closeStatistics()
  }

  async function loadStates(): Promise<void> {
    const ticket = statesSeq.next()
    const fol = follower()
    const ids = [...new Set((profile.value?.strategies ?? []).map((s) => String(s.sub_account_id)))].filter((id) => id && id !== fol)
    if (!fol || !ids.length || (!shown.value && !strategy.value)) {
      states.value = {}
      statesLoading.value = false
      return
    }
    statesLoading.value = true
    const found = await Promise.all(ids.map((id) => inputs.client.lookupRelationship(id, fol).catch(() => null)))
    if (!statesSeq.isCurrent(ticket)) return
    states.value = Object.fromEntries(ids.map((id, i) => [id, found[i] ?? null]))
    statesLoading.value = false
  }

  async function loadStatistics(): Promise<void> {
    const ticket = statsSeq.next()
    const leader = leaderId()
    const s = strategy.value
    if (!leader || !s) {
      statistics.value = null
      series.value = []
      statsError.value = false
      return
    }
    statsLoading.value = true
    statsError.value = false
    const data = await inputs.client.read<unknown>(
      'loadStrategyStatistics failed',
      `/leaders/${encodeURIComponent(leader)}/strategies/${encodeURIComponent(String(s.sub_account_id))}/statistics`,
      { period: period.value || 'ALL' },
    )
    if (!statsSeq.isCurrent(ticket)) return
    statsLoading.value = false
    if (data === null) {
      statistics.value = null
      statsError.value = true
      series.value = []
      return
    }
    const stats = statisticsOf(data)
    statistics.value = stats
    if (typeof stats.period_key === 'string' && stats.period_key) period.value = stats.period_key
    void loadSeries(leader, String(s.sub_account_id), stats.curves_available === true)
  }

  async function loadSeries(leader: string, subId: string, available: boolean): Promise<void> {
    const ticket = seriesSeq.next()
    if (!available) {
      series.value = []
      return
    }
    seriesLoading.value = true
    const data = await inputs.client.read<unknown>('loadStrategyTimeseries failed', `/leaders/${encodeURIComponent(leader)}/strategies/${encodeURIComponent(subId)}/timeseries`, { days: 90 })
    if (!seriesSeq.isCurrent(ticket)) return
    series.value = seriesOf(data)
    seriesLoading.value = false
  }

  /** Opens the statistics overlay on a strategy of the shown leader (or of a copy card's leader). */
  function openStatistics(s: CopyStrategy, leader?: LeaderRef, followerSubId?: string | null): void {
    if (leader?.userId) {
      if (leader.userId !== profile.value?.user_id) {
        profile.value = { ...placeholderProfile(leader.userId), display_name: leader.name ?? '' }
        profileAt = null
      }
      shown.value = { ...leader }
      void loadProfile()
    }
    if (followerSubId !== undefined) followerOverride.value = followerSubId
    strategy.value = s
    period.value = 'ALL'
    statistics.value = null
    void loadStatistics()
    void loadStates()
  }

  function closeStatistics(): void {
    statsSeq.invalidate()
    seriesSeq.invalidate()
    strategy.value = null
    statistics.value = null
    series.value = []
    statsError.value = false
    statsLoading.value = false
    followerOverride.value = null
  }

  function choosePeriod(key: string): void {
    period.value = key
    void loadStatistics()
  }

  /** After a follow or unfollow of the shown leader: the figures change at once, the profile reloads after 150 ms. */
  function noteFollow(userId: string, following: boolean): void {
    const p = profile.value
    if (!p || p.user_id !== userId) return
    if (p.is_following !== following) {
      profile.value = { ...p, is_following: following, followers_count: Math.max(0, (toFinite(p.followers_count) ?? 0) + (following ? 1 : -1)) }
    }
    setTimeout(() => {
      if (profile.value?.user_id === userId) void loadProfile(true)
    }, 150)
  }

  return {
    shown: computed(() => shown.value),
    profile: computed(() => profile.value),
    profileLoading: computed(() => profileLoading.value),
    isOwn: computed(() => !!profile.value && profile.value.user_id === inputs.userId()),
    states: computed(() => states.value),
    statesLoading: computed(() => statesLoading.value),
    strategy: computed(() => strategy.value),
    statistics: computed(() => statistics.value),
    statsLoading: computed(() => statsLoading.value),
    statsError: computed(() => statsError.value),
    period: computed(() => period.value),
    series: computed(() => series.value),
    seriesLoading: computed(() => seriesLoading.value),
    follower: computed(() => follower()),
    openProfile,
    closeProfile,
    loadProfile,
    loadStates,
    openStatistics,
    closeStatistics,
    choosePeriod,
    noteFollow,
  }
}

export type Leaders = ReturnType<typeof useLeaders>
