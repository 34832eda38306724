// The copy provider's own figures for the active sub-account: copiers,
// assets under management, earnings, the AUM history and the strategy's own
// statistics over all time.
import { computed, shallowRef } from 'vue'
import { toFinite } from '../../lib/format'
import { createRequestSequence } from '../../lib/sequence'
import type { CopyClient } from '../copy/client'
import { statisticsOf, type StrategyStatistics } from '../leaders'
import { aumHistoryOf, type AumDay } from '../stats/format'

export interface ProviderFigures {
  readonly followersCurrent: number
  readonly followersActive: number
  readonly followersPaused: number
  readonly followersDemoActive: number
  readonly followersDemoPaused: number
  readonly followersMax: number
  readonly feeRatePct: number
  readonly minEquity: number
  readonly visibility: 'public' | 'private'
  readonly title: string | null
  readonly description: string | null
  readonly copiedBalanceTotal: number
  readonly currency: string
}

type Sub = Readonly<Record<string, unknown>> | null

/** The figures before (and without) an answer, from the sub-account's own columns. */
export function defaultFigures(sub: Sub, summaryCurrency: string | null): ProviderFigures {
  const max = toFinite(sub?.copy_max_followers)
  const min = toFinite(sub?.copy_min_equity)
  return {
    followersCurrent: 0, followersActive: 0, followersPaused: 0, followersDemoActive: 0, followersDemoPaused: 0,
    followersMax: max !== null && max > 0 ? Math.trunc(max) : 0,
    feeRatePct: toFinite(sub?.copy_default_fee_rate) ?? toFinite(sub?.performance_fee_pct) ?? 0,
    minEquity: min !== null && min >= 0 ? min : 0,
    visibility: sub?.copy_visibility === 'private' ? 'private' : 'public',
    title: typeof sub?.copy_title === 'string' ? sub.copy_title : null,
    description: typeof sub?.copy_description === 'string' ? sub.copy_description : null,
    copiedBalanceTotal: 0,
    currency: summaryCurrency || (typeof sub?.currency === 'string' && sub.currency) || 'USD',
  }
}

/** The answer field by field over the defaults; a missing `followersActive` is `followersCurrent`. */
export function mergeFigures(base: ProviderFigures, answer: unknown): ProviderFigures {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  const num = (k: keyof ProviderFigures) => toFinite(a[k]) ?? (base[k] as number)
  const current = num('followersCurrent')
  return {
    followersCurrent: current,
    followersActive: toFinite(a.followersActive) ?? current,
    followersPaused: num('followersPaused'),
    followersDemoActive: num('followersDemoActive'),
    followersDemoPaused: num('followersDemoPaused'),
    followersMax: num('followersMax'),
    feeRatePct: num('feeRatePct'),
    minEquity: num('minEquity'),
    visibility: a.visibility === 'private' ? 'private' : a.visibility === 'public' ? 'public' : base.visibility,
    title: typeof a.title === 'string' ? a.title : base.title,
    description: typeof a.description === 'string' ? a.description : base.description,
    copiedBalanceTotal: num('copiedBalanceTotal'),
    currency: typeof a.currency === 'string' && a.currency ? a.currency : base.currency,
  }
}

export interface FeePair {
  readonly performance_fee: number
  readonly management_fee: number
}
export interface Earnings {
  readonly month: FeePair
  readonly total: FeePair
  readonly split: { readonly month: { gross: number; broker_cut: number }; readonly total: { gross: number; broker_cut: number } } | null
  readonly kyc_status: string | null
}

