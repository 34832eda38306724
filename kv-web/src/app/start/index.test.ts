import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { takeDeepLinkPanel, takeFirstSessionFlag, windowTitle } from './rules'
import { useTerminalStart, type TerminalAuth } from './index'

describe('windowTitle', () => {
  it.each([
    ['100234', '100234 Dozezevud'],
    [100234, '100234 Dozezevud'],
    ['  77 ', '77 Dozezevud'],
    ['   ', 'Dozezevud'],
    ['', 'Dozezevud'],
    [null, 'Dozezevud'],
    [undefined, 'Dozezevud'],
  ])('%j → %j', (n, title) => expect(windowTitle(n)).toBe(title))
})

describe('takeDeepLinkPanel', () => {
  it.each([
    ['https://x/dozezevud.html?panel=deposit', 'deposit', '/dozezevud.html'],
    ['https://x/dozezevud.html?a=1&panel=tx-history#h', 'tx-history', '/dozezevud.html?a=1#h'],
    ['https://x/dozezevud.html?panel=admin&a=1', null, '/dozezevud.html?a=1'],
  ])('%s opens %s and leaves %s', (href, panel, left) => {
    const history = { state: { k: 1 }, replaceState: vi.fn() }
    expect(takeDeepLinkPanel({ href }, history)).toBe(panel)
    expect(history.replaceState).toHaveBeenCalledWith({ k: 1 }, '', left)
  })

  it('leaves an address without the parameter alone', () => {
    const history = { state: null, replaceState: vi.fn() }
    expect(takeDeepLinkPanel({ href: 'https://x/dozezevud.html?a=1' }, history)).toBeNull()
    expect(history.replaceState).not.toHaveBeenCalled()
  })
})

describe('takeFirstSessionFlag', () => {
  it.each([
    ['1', true],
    ['0', false],
    [null, false],
  ])('%j → %s and the flag is gone', (value, first) => {
    const store = new Map<string, string>(value === null ? [] : [['kv:just-verified', value]])
    const storage = { getItem: (k: string) => store.get(k) ?? null, removeItem: (k: string) => void store.delete(k) }
    expect(takeFirstSessionFlag(storage)).toBe(first)
    expect(store.has('kv:just-verified')).toBe(false)
  })
})

type Listener = (event: string, session: object | null) => void

function fakeAuth(opts: { session?: object | null; user?: object | null; metadata?: Record<string, unknown> } = {}) {
  let listener: Listener | null = null
  const unsubscribe = vi.fn()
  const auth: TerminalAuth = {
    getSession: vi.fn(async () => ({ data: { session: opts.session === undefined ? { access_token: 't' } : opts.session }, error: null })),
    getUser: vi.fn(async () => ({
      data: { user: opts.user === null ? null : { id: 'u1', email: 'ana@example.com', user_metadata: opts.metadata ?? {} } },
      error: null,
    })),
    onAuthStateChange: vi.fn((cb: Listener) => {
      listener = cb
      return { data: { subscription: { unsubscribe } } }
    }),
  }
  return { auth, unsubscribe, fire: (s: object | null) => listener?.('EVENT', s) }
}

function run(auth: TerminalAuth, extra: Partial<Parameters<typeof useTerminalStart>[0]> = {}) {
  const scope = effectScope()
  const onNoSession = vi.fn()
  const store = new Map<string, string>([['kv:just-verified', '1']])
  const history = { state: null, replaceState: vi.fn() }
  const start = scope.run(() =>
    useTerminalStart({
      auth: () => auth,
      onNoSession,
      sessionStore: { getItem: (k) => store.get(k) ?? null, removeItem: (k) => void store.delete(k) },
      location: { href: 'https://x/dozezevud.html?panel=settings' },
      history,
      ...extra,
    }),
  )!
  return { scope, onNoSession, start, history }
}

