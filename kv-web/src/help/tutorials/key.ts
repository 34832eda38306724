// How components reach the terminal's tutorials: the terminal provides a holder
// whose code loads when the panel first opens.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Tutorials } from './index'

export const TutorialsKey: InjectionKey<LazyService<Tutorials>> = Symbol('tutorials')

export function injectTutorials(): Tutorials {
  const holder = inject(TutorialsKey, null)
  if (!holder) throw new Error('the tutorials are not provided')
  return holder.get()
}
