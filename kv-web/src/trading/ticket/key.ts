// How components reach the terminal's order ticket: the terminal provides a holder
// whose code loads on first need, and a panel using it is drawn once it is created.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Ticket } from './index'

export const TicketKey: InjectionKey<LazyService<Ticket>> = Symbol('ticket')

/** The holder itself, for a caller drawn before the ticket may have loaded. */
export function injectTicketHolder(): LazyService<Ticket> {
  const holder = inject(TicketKey, null)
  if (!holder) throw new Error('the order ticket is not provided')
  return holder
}

export function injectTicket(): Ticket {
  return injectTicketHolder().get()
}
