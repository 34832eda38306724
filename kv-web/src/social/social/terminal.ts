// The social area over one terminal's accounts, navigation and backend: the
// inputs of useSocial taken from the services the terminal already holds.
// Loaded with the area's code, not at start.
import type { BackendClient } from '../../platform/backend'
import { engineRequest } from '../../platform/engine'
import type { Translate } from '../../lib/engineErrors'
import type { Accounts } from '../../accounts/accounts'
import type { Navigation } from '../../session/navigation'
import type { RailBadges } from '../../session/frame/badges'
import { useToasts } from '../../session/toasts'
import { useSocial, type RankedTrader } from './index'

export interface TerminalSocialDeps {
  backend: BackendClient
  accounts: Accounts
  navigation: Navigation
  badges: RailBadges
  userId: () => string | null
  symbolOf: (instrumentId: string) => string
  t: Translate
}

/** The Monday (UTC) of the date's week, as YYYY-MM-DD. */
export function weekStart(d: Date): string {
  const day = (d.getUTCDay() + 6) % 7
  return new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() - day)).toISOString().slice(0, 10)
}

export function useTerminalSocial(deps: TerminalSocialDeps) {
  const { accounts, navigation } = deps
  return useSocial({
    engine: engineRequest,
    userId: deps.userId,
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
    symbolOf: deps.symbolOf,
    toast: (input) => useToasts().push(input),
    dismissToast: (id) => useToasts().dismiss(id),
    setPendingCount: (n) => deps.badges.set('leaders', n),
    readRanking: async () => {
      const { data, error } = await deps.backend.from('leaderboard_weekly')
        .select('rank_position, user_id, display_name, country_code, avatar_url, profit, copiers_count, is_copy_provider')
        .eq('period_start', weekStart(new Date())).order('rank_position', { ascending: true }).limit(100)
      if (error) throw error
      return (data ?? []) as unknown as RankedTrader[]
    },
    t: deps.t,
  })
}
