// The tournaments service over one terminal's accounts and engine: the inputs
// of useTournaments taken from the services the terminal already holds.
// Loaded with the area's code, not at start.
import { engineRequest } from '../../platform/engine'
import type { Translate } from '../../lib/engineErrors'
import type { Accounts } from '../../accounts/accounts'
import { useToasts } from '../../session/toasts'
import { useTournaments } from './index'

export function useTerminalTournaments(deps: { accounts: Accounts; t: Translate }) {
  const { accounts } = deps
  return useTournaments({
    engine: engineRequest,
    t: deps.t,
    toast: (input) => useToasts().push(input),
    setTournamentSubAccounts: (ids) => accounts.setTournamentSubAccounts(ids),
    reloadSubAccounts: () => accounts.loadSubAccounts(),
    reloadBalances: () => accounts.refreshBalances(),
    isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  })
}
