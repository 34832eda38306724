// The tutorials panel's lessons, created once per terminal so that the list
// loaded on the panel's first opening is shown again without a request. Its
// code arrives when the panel first opens.
import type { BackendClient } from '../platform/backend'
import { TutorialsKey } from '../help/tutorials/key'
import type { TutorialRow } from '../help/tutorials'
import { lazyService, type LazyServices } from './lazyService'

export interface TutorialsAreaInputs {
  backend: BackendClient
  lazy: LazyServices
}

export function provideTutorials(inputs: TutorialsAreaInputs) {
  return inputs.lazy.provide(TutorialsKey, lazyService(async () => {
    const { useTutorials, TUTORIAL_COLUMNS } = await import('../help/tutorials')
    return () => useTutorials({
      load: async () => {
        const { data, error } = await inputs.backend.from('tutorials').select(TUTORIAL_COLUMNS).eq('is_active', true).order('sort_order', { ascending: true })
        return { data: data as unknown as TutorialRow[] | null, error }
      },
    })
  }))
}
