import { describe, expect, it, vi } from 'vitest'
import { effectScope, onScopeDispose, type InjectionKey } from 'vue'
import type { LazyService } from '../lib/lazy'
import { createLazyServices, lazyService } from './lazyService'

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

describe('lazyService', () => {
  it('loads once, creates the service in the setup scope and releases it with that scope', async () => {
    const scope = effectScope()
    const disposed = vi.fn()
    const load = vi.fn(async () => () => {
      onScopeDispose(disposed)
      return { name: 'ticket' }
    })
    const holder = scope.run(() => lazyService(load))!

    expect(holder.current).toBeNull()
    expect(() => holder.get()).toThrow()
    const [a, b] = await Promise.all([holder.load(), holder.load()])
    expect(a).toBe(b)
    expect(load).toHaveBeenCalledTimes(1)
    expect(holder.get()).toBe(a)
    expect(holder.current).toBe(a)

    scope.stop()
    expect(disposed).toHaveBeenCalledTimes(1)
  })

  it('refuses to create the service once the terminal has closed', async () => {
    const scope = effectScope()
    const code = deferred<() => object>()
    const create = vi.fn(() => ({}))
    const holder = scope.run(() => lazyService(() => code.promise))!
    const loading = holder.load()
    scope.stop()
    code.resolve(create)
    await expect(loading).rejects.toThrow()
    expect(create).not.toHaveBeenCalled()
    expect(holder.current).toBeNull()
  })

  it('is created during setup only', () => {
    expect(() => lazyService(async () => () => 1)).toThrow()
  })
})

describe('createLazyServices', () => {
  it('waits for every named service and skips keys nobody provided', async () => {
    const scope = effectScope()
    const A: InjectionKey<LazyService<string>> = Symbol('a')
    const B: InjectionKey<LazyService<string>> = Symbol('b')
    const unknown: InjectionKey<LazyService<string>> = Symbol('unknown')
    const code = deferred<() => string>()
    const services = scope.run(() => {
      const s = createLazyServices()
      // provide() outside a component only warns; the record is what matters here.
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      s.provide(A, lazyService(async () => () => 'a'))
      s.provide(B, lazyService(() => code.promise))
      return s
    })!
    let settled = false
    const all = services.loadAll([A, B, unknown]).then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    code.resolve(() => 'b')
    await all
    expect(settled).toBe(true)
    scope.stop()
    vi.restoreAllMocks()
  })
})
