// How components reach the terminal's support chat: a holder whose code loads
// on first need (the rail badge loads it shortly after start).
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Support } from './index'

export const SupportKey: InjectionKey<LazyService<Support>> = Symbol('support')

export function injectSupport(): Support {
  const holder = inject(SupportKey, null)
  if (!holder) throw new Error('the support chat is not provided')
  return holder.get()
}
