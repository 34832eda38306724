import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStreamSocket, streamUrl, type SocketLike, type StreamSocketOptions, type StreamStatus } from './stream'

class FakeSocket implements SocketLike {
  readyState = 0
  sent: Array<Record<string, unknown>> = []
  closed = false
  onopen: ((ev: unknown) => void) | null = null
  onclose: ((ev: { code: number }) => void) | null = null
  onmessage: ((ev: { data: unknown }) => void) | null = null
  onerror: ((ev: unknown) => void) | null = null
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data))
  }
  close() {
    this.closed = true
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.({})
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) })
  }
  drop(code = 1006) {
    this.readyState = 3
    this.onclose?.({ code })
  }
  types() {
    return this.sent.map((m) => m.type)
  }
}

function setup(over: Partial<StreamSocketOptions> = {}) {
  const sockets: FakeSocket[] = []
  const statuses: StreamStatus[] = []
  const messages: unknown[] = []
  let symbols: string[] = ['EURUSD']
  let sub: string | null = 'sub-1'
  const refresh = vi.fn(async () => undefined)
  const log = { warn: vi.fn(), error: vi.fn() }
  const client = createStreamSocket({
    engineUrl: 'http://127.0.0.1:54325',
    getToken: async () => 'token-1',
    refreshSession: refresh,
    activeSubAccountId: () => sub,
    desiredSymbols: () => symbols,
    onMessage: (m) => messages.push(m),
    onStatus: (s) => statuses.push(s),
    createSocket: (url) => {
      const s = new FakeSocket(url)
      sockets.push(s)
      return s
    },
    log,
    ...over,
  })
  const last = () => sockets[sockets.length - 1]!
  async function openReady() {
    last().open()
    await vi.advanceTimersByTimeAsync(0)
    last().receive({ type: 'ready' })
  }
  return {
    client,
    sockets,
    statuses,
    messages,
    refresh,
    log,
    last,
    openReady,
    setSymbols: (s: string[]) => (symbols = s),
    setSub: (s: string | null) => (sub = s),
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2030-01-01T00:00:00Z'))
})
afterEach(() => vi.useRealTimers())

describe('stream url', () => {
  it.each([
    ['https://engine.example', 'wss://engine.example/ws'],
    ['http://127.0.0.1:54325', 'ws://127.0.0.1:54325/ws'],
    ['', null],
    ['ftp://x', null],
  ])('%s → %s', (base, url) => expect(streamUrl(base)).toBe(url))
})

describe('greeting and ready', () => {
  it('greets with the token and the active sub-account, then sends the pending symbol list once ready', async () => {
    const t = setup()
    t.client.connect()
    expect(t.statuses).toEqual(['connecting'])
    expect(t.last().url).toBe('ws://127.0.0.1:54325/ws')
    t.last().open()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.last().sent).toEqual([{ type: 'hello', token: 'token-1', sub_account_id: 'sub-1', client: 'web', version: '1.0' }])
    expect(t.client.sendMessage({ type: 'x' })).toBe(false)
    t.last().receive({ type: 'ready' })
    expect(t.client.status()).toBe('connected')
    expect(t.last().sent[1]).toEqual({ type: 'setSubscriptions', symbols: ['EURUSD'], reqId: String(Date.now()) })
  })

  it('sends no hello without a token or an active sub-account, and nothing else waits', async () => {
    const t = setup({ getToken: async () => null })
    t.client.connect()
    t.last().open()
    await vi.advanceTimersByTimeAsync(0)
    t.client.scheduleSetSubscriptions()
    await vi.advanceTimersByTimeAsync(200)
    expect(t.last().sent).toEqual([])
    expect(t.client.status()).toBe('connecting')
  })

  it('ignores frames that are not JSON objects and hands the rest on; a throwing handler does not stop the stream', async () => {
    const t = setup({ onMessage: () => { throw new Error('boom') } })
    t.client.connect()
    await t.openReady()
    t.last().receive('not json')
    t.last().receive([1, 2])
    t.last().receive({ type: 'tick', quotes: {} })
    t.last().receive({ type: 'pong' })
    expect(t.log.error).toHaveBeenCalledTimes(1)
    expect(t.client.status()).toBe('connected')
  })
})

