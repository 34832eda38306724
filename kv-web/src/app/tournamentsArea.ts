// The tournaments area, created once per terminal. Its code loads right after
// start when the module is visible (the balance menu groups the user's
// tournament accounts apart) and otherwise when the tournaments panel opens.
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import { TournamentsKey } from '../social/tournaments/key'
import { lazyService, type LazyServices } from './lazyService'

export interface TournamentsAreaInputs {
  accounts: Accounts
  lazy: LazyServices
  t: Translate
}

export function provideTournaments(inputs: TournamentsAreaInputs) {
  const tournaments = inputs.lazy.provide(TournamentsKey, lazyService(async () => {
    const { useTerminalTournaments } = await import('../social/tournaments/terminal')
    return () => useTerminalTournaments(inputs)
  }))
  return {
    /** After first paint: the list, so the user's tournament accounts get their group and badge. */
    loadAtStart(): void {
      void tournaments.load().then((s) => s.load())
    },
  }
}
