// The social area as one service: the overview, leader profiles, the
// provider's own figures and the copy operations, wired to each other and to
// the panels that show them.
import { computed, shallowRef, watch } from 'vue'
import type { Translate } from '../../lib/engineErrors'
import type { ServiceRequest } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'
import { createCopyClient } from '../copy/client'
import { useCopy } from '../copy'
import { useLeaders, type LeaderRef } from '../leaders'
import { useSocialOverview } from '../overview'
import { useProviderStats } from '../provider'

export type LeadersTab = 'discover' | 'copying' | 'copiers'

/** A trader of the weekly ranking (the Discover tab's list). */
export interface RankedTrader {
  readonly rank_position: number | null
  readonly user_id: string
  readonly display_name: string | null
  readonly country_code: string | null
  readonly avatar_url: string | null
  readonly profit: number | null
  readonly copiers_count: number | null
  readonly is_copy_provider: boolean | null
}

type Sub = Readonly<Record<string, unknown>> & { readonly id: string }

export interface UseSocialInputs {
  engine: ServiceRequest
  userId: () => string | null
  activeSub: () => Sub | null
  balanceOf: (subId: string) => number | null
  summary: () => Readonly<Record<string, unknown>> | null
  masterKycStatus: () => string | null
  reloadSubAccounts: () => Promise<unknown>
  /** The open left panel. */
  leftPanel: () => string | null
  symbolOf: (instrumentId: string) => string
  toast: (input: ToastInput) => string | null
  dismissToast: (id: string) => void
  setPendingCount: (n: number) => void
  /** The weekly trader ranking, best first. */
  readRanking: () => Promise<readonly RankedTrader[] | null>
  t: Translate
}

export function useSocial(inputs: UseSocialInputs) {
  const client = createCopyClient(inputs.engine, inputs.t)
  const activeSubId = () => inputs.activeSub()?.id ?? null
  const tab = shallowRef<LeadersTab>('discover')
  const leaders = useLeaders({ client, userId: inputs.userId, activeSubAccountId: activeSubId })
  const provider = useProviderStats({
    client,
    activeSub: inputs.activeSub,
    userId: inputs.userId,
    summaryCurrency: () => (typeof inputs.summary()?.currency === 'string' ? (inputs.summary()!.currency as string) : null),
  })
  // Set once the copy service exists (the overview's callbacks reach it).
  let copyRef: ReturnType<typeof useCopy> | null = null
  const overview = useSocialOverview({
    client,
    activeSubAccountId: activeSubId,
    userId: inputs.userId,
    onFollowChanged: (userId, following) => leaders.noteFollow(userId, following),
    onPending: (pending) => {
      inputs.setPendingCount(pending.length)
      copyRef?.notePending(pending)
    },
  })
  const copy = useCopy({
    client,
    activeSub: inputs.activeSub,
    balanceOf: inputs.balanceOf,
    followerMaxDrawdown: () => inputs.summary()?.risk_max_drawdown_pct,
    masterKycStatus: inputs.masterKycStatus,
    reloadSubAccounts: inputs.reloadSubAccounts,
    overview,
    leaders,
    provider,
    panelOpen: () => {
      const left = inputs.leftPanel()
      return { leaders: left === 'leaders', social: left === 'social', accounts: left === 'accounts', copiersTab: left === 'leaders' && tab.value === 'copiers' }
    },
    symbolOf: inputs.symbolOf,
    toast: inputs.toast,
    dismissToast: inputs.dismissToast,
    t: inputs.t,
  })
  copyRef = copy

  // A panel that shows the overview loads it when it is stale; another panel closes the profile and overlay.
  // Synchronous, so that opening a profile right after switching to the copy panel keeps it.
  watch(inputs.leftPanel, (left) => {
    if (left === 'leaders' || left === 'social' || left === 'accounts') void overview.reloadIfStale()
    leaders.closeProfile()
  }, { immediate: true, flush: 'sync' })
  watch(activeSubId, () => {
    void provider.loadAll()
    // The overview belongs to the active sub-account: another one's is stale even while no panel shows it.
    overview.markStale()
    const left = inputs.leftPanel()
    if (left === 'leaders' || left === 'social' || left === 'accounts') void overview.reload()
    void leaders.loadStates()
  }, { immediate: true })

  const ranking = shallowRef<readonly RankedTrader[]>([])
  const rankingLoading = shallowRef(false)
  async function loadRanking(): Promise<void> {
    if (rankingLoading.value) return
    rankingLoading.value = true
    try {
      const rows = await inputs.readRanking()
      if (rows) ranking.value = rows
    } catch (e) {
      console.error('loadRanking failed', e)
    } finally {
      rankingLoading.value = false
    }
  }

  function chooseTab(next: LeadersTab): void {
    // A tab is shown, not the profile over it: the current tab's button brings it back too.
    leaders.closeProfile()
    tab.value = next
    if (next === 'copying') void overview.reload()
    if (next === 'copiers') void provider.loadAll()
  }

  /** Opens a leader's profile in the leaders panel (from a ranking, a list row, a card). */
  function openProfile(ref: LeaderRef, openPanel: () => void): void {
    if (inputs.leftPanel() !== 'leaders') openPanel()
    leaders.openProfile(ref)
  }

  /** Opens the user's own strategy (the active sub-account) with its earnings and AUM history. */
  function openOwnStatistics(): void {
    const sub = inputs.activeSub()
    const user = inputs.userId()
    if (!sub || !user) return
    leaders.openProfile({ userId: user })
    void provider.loadEarnings()
    void provider.loadAum()
    leaders.openStatistics({
      sub_account_id: sub.id, login_number: (sub.login_number as string | number | null) ?? null,
      description: (sub.copy_title as string | null) ?? null, performance_fee: provider.figures.value.feeRatePct,
      max_followers: provider.figures.value.followersMax, min_equity: provider.figures.value.minEquity, currency: provider.figures.value.currency,
      copiers_count: provider.figures.value.followersCurrent, win_rate_pct: null, total_trades: null, return_percentage: null,
      max_drawdown: null, profit: null, balance: inputs.balanceOf(sub.id),
    })
  }

  return {
    tab: computed(() => tab.value),
    ranking: computed(() => ranking.value),
    rankingLoading: computed(() => rankingLoading.value),
    loadRanking,
    chooseTab,
    overview,
    leaders,
    provider,
    copy,
    openProfile,
    openOwnStatistics,
    isActiveSub: (subId: string) => subId === activeSubId(),
  }
}

export type Social = ReturnType<typeof useSocial>
export { SocialKey, injectSocial } from './key'