describe('useTerminalStart', () => {
  it('runs the session steps in order and opens the deep link last', async () => {
    const { auth } = fakeAuth({ metadata: { language: 'es' } })
    const order: string[] = []
    const { start } = run(auth, {
      steps: [() => void order.push('accounts'), async () => void order.push('watchlists')],
      applyLanguage: (lang) => order.push(`language ${lang}`),
      openDeepLink: (panel) => order.push(`open ${panel}`),
    })
    await start.start()
    expect(order).toEqual(['accounts', 'watchlists', 'language es', 'open settings'])
    expect(start.user.value?.email).toBe('ana@example.com')
    expect(start.firstSession.value).toBe(true)
    expect(start.status.value).toBe('ready')
  })

  it('runs the no-session handler and stops when there is no session', async () => {
    const { auth } = fakeAuth({ session: null })
    const { start, onNoSession, history } = run(auth)
    await start.start()
    expect(onNoSession).toHaveBeenCalledOnce()
    expect(auth.getUser).not.toHaveBeenCalled()
    expect(history.replaceState).not.toHaveBeenCalled()
  })

  it.each([
    ['getSession answers an error', { getSession: () => Promise.resolve({ data: { session: null }, error: new Error('refresh failed') }) }],
    ['getSession throws', { getSession: () => Promise.reject(new Error('storage unreadable')) }],
  ])('shows the access panel when %s', async (_case, override) => {
    const { auth } = fakeAuth()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const { start, onNoSession } = run({ ...auth, ...override } as TerminalAuth)
    await start.start()
    expect(onNoSession).toHaveBeenCalledOnce()
    expect(start.status.value).toBe('no-session')
    warn.mockRestore()
  })

  it.each([
    ['answers an error', () => Promise.resolve({ data: { user: null }, error: new Error('jwt expired') })],
    ['throws', () => Promise.reject(new Error('network down'))],
    ['answers no user', () => Promise.resolve({ data: { user: null }, error: null })],
  ])('offers a retry when getUser %s, and the retry can succeed', async (_case, failing) => {
    const { auth } = fakeAuth()
    const working = auth.getUser
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const step = vi.fn()
    const flaky = { ...auth, getUser: vi.fn(failing) } as unknown as TerminalAuth
    const { start, onNoSession } = run(flaky, { steps: [step] })
    await start.start()
    expect(start.status.value).toBe('user-failed')
    expect(step).not.toHaveBeenCalled()
    expect(onNoSession).not.toHaveBeenCalled()

    flaky.getUser = working
    await start.retry()
    expect(start.status.value).toBe('ready')
    expect(step).toHaveBeenCalledOnce()
    expect(auth.onAuthStateChange).toHaveBeenCalledTimes(2)
    warn.mockRestore()
  })

  it('follows the loss of the session until it is unmounted', async () => {
    const { auth, fire, unsubscribe } = fakeAuth()
    const { start, onNoSession, scope } = run(auth)
    await start.start()
    fire({ access_token: 'renewed' })
    expect(onNoSession).not.toHaveBeenCalled()
    fire(null)
    expect(onNoSession).toHaveBeenCalledOnce()
    scope.stop()
    expect(unsubscribe).toHaveBeenCalledOnce()
  })

  it('stops quietly when a step fails, keeping what was loaded', async () => {
    const { auth } = fakeAuth()
    const later = vi.fn()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const { start } = run(auth, { steps: [() => Promise.reject(new Error('catalogue down')), later] })
    await start.start()
    expect(later).not.toHaveBeenCalled()
    expect(start.status.value).toBe('stopped')
    expect(start.user.value?.id).toBe('u1')
    warn.mockRestore()
  })

  it('abandons the sequence when unmounted while waiting', async () => {
    const { auth } = fakeAuth()
    const step = vi.fn()
    const { start, scope } = run(auth, { steps: [step] })
    const running = start.start()
    scope.stop()
    await running
    await nextTick()
    expect(step).not.toHaveBeenCalled()
  })
})
