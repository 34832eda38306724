// The tournaments area, created once per terminal. Its code loads right after
// start when the module is visible (the balance menu groups the user's
// tournament accounts apart) and otherwise when the tournaments panel opens.
import { engineRequest } from '../platform/engine'
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import { useToasts } from '../session/toasts'
import { TournamentsKey } from '../social/tournaments/key'
import { lazyService, type LazyServices } from './lazyService'

export interface TournamentsAreaInputs {
  accounts: Accounts
  lazy: LazyServices
  t: Translate
}

export function provideTournaments(inputs: TournamentsAreaInputs) {
  const { accounts } = inputs
  const tournaments = inputs.lazy.provide(TournamentsKey, lazyService(async () => {
    const { useTournaments } = await import('../social/tournaments')
    return () => useTournaments({
      engine: engineRequest,
      t: inputs.t,
      toast: (input) => useToasts().push(input),
      setTournamentSubAccounts: (ids) => accounts.setTournamentSubAccounts(ids),
      reloadSubAccounts: () => accounts.loadSubAccounts(),
      reloadBalances: () => accounts.refreshBalances(),
      isHidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    })
  }))
  return {
    /** After first paint: the list, so the user's tournament accounts get their group and badge. */
    loadAtStart(): void {
      void tournaments.load().then((s) => s.load())
    },
  }
}
