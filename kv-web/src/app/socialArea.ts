// The social area (copy trading, leader profiles, the social lists), created
// once per terminal. Its code arrives when a social panel first opens or a
// copy event needs it; at start only the stream's copy toasts are wired.
import { provide, shallowRef } from 'vue'
import { engineRequest } from '../platform/engine'
import type { BackendClient } from '../platform/backend'
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import type { MarketArea } from '../market/area'
import { displaySymbol, instrumentRowById } from '../market/catalogue'
import type { Navigation } from '../session/navigation'
import type { RailBadges } from '../session/frame/badges'
import { useToasts } from '../session/toasts'
import { rejectionText } from '../social/copy/rejection'
import { OpenLeaderProfileKey, SocialKey } from '../social/social/key'
import type { LeaderRef } from '../social/leaders'
import { lazyService, type LazyServices } from './lazyService'

export interface SocialAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  navigation: Navigation
  badges: RailBadges
  userId: () => string | null
  t: Translate
  lazy: LazyServices
}

/** The Monday (UTC) of the date's week, as YYYY-MM-DD. */
function weekStart(d: Date): string {
  const day = (d.getUTCDay() + 6) % 7
  return new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() - day)).toISOString().slice(0, 10)
}

export function provideSocial(inputs: SocialAreaInputs) {
  const { accounts, navigation, t } = inputs
  const toasts = () => useToasts()
  const symbolOf = (instrumentId: string) => {
    const row = instrumentRowById(instrumentId)
    return row ? displaySymbol(String(row.symbol ?? '')) : ''
  }

  const social = inputs.lazy.provide(SocialKey, lazyService(async () => {
    const { useSocial } = await import('../social/social')
    return () => useSocial({
      engine: engineRequest,
      userId: inputs.userId,
      activeSub: () => accounts.activeSubAccount.value,
      balanceOf: (id) => {
        const summary = accounts.summary.value
        if (id === accounts.activeSubAccountId.value && typeof summary?.balance === 'number') return summary.balance
        const b = accounts.subBalances.value[id]
        return typeof b === 'number' ? b : null
      },
      summary: () => accounts.summary.value,
      masterKycStatus: () => accounts.master.value?.kyc_status ?? null,
      reloadSubAccounts: () => accounts.loadSubAccounts(),
      leftPanel: () => navigation.left.value,
      symbolOf,
      toast: (input) => toasts().push(input),
      dismissToast: (id) => toasts().dismiss(id),
      setPendingCount: (n) => inputs.badges.set('leaders', n),
      readRanking: async () => {
        const { data, error } = await inputs.backend.from('leaderboard_weekly')
          .select('rank_position, user_id, display_name, country_code, avatar_url, profit, copiers_count, is_copy_provider')
          .eq('period_start', weekStart(new Date())).order('rank_position', { ascending: true }).limit(100)
        if (error) throw error
        return (data ?? []) as never
      },
      t,
    })
  }))
  const whenLoaded = (run: (s: NonNullable<typeof social.current>) => void) => {
    if (social.current) run(social.current)
  }

  const stream = inputs.market.stream
  stream.on('onCopyOpenRejected', (r, increase) => {
    toasts().push({
      kind: 'error', persistent: true, category: 'copy', symbol: symbolOf(r.instrument_id),
      title: t(increase ? 'tr.copy.increaseRejected' : 'tr.copy.openRejected'), action: rejectionText(r.reason, t),
    })
  })
  // A relationship change may bring a pending disconnect: the area loads for it.
  stream.on('onCopyRelationshipChanged', () => void social.load().then((s) => s.copy.onRelationshipChanged()))
  stream.on('onCopyProvidersChanged', () => whenLoaded((s) => s.copy.onProvidersChanged()))
  stream.on('onCopyFollowersChanged', () => whenLoaded((s) => s.copy.onFollowersChanged()))

  const openLeaderProfile = (leader: LeaderRef) =>
    void social.load().then((s) => s.openProfile(leader, () => navigation.toggleLeft('leaders')))
  provide(OpenLeaderProfileKey, openLeaderProfile)

  const deciding = shallowRef<readonly string[]>([])
  return {
    social,
    /** Relationships whose disconnect decision is being sent (their toast buttons are disabled). */
    deciding,
    decide(relationshipId: string, decision: 'keep' | 'close'): void {
      deciding.value = [...deciding.value, relationshipId]
      void social.load()
        .then((s) => s.copy.decide(relationshipId, decision))
        .finally(() => (deciding.value = deciding.value.filter((id) => id !== relationshipId)))
    },
  }
}
