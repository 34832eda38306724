// How components reach the terminal's row actions: the terminal provides a holder
// whose code loads on first need, and a panel using it is drawn once it is created.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { RowActions } from './index'

export const RowActionsKey: InjectionKey<LazyService<RowActions>> = Symbol('rowActions')

export function injectRowActions(): RowActions {
  const holder = inject(RowActionsKey, null)
  if (!holder) throw new Error('the row actions are not provided')
  return holder.get()
}
