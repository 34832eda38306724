// How components reach the terminal's trading history: the terminal provides a holder
// whose code loads on first need, and a panel using it is drawn once it is created.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { History } from './index'

export const HistoryKey: InjectionKey<LazyService<History>> = Symbol('history')

export function injectHistory(): History {
  const holder = inject(HistoryKey, null)
  if (!holder) throw new Error('the trading history is not provided')
  return holder.get()
}
