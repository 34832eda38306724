import { describe, expect, it, vi } from 'vitest'
import { type EngineCandle, candlesOf, createDatafeed, fetchBars, isFollowed, listenerCount, pushLiveCandle } from './index'

const candle = (ts: number): EngineCandle => ({ ts, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 })

/** An engine holding `count` one-minute candles ending just before `end`. */
function engine(count: number, end: number) {
  const all = Array.from({ length: count }, (_, i) => candle(end - (count - i) * 60))
  const calls: { limit: number; before: number | null }[] = []
  const fetch = vi.fn(async (_s: string, _tf: string, limit: number, before: number | null) => {
    calls.push({ limit, before })
    const older = all.filter((c) => before === null || c.ts < before)
    return older.slice(-limit)
  })
  return { all, calls, fetch }
}

describe('bar paging', () => {
  it('countBack 2,500 against an engine with 1,800 bars: the short second answer ends the walk', async () => {
    const end = 1_700_000_000
    const e = engine(1800, end)
    const bars = await fetchBars(e.fetch, 'EURUSD', '1m', { from: 0, to: end, countBack: 2500 })
    expect(e.calls.map((c) => c.limit)).toEqual([1000, 1000])
    expect(e.calls[1]!.before).toBe(e.all[800]!.ts)
    expect(bars).toHaveLength(1800)
    expect(bars).toEqual(e.all)
  })

  it('countBack 2,500 against 2,000 bars: 1000, 1000, then 500 answered empty', async () => {
    const end = 1_700_000_000
    const e = engine(2000, end)
    const bars = await fetchBars(e.fetch, 'EURUSD', '1m', { from: 0, to: end, countBack: 2500 })
    expect(e.calls.map((c) => c.limit)).toEqual([1000, 1000, 500])
    expect(bars).toEqual(e.all)
  })

  it('stops once the budget of ⌈wanted ÷ 1000⌉ + 1 requests is spent and keeps the newest wanted', async () => {
    const end = 1_700_000_000
    const e = engine(5000, end)
    const bars = await fetchBars(e.fetch, 'X', '1m', { from: 0, to: end, countBack: 1500 })
    expect(e.calls.map((c) => c.limit)).toEqual([1000, 500])
    expect(bars).toEqual(e.all.slice(-1500))
  })

  it('unbounded: walks back until `from` and keeps only bars at or after it, before `to`', async () => {
    const end = 1_700_000_000
    const e = engine(2500, end + 600)
    const from = end - 1200 * 60
    const bars = await fetchBars(e.fetch, 'X', '1m', { from, to: end, countBack: 0 })
    expect(bars[0]!.ts).toBeGreaterThanOrEqual(from)
    expect(bars.every((b) => b.ts < end)).toBe(true)
    expect(e.calls).toHaveLength(2)
  })

  it('reads candle bodies defensively', () => {
    expect(candlesOf({ candles: [{ ts: 'x' }, { ts: 60, open: 1, high: 2, low: 0, close: 1 }] })).toEqual([{ ts: 60, open: 1, high: 2, low: 0, close: 1, volume: 0 }])
    expect(candlesOf('nope')).toEqual([])
  })
})

