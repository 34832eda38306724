// How components reach the terminal's edit forms: the terminal provides a holder
// whose code loads on first need, and a panel using it is drawn once it is created.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { EditForms } from './index'

export const EditFormsKey: InjectionKey<LazyService<EditForms>> = Symbol('editForms')

export function injectEditForms(): EditForms {
  const holder = inject(EditFormsKey, null)
  if (!holder) throw new Error('the edit forms are not provided')
  return holder.get()
}
