import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  applyStoredTheme,
  createSessionGate,
  logOut,
  registerNoSessionHandler,
  runNoSessionHandler,
  type GateAuth,
  type GateSession,
  type Mountable,
} from './gate'

type Listener = (event: string, session: GateSession | null) => void

function fakeAuth(session: GateSession | null | Error) {
  const listeners: Listener[] = []
  const auth = {
    getSession: vi.fn(async () => {
      if (session instanceof Error) throw session
      return { data: { session }, error: null }
    }),
    onAuthStateChange: vi.fn((cb: Listener) => {
      listeners.push(cb)
      return { data: { subscription: { unsubscribe: vi.fn() } } }
    }),
    signOut: vi.fn(async () => ({ error: null })),
  } satisfies GateAuth
  const emit = (event: string, s: GateSession | null) => listeners.forEach((cb) => cb(event, s))
  return { auth, emit, listeners }
}

function fakeApp(name: string, log: string[]): Mountable {
  return { mount: () => log.push(`mount ${name}`), unmount: () => log.push(`unmount ${name}`) }
}

function setup(session: GateSession | null | Error) {
  const { auth, emit, listeners } = fakeAuth(session)
  const log: string[] = []
  const root = document.createElement('html')
  root.classList.add('preauth')
  const gate = createSessionGate({
    auth: () => auth,
    createTerminal: () => fakeApp('terminal', log),
    createPanel: () => fakeApp('panel', log),
    target: '#dozezevud',
    root,
    defer: (work) => work(),
  })
  return { gate, auth, emit, listeners, log, root }
}

afterEach(() => registerNoSessionHandler(null))

describe('session gate', () => {
  it('opens the terminal for a stored session without ever mounting the panel', async () => {
    const { gate, log, root, listeners } = setup({ access_token: 't' })
    expect(root.classList.contains('preauth')).toBe(true)
    await gate.start()
    expect(log).toEqual(['mount terminal'])
    expect(root.classList.contains('preauth')).toBe(false)
    expect(listeners).toHaveLength(1)
  })

  it.each([
    ['no stored session', null],
    ['an unreadable session', new Error('storage blocked')],
  ])('shows the panel for %s and listens for a log-in', async (_name, session) => {
    const { gate, log, emit } = setup(session)
    await gate.start()
    expect(log).toEqual(['mount panel'])
    emit('SIGNED_IN', { access_token: 't' })
    expect(log).toEqual(['mount panel', 'unmount panel', 'mount terminal'])
    expect(gate.shown()).toBe('terminal')
  })

  it('keeps exactly one of the two mounted through repeated and interleaved changes', async () => {
    const { gate, log, emit, listeners } = setup(null)
    await gate.start()
    emit('INITIAL_SESSION', null)
    gate.mountAccessPanel()
    emit('SIGNED_IN', { access_token: 'a' })
    emit('TOKEN_REFRESHED', { access_token: 'b' })
    gate.mountTerminal()
    emit('SIGNED_OUT', null)
    emit('SIGNED_OUT', null)
    expect(log).toEqual(['mount panel', 'unmount panel', 'mount terminal', 'unmount terminal', 'mount panel'])
    expect(listeners).toHaveLength(1)
  })

  it('routes a lost session found elsewhere through the registered handler', async () => {
    const { gate, log } = setup({ access_token: 't' })
    await gate.start()
    runNoSessionHandler()
    expect(gate.shown()).toBe('panel')
    expect(log.at(-1)).toBe('mount panel')
  })
})

describe('no-session handler without a gate', () => {
  it('replaces the location with "/"', () => {
    const replace = vi.fn()
    vi.stubGlobal('location', { replace })
    runNoSessionHandler()
    expect(replace).toHaveBeenCalledWith('/')
    vi.unstubAllGlobals()
  })
})

describe('logOut', () => {
  it('forgets the active sub-account, signs out and runs the handler', async () => {
    const order: string[] = []
    sessionStorage.setItem('activeSubAccountId', 'sub-1')
    sessionStorage.setItem('kv_other', 'kept')
    const signOut = vi.fn(async () => {
      order.push(`signOut with ${sessionStorage.getItem('activeSubAccountId')}`)
      return { error: null }
    })
    registerNoSessionHandler(() => order.push('handler'))
    await logOut({ signOut })
    expect(order).toEqual(['signOut with null', 'handler'])
    expect(sessionStorage.getItem('kv_other')).toBe('kept')
  })

  it.each([
    ['reports an error', vi.fn().mockResolvedValueOnce({ error: new Error('offline') }).mockResolvedValue({ error: null })],
    ['throws', vi.fn().mockRejectedValueOnce(new TypeError('Failed to fetch')).mockResolvedValue({ error: null })],
  ])('drops the session locally when the sign-out %s', async (_name, signOut) => {
    const handler = vi.fn()
    registerNoSessionHandler(handler)
    await logOut({ signOut })
    expect(signOut).toHaveBeenLastCalledWith({ scope: 'local' })
    expect(handler).toHaveBeenCalledOnce()
  })
})

describe('applyStoredTheme', () => {
  it.each([
    [null, true],
    ['false', false],
    ['0', true],
    ['true', true],
    ['False', true],
  ])('kv_dark_mode %j → dark %s', (stored, dark) => {
    const root = document.createElement('html')
    expect(applyStoredTheme(root, { getItem: () => stored })).toBe(dark)
    expect(root.classList.contains('dark')).toBe(dark)
  })
})

describe('session gate readiness', () => {
  it('keeps the page hidden until the texts are ready', async () => {
    const { auth } = fakeAuth(null)
    const log: string[] = []
    let release!: () => void
    const ready = new Promise<void>((r) => (release = r))
    const gate = createSessionGate({
      auth: () => auth,
      createTerminal: () => fakeApp('terminal', log),
      createPanel: () => fakeApp('panel', log),
      target: '#dozezevud',
      root: document.createElement('html'),
      defer: (work) => work(),
      ready,
    })
    const started = gate.start()
    await Promise.resolve()
    await Promise.resolve()
    expect(log).toEqual([])
    release()
    await started
    expect(log).toEqual(['mount panel'])
  })
})