describe('datafeed', () => {
  const inst = { id: '7', symbol: 'EURUSD', description: 'Euro', digits: 5, asset_class: 'forex' }
  const make = (fetchCandles = vi.fn(async () => [candle(60), candle(120)])) => {
    const onLastClose = vi.fn()
    const feed = createDatafeed({
      fetchCandles,
      findInstrument: async (s) => (s === 'EURUSD' ? inst : null),
      sessionOf: async () => ({ session: '0000-2400:1234567', timezone: 'Etc/UTC' }),
      onLastClose,
    })
    return { feed, onLastClose, fetchCandles }
  }

  it('describes a known symbol and refuses an unknown one', async () => {
    const { feed } = make()
    const info = await new Promise<Record<string, unknown>>((res) => feed.resolveSymbol(' eurusd ', res as never, () => {}))
    expect(info).toMatchObject({ name: 'EURUSD', type: 'forex', pricescale: 100000, exchange: 'CFD', has_weekly_and_monthly: false })
    const reason = await new Promise((res) => feed.resolveSymbol('NOPE', () => {}, res))
    expect(reason).toBe('symbol_not_found')
  })

  it('serves only the six base resolutions', async () => {
    const { feed, fetchCandles, onLastClose } = make()
    const info = { name: 'EURUSD' } as never
    const refused = await new Promise((res) => feed.getBars(info, '30', { from: 0, to: 1e9, countBack: 10, firstDataRequest: true }, () => {}, res))
    expect(refused).toBe('unsupported_resolution')
    const bars = await new Promise<unknown[]>((res) => feed.getBars(info, '15', { from: 0, to: 1e9, countBack: 10, firstDataRequest: true }, (b) => res(b), () => {}))
    expect(fetchCandles).toHaveBeenCalledWith('EURUSD', '15m', 10, 1e9)
    expect(bars[1]).toEqual({ time: 120_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 })
    expect(onLastClose).toHaveBeenCalledWith('EURUSD', 1.5, 120_000)
  })

  it('pushes live candles to the listeners of that symbol and resolution only', () => {
    const { feed } = make()
    const a = vi.fn()
    const b = vi.fn()
    feed.subscribeBars({ name: 'EURUSD' } as never, '15', a, 'g1')
    feed.subscribeBars({ name: 'EURUSD' } as never, '1', b, 'g2')
    expect(pushLiveCandle('EURUSD', '15m', { ts_ms: 900_000, o: 1, h: 2, l: 0, c: 1.5, v: 9 })).toBe(1)
    expect(a).toHaveBeenCalledWith({ time: 900_000, open: 1, high: 2, low: 0, close: 1.5, volume: 9 })
    expect(b).not.toHaveBeenCalled()
    expect(pushLiveCandle('EURUSD', '7m', { ts_ms: 1, o: 1, h: 1, l: 1, c: 1, v: 1 })).toBe(0)
    // Another cell on the same symbol: a push naming one cell's datafeed reaches only that cell.
    const other = make().feed
    const c = vi.fn()
    other.subscribeBars({ name: 'EURUSD' } as never, '15', c, 'g3')
    expect(pushLiveCandle('EURUSD', '15m', { ts_ms: 900_000, o: 1, h: 2, l: 0, c: 1.6, v: 9 }, other)).toBe(1)
    expect(c).toHaveBeenCalledTimes(1)
    expect(a).toHaveBeenCalledTimes(1)
    feed.unsubscribeBars('g1')
    feed.unsubscribeBars('g2')
    other.unsubscribeBars('g3')
    expect(listenerCount()).toBe(0)
  })

  it('tells when the last chart following a symbol and timeframe stops, across cells', () => {
    const onUnfollowed = vi.fn()
    const feeds = [1, 2].map(() => createDatafeed({ fetchCandles: async () => [], findInstrument: async () => null, sessionOf: async () => ({ session: '', timezone: '' }), onUnfollowed }))
    feeds[0]!.subscribeBars({ name: 'EURUSD' } as never, '1', () => {}, 'u1')
    feeds[1]!.subscribeBars({ name: 'EURUSD' } as never, '1', () => {}, 'u2')
    expect(isFollowed('eurusd', '1m')).toBe(true)
    expect(isFollowed('EURUSD', '5m')).toBe(false)
    feeds[0]!.unsubscribeBars('u1')
    expect(onUnfollowed).not.toHaveBeenCalled()
    feeds[1]!.unsubscribeBars('u2')
    expect(onUnfollowed).toHaveBeenCalledWith('EURUSD', '1m')
    expect(isFollowed('EURUSD', '1m')).toBe(false)
  })
})