describe('subscriptions', () => {
  it('debounces by 75 ms and sends a list only when it changed', async () => {
    const t = setup()
    t.client.connect()
    await t.openReady()
    const sent = () => t.last().sent.filter((m) => m.type === 'setSubscriptions').map((m) => m.symbols)
    t.client.scheduleSetSubscriptions()
    await vi.advanceTimersByTimeAsync(100)
    expect(sent()).toEqual([['EURUSD']])
    t.setSymbols(['EURUSD', 'XAUUSD'])
    t.client.scheduleSetSubscriptions()
    await vi.advanceTimersByTimeAsync(50)
    t.client.scheduleSetSubscriptions()
    await vi.advanceTimersByTimeAsync(50)
    expect(sent()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(30)
    expect(sent()).toEqual([['EURUSD'], ['EURUSD', 'XAUUSD']])
  })

  it('holds a change made while reconnecting until ready, then sends the full list once', async () => {
    const t = setup()
    t.client.connect()
    await t.openReady()
    t.last().drop()
    await vi.advanceTimersByTimeAsync(1000)
    t.last().open()
    await vi.advanceTimersByTimeAsync(0)
    t.setSymbols(['BTCUSD', 'EURUSD'])
    t.client.scheduleSetSubscriptions()
    await vi.advanceTimersByTimeAsync(200)
    expect(t.last().types()).toEqual(['hello'])
    t.last().receive({ type: 'ready' })
    await vi.advanceTimersByTimeAsync(200)
    expect(t.last().types()).toEqual(['hello', 'setSubscriptions'])
    expect(t.last().sent[1]!.symbols).toEqual(['BTCUSD', 'EURUSD'])
  })
})

describe('heartbeat, back-off and 4001', () => {
  it('pings every 25 s and reconnects when no pong comes within 10 s', async () => {
    const t = setup()
    t.client.connect()
    await t.openReady()
    await vi.advanceTimersByTimeAsync(25_000)
    expect(t.last().types()).toContain('ping')
    t.last().receive({ type: 'pong' })
    await vi.advanceTimersByTimeAsync(25_000 + 10_000)
    expect(t.log.warn).toHaveBeenCalledWith('[WS] pong timeout — dead connection, forcing reconnect')
    expect(t.sockets[0]!.closed).toBe(true)
    expect(t.client.status()).toBe('disconnected')
    await vi.advanceTimersByTimeAsync(1000)
    expect(t.sockets).toHaveLength(2)
  })

  it('keeps a socket that goes on delivering while its pong is late behind queued ticks', async () => {
    const t = setup()
    t.client.connect()
    await t.openReady()
    await vi.advanceTimersByTimeAsync(25_000)
    expect(t.last().types()).toContain('ping')
    // A tick every 100 ms for 20 s, the pong only after them.
    for (let i = 0; i < 200; i++) {
      t.last().receive({ type: 'tick', quotes: { EURUSD: { bid: 1, ask: 1.1 } } })
      await vi.advanceTimersByTimeAsync(100)
    }
    t.last().receive({ type: 'pong' })
    expect(t.log.warn).not.toHaveBeenCalled()
    expect(t.sockets).toHaveLength(1)
    expect(t.client.status()).toBe('connected')
  })

  it('waits 1, 2, 4, 8, 16, 30, 30 s while the engine stays away, and starts again at 1 s after ready', async () => {
    const t = setup()
    t.client.connect()
    const waits: number[] = []
    for (let i = 0; i < 7; i++) {
      const before = t.sockets.length
      t.last().drop()
      let waited = 0
      while (t.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(1000)
        waited += 1000
      }
      waits.push(waited / 1000)
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 30, 30])
    await t.openReady()
    t.last().drop()
    await vi.advanceTimersByTimeAsync(999)
    const count = t.sockets.length
    await vi.advanceTimersByTimeAsync(1)
    expect(t.sockets.length).toBe(count + 1)
  })

  it('refreshes the session before reconnecting after a 4001 close', async () => {
    let release!: () => void
    const t = setup()
    t.refresh.mockImplementation(() => new Promise<undefined>((r) => (release = () => r(undefined))))
    t.client.connect()
    await t.openReady()
    t.last().drop(4001)
    await vi.advanceTimersByTimeAsync(0)
    expect(t.refresh).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(t.sockets).toHaveLength(1)
    release()
    await vi.advanceTimersByTimeAsync(1000)
    expect(t.sockets).toHaveLength(2)
  })

  it('reconnects after a failed refresh too, and never after close', async () => {
    const t = setup()
    t.refresh.mockRejectedValue(new Error('offline'))
    t.client.connect()
    await t.openReady()
    t.last().drop(4001)
    await vi.advanceTimersByTimeAsync(1000)
    expect(t.sockets).toHaveLength(2)
    t.client.close()
    expect(t.sockets[1]!.closed).toBe(true)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(t.sockets).toHaveLength(2)
    expect(t.client.status()).toBe('disconnected')
    t.client.connect()
    expect(t.sockets).toHaveLength(2)
  })

  it('closeAndReconnect drops the socket at once and ignores its late events', async () => {
    const t = setup()
    t.client.connect()
    await t.openReady()
    const first = t.last()
    t.client.closeAndReconnect()
    expect(t.client.status()).toBe('disconnected')
    first.receive({ type: 'ready' })
    expect(t.client.status()).toBe('disconnected')
    await vi.advanceTimersByTimeAsync(1000)
    expect(t.sockets).toHaveLength(2)
  })
})
