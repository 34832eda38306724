// Holders for services whose code loads on first need (see lib/lazy.ts), and
// the per-terminal list of them that the frame's slots wait on.
import { getCurrentScope, provide, shallowRef, type InjectionKey } from 'vue'
import type { LazyService } from '../lib/lazy'

/**
 * Called during the terminal's setup. `load` imports the service's code and
 * returns its factory; the factory runs inside the setup's effect scope, so the
 * service's watchers and `onScopeDispose` handlers live and end with the terminal.
 */
export function lazyService<T>(load: () => Promise<() => T>): LazyService<T> {
  const scope = getCurrentScope()
  if (!scope) throw new Error('lazyService is called during setup')
  const created = shallowRef<T | null>(null)
  let pending: Promise<T> | null = null
  return {
    load() {
      pending ??= load().then((create) => {
        if (!scope.active) throw new Error('the terminal closed before the service loaded')
        const service = scope.run(create) as T
        created.value = service
        return service
      })
      return pending
    },
    get() {
      if (created.value === null) throw new Error('the service is used before it loaded')
      return created.value
    },
    get current() {
      return created.value
    },
  }
}

/** The terminal's lazy services by key, so that a panel can wait for the ones it needs. */
export function createLazyServices() {
  const byKey = new Map<InjectionKey<unknown>, LazyService<unknown>>()
  return {
    /** Provides the holder to the components below the caller and records it. */
    provide<T>(key: InjectionKey<LazyService<T>>, service: LazyService<T>): LazyService<T> {
      provide(key, service)
      byKey.set(key, service as LazyService<unknown>)
      return service
    },
    /** Settles once every named service is created; a key nobody provided is skipped. */
    async loadAll(keys: readonly InjectionKey<unknown>[]): Promise<void> {
      await Promise.all(keys.map((k) => byKey.get(k)?.load()))
    },
  }
}

export type LazyServices = ReturnType<typeof createLazyServices>
