// How components reach the tournaments service: the terminal provides a holder
// whose code loads after start (the balance menu needs the entries) or when the
// tournaments panel opens.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { TerminalTournaments as Tournaments } from './terminal'

export const TournamentsKey: InjectionKey<LazyService<Tournaments>> = Symbol('tournaments')

export function injectTournaments(): Tournaments {
  const holder = inject(TournamentsKey, null)
  if (!holder) throw new Error('the tournaments area is not provided')
  return holder.get()
}

/** The holder itself, for places that work before the service has loaded (balance menu). */
export function injectTournamentsHolder(): LazyService<Tournaments> | null {
  return inject(TournamentsKey, null)
}
