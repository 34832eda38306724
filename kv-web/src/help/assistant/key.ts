// How components reach the terminal's assistant: the terminal provides a holder
// whose code loads on first need, and a panel using it is drawn once it is created.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Assistant } from './index'

export const AssistantKey: InjectionKey<LazyService<Assistant>> = Symbol('assistant')

export function injectAssistant(): Assistant {
  const holder = inject(AssistantKey, null)
  if (!holder) throw new Error('the assistant is not provided')
  return holder.get()
}