export function earningsOf(answer: unknown): Earnings | null {
  if (!answer || typeof answer !== 'object') return null
  const a = answer as Record<string, Record<string, unknown> | undefined>
  const pair = (o: Record<string, unknown> | undefined): FeePair => ({
    performance_fee: toFinite(o?.performance_fee) ?? 0,
    management_fee: toFinite(o?.management_fee) ?? 0,
  })
  const cut = (o: unknown) => {
    const r = (o ?? {}) as Record<string, unknown>
    return { gross: toFinite(r.gross) ?? 0, broker_cut: toFinite(r.broker_cut) ?? 0 }
  }
  const split = a.split && typeof a.split === 'object' ? { month: cut(a.split.month), total: cut(a.split.total) } : null
  return { month: pair(a.month), total: pair(a.total), split, kyc_status: typeof a.kyc_status === 'string' ? a.kyc_status : null }
}

export interface UseProviderStatsInputs {
  client: CopyClient
  activeSub: () => Sub
  userId: () => string | null
  summaryCurrency: () => string | null
}

export function useProviderStats(inputs: UseProviderStatsInputs) {
  const figures = shallowRef<ProviderFigures>(defaultFigures(null, null))
  const figuresError = shallowRef(false)
  const earnings = shallowRef<Earnings | null>(null)
  const earningsLoading = shallowRef(false)
  const aum = shallowRef<readonly AumDay[]>([])
  const aumLoading = shallowRef(false)
  const own = shallowRef<StrategyStatistics | null>(null)
  const ownLoading = shallowRef(false)
  const ownSeq = createRequestSequence()
  const subId = () => (typeof inputs.activeSub()?.id === 'string' ? (inputs.activeSub()!.id as string) : null)
  const path = (id: string) => `/sub-accounts/${encodeURIComponent(id)}`

  async function loadFigures(): Promise<void> {
    const sub = inputs.activeSub()
    figures.value = defaultFigures(sub, inputs.summaryCurrency())
    figuresError.value = false
    const id = subId()
    if (!id || sub?.is_copy_provider !== true) return
    const data = await inputs.client.read<unknown>('loadProviderStats failed', `${path(id)}/copy-provider-stats`)
    if (subId() !== id) return
    if (data === null) figuresError.value = true
    else figures.value = mergeFigures(figures.value, data)
  }

  async function loadEarnings(): Promise<void> {
    const id = subId()
    if (!id) return
    earningsLoading.value = true
    const data = await inputs.client.read<unknown>('loadCopyEarnings failed', `${path(id)}/copy-earnings`)
    if (subId() === id) earnings.value = earningsOf(data)
    earningsLoading.value = false
  }

  async function loadAum(): Promise<void> {
    const id = subId()
    if (!id) return
    aumLoading.value = true
    const data = await inputs.client.read<unknown>('loadCopyAumHistory failed', `${path(id)}/copy-aum-history`, { days: 90 })
    if (subId() === id) aum.value = aumHistoryOf(data)
    aumLoading.value = false
  }

  async function loadOwnStatistics(): Promise<void> {
    const ticket = ownSeq.next()
    const id = subId()
    const user = inputs.userId()
    if (!id || !user || inputs.activeSub()?.is_copy_provider !== true) {
      own.value = null
      ownLoading.value = false
      return
    }
    ownLoading.value = true
    const data = await inputs.client.read<unknown>('loadOwnStatistics failed', `/leaders/${encodeURIComponent(user)}/strategies/${encodeURIComponent(id)}/statistics`, { period: 'ALL' })
    if (!ownSeq.isCurrent(ticket)) return
    own.value = data === null ? null : statisticsOf(data)
    ownLoading.value = false
  }

  const loadAll = () => Promise.all([loadFigures(), loadEarnings(), loadAum(), loadOwnStatistics()]).then(() => undefined)

  return {
    figures: computed(() => figures.value),
    figuresError: computed(() => figuresError.value),
    earnings: computed(() => earnings.value),
    earningsLoading: computed(() => earningsLoading.value),
    aum: computed(() => aum.value),
    aumLoading: computed(() => aumLoading.value),
    own: computed(() => own.value),
    ownLoading: computed(() => ownLoading.value),
    loadFigures,
    loadEarnings,
    loadAum,
    loadOwnStatistics,
    loadAll,
  }
}

export type ProviderStats = ReturnType<typeof useProviderStats>
