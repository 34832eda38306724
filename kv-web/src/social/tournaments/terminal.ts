// The tournaments service over one terminal's accounts and engine: the inputs
// of useTournaments taken from the services the terminal already holds.
// Loaded with the area's code, not at start.
import { computed, shallowRef } from 'vue'
import { engineRequest } from '../../platform/engine'
import { getBackend } from '../../platform/backend'
import type { Translate } from '../../lib/engineErrors'
import type { Accounts } from '../../accounts/accounts'
import { useToasts } from '../../session/toasts'
import { useTournaments } from './index'
import { useTraderRanking, type RankingQuery } from './ranking'
import { normaliseTrader } from './rules'

const COLUMNS =
  'rank_position, user_id, display_name, country_code, avatar_url, profit, trades_count, winning_trades, losing_trades, copiers_count, is_copy_provider, is_vip'

/** The ranking from the backend: the view for a period start, the procedure for a custom range. */
async function readRanking(query: RankingQuery) {
  const backend = getBackend()
  const { data, error } = 'period_start' in query
    ? await backend.from('leaderboard_weekly').select(COLUMNS).eq('period_start', query.period_start)
      .order('rank_position', { ascending: true }).limit(100)
    : await backend.rpc('query_leaderboard_custom', query)
  if (error) {
    console.warn('[ranking] load failed', error)
    return null
  }
  return ((data ?? []) as Record<string, unknown>[]).map(normaliseTrader)
}

export function useTerminalTournaments(deps: { accounts: Accounts; t: Translate }) {
  const { accounts } = deps
  const tournaments = useTournaments({
    engine: engineRequest,
    t: deps.t,
    toast: (input) => useToasts().push(input),
    setTournamentSubAccounts: (ids) => accounts.setTournamentSubAccounts(ids),
    reloadSubAccounts: () => accounts.loadSubAccounts(),
    reloadBalances: () => accounts.refreshBalances(),
    isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  })
  // The signed-in user's id marks their own row of the ranking.
  const me = shallowRef<string | null>(null)
  void getBackend().auth.getSession().then(({ data }) => (me.value = data.session?.user.id ?? null))
  return { ...tournaments, ranking: useTraderRanking({ read: readRanking }), myUserId: computed(() => me.value) }
}

export type TerminalTournaments = ReturnType<typeof useTerminalTournaments>
