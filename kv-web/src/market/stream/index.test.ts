import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import type { SocketLike } from '../../platform/stream'
import { clearMarketStatus, isMarketClosed } from '../catalogue'
import { createQuoteStore, type FrameScheduler } from '../quotes'
import { buildSubscriptionList, parseStreamMessage, useMarketStream, type CandleMessage } from './index'

describe('subscription list', () => {
  it('keys, de-duplicates, sorts by character code and keeps the first 200', () => {
    const many = Array.from({ length: 250 }, (_, i) => `S${String(i).padStart(3, '0')}`).reverse()
    const list = buildSubscriptionList([many, ['s000', ' eur/usd ', '', null, '#AAPL']])
    expect(list).toHaveLength(200)
    expect(list.slice(0, 3)).toEqual(['#AAPL', 'EURUSD', 'S000'])
    expect(list[199]).toBe('S197')
    expect(buildSubscriptionList([['b', 'B', 'a', 'Z']])).toEqual(['A', 'B', 'Z'])
  })
})

describe('message parsing', () => {
  it.each([
    [{ EURUSD: { bid: 1 } }, { type: 'tick', quotes: { EURUSD: { bid: 1 } } }],
    [{ type: 'snapshot' }, { type: 'tick', quotes: {} }],
    [{ type: 'market_status', estado: { a: true, b: 'yes' } }, { type: 'market_status', estado: { a: true, b: false }, parcial: false }],
    [{ type: 'positions_update', positions: 'x', is_full_snapshot: 'true' }, { type: 'positions_update', positions: [], isFullSnapshot: false }],
    [{ type: 'copy_increase_rejected', reason: 'NO_QUOTE' }, { type: 'copy_rejected', increase: true, rejection: { relationship_id: '', instrument_id: '', side: '', reason: 'NO_QUOTE', quantity_lots: 0 } }],
    [{ type: 'margin_call', sub_account_id: 's', margin_level: '45.5' }, { type: 'margin_call', call: { sub_account_id: 's', margin_level: 45.5, margin_call_level: 0 } }],
    [{ type: 'order_cancelled', sub_account_id: 's', order_id: 'o', instrument_id: 'i', reason: 'INSUFFICIENT_MARGIN' }, { type: 'order_cancelled', cancelled: { sub_account_id: 's', order_id: 'o', instrument_id: 'i', reason: 'INSUFFICIENT_MARGIN' } }],
    [{ type: 'something_new' }, null],
  ])('%j', (raw, parsed) => expect(parseStreamMessage(raw as Record<string, unknown>)).toEqual(parsed))
})

class FakeSocket implements SocketLike {
  readyState = 0
  sent: Array<Record<string, unknown>> = []
  onopen: ((ev: unknown) => void) | null = null
  onclose: ((ev: { code: number }) => void) | null = null
  onmessage: ((ev: { data: unknown }) => void) | null = null
  onerror: ((ev: unknown) => void) | null = null
  send(data: string) {
    this.sent.push(JSON.parse(data))
  }
  close() {
    this.readyState = 3
  }
  receive(m: unknown) {
    this.onmessage?.({ data: JSON.stringify(m) })
  }
}

function frames() {
  const queue: Array<() => void> = []
  const f: FrameScheduler = { request: (cb) => queue.push(cb), cancel: () => undefined }
  return { f, run: () => queue.splice(0).forEach((cb) => cb()) }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  clearMarketStatus()
})

function connectedStream() {
  const sockets: FakeSocket[] = []
  const active = shallowRef<string | null>('sub-1')
  const fr = frames()
  const quotes = createQuoteStore({ frames: fr.f })
  const scope = effectScope()
  const stream = scope.run(() =>
    useMarketStream(
      {
        engineUrl: 'http://e',
        auth: { getSession: async () => ({ data: { session: { access_token: 't' } } }), refreshSession: async () => undefined },
        activeSubAccountId: () => active.value,
        quotes,
      },
      {
        createSocket: () => {
          const s = new FakeSocket()
          sockets.push(s)
          return s
        },
        frames: fr.f,
      },
    ),
  )!
  return { stream, sockets, active, fr, quotes, scope, last: () => sockets[sockets.length - 1]! }
}

async function ready(t: ReturnType<typeof connectedStream>) {
  t.stream.connect()
  t.last().readyState = 1
  t.last().onopen?.({})
  await vi.advanceTimersByTimeAsync(0)
  t.last().receive({ type: 'ready' })
}

describe('market stream', () => {
  it('subscribes the union of its symbol sources and follows their changes', async () => {
    const t = connectedStream()
    const watchlist = shallowRef(['EURUSD', 'xauusd'])
    t.stream.addSymbolSource(() => watchlist.value)
    const off = t.stream.addSymbolSource(() => ['BTCUSD', 'EURUSD'])
    await ready(t)
    const lists = () => t.last().sent.filter((m) => m.type === 'setSubscriptions').map((m) => m.symbols)
    expect(lists()).toEqual([['BTCUSD', 'EURUSD', 'XAUUSD']])
    watchlist.value = ['EURUSD']
    off()
    await nextTick()
    await vi.advanceTimersByTimeAsync(100)
    expect(lists()).toEqual([['BTCUSD', 'EURUSD', 'XAUUSD'], ['EURUSD']])
    t.scope.stop()
  })

  it('sends change_sub_account while connected and reopens the socket otherwise', async () => {
    const t = connectedStream()
    await ready(t)
    t.active.value = 'sub-2'
    await nextTick()
    expect(t.last().sent.at(-1)).toEqual({ type: 'change_sub_account', sub_account_id: 'sub-2' })
    t.last().onclose?.({ code: 1006 })
    await vi.advanceTimersByTimeAsync(1000)
    t.last().readyState = 1
    t.last().onopen?.({})
    t.active.value = 'sub-3'
    await nextTick()
    expect(t.sockets).toHaveLength(2)
    expect(t.last().readyState).toBe(3)
    await vi.advanceTimersByTimeAsync(2000)
    expect(t.sockets).toHaveLength(3)
    t.scope.stop()
  })

  it('feeds quotes into the store per frame, market status into the closed set, and empties it when the stream drops', async () => {
    const t = connectedStream()
    await ready(t)
    t.last().receive({ type: 'tick', quotes: { a: { bid: 1, ask: 2, last: 1.5, timestamp: 'x' } } })
    expect(t.quotes.peek('a')).toBeNull()
    t.fr.run()
    expect(t.quotes.peek('a')?.bid).toBe(1)
    t.last().receive({ type: 'market_status', estado: { a: true } })
    expect(isMarketClosed('a')).toBe(true)
    t.last().onclose?.({ code: 1006 })
    expect(isMarketClosed('a')).toBe(false)
    t.scope.stop()
  })

  it('hands candles over once per frame: closed bars first, then the latest update per instrument and timeframe', async () => {
    const t = connectedStream()
    await ready(t)
    const seen: string[] = []
    const label = (kind: string) => (c: CandleMessage) => seen.push(`${kind}:${c.instrument_id}:${c.timeframe}:${c.candle.c}`)
    t.stream.on('onCandleUpdate', label('update'))
    t.stream.on('onCandleClosed', label('closed'))
    const candle = (type: string, id: string, c: number) => ({ type, instrument_id: id, timeframe: '1m', candle: { ts_ms: 0, o: 1, h: 1, l: 1, c, v: 0 } })
    t.last().receive(candle('candle_update', 'a', 1))
    t.last().receive(candle('candle_closed', 'a', 2))
    t.last().receive(candle('candle_update', 'a', 3))
    t.last().receive(candle('candle_update', 'b', 4))
    t.last().receive(candle('candle_closed', 'b', 5))
    expect(seen).toEqual([])
    t.fr.run()
    expect(seen).toEqual(['closed:a:1m:2', 'closed:b:1m:5', 'update:a:1m:3', 'update:b:1m:4'])
    t.scope.stop()
  })

  it('delivers the other events to every registered handler, and a failing handler does not stop the others', async () => {
    const t = connectedStream()
    await ready(t)
    const calls: unknown[] = []
    t.stream.on('onMarginCall', () => {
      throw new Error('boom')
    })
    t.stream.on('onMarginCall', (m) => calls.push(m.margin_level))
    t.stream.on('onPositionsUpdate', (p, full) => calls.push([p.length, full]))
    t.stream.on('onCopyOpenRejected', (r, increase) => calls.push([r.reason, increase]))
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    t.last().receive({ type: 'margin_call', sub_account_id: 's', margin_level: 40, margin_call_level: 50 })
    t.last().receive({ type: 'positions_update', positions: [{ id: 'p', pnl_floating: 3 }], is_full_snapshot: true })
    t.last().receive({ type: 'copy_open_rejected', reason: 'X' })
    expect(calls).toEqual([40, [1, true], ['X', false]])
    spy.mockRestore()
    t.scope.stop()
  })
})
