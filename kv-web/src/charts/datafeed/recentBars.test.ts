import { describe, expect, it, vi } from 'vitest'
import type { EngineCandle } from './bars'
import { createFirstBars } from './firstBars'
import { createRecentBars } from './recentBars'

const T = 1_700_000_040 // a minute's start, in seconds
const candle = (ts: number, close = 1.5): EngineCandle => ({ ts, open: 1, high: 2, low: 0.5, close, volume: 3 })
/** The same candle as the stream sends it. */
const streamed = (c: EngineCandle) => ({ ts_ms: c.ts * 1000, o: c.open, h: c.high, l: c.low, c: c.close, v: c.volume })
const minutes = (n: number, last = T) => Array.from({ length: n }, (_, i) => candle(last - (n - 1 - i) * 60))

function setup(followed = true) {
  const follow = { on: followed }
  const recent = createRecentBars({ barSeconds: (tf) => (tf === '1m' ? 60 : null), isFollowed: () => follow.on })
  return { recent, follow }
}

describe('recent bars', () => {
  it('answers a request for the newest bars from the kept series, kept current by live candles', () => {
    const { recent } = setup()
    recent.remember('eurusd', '1m', 400, minutes(400))
    recent.live('EURUSD', '1m', streamed(candle(T, 1.7)))
    recent.live('EURUSD', '1m', streamed(candle(T + 60, 1.8)))
    recent.live('EURUSD', '1m', streamed(candle(T - 60, 9))) // older than the last bar: ignored
    const got = recent.newest('EURUSD', '1m', 400, T + 61)!
    expect(got).toHaveLength(400)
    expect(got.slice(-2)).toEqual([candle(T, 1.7), candle(T + 60, 1.8)])
    expect(got[0]!.ts).toBe(T - 398 * 60)
  })

  it.each([
    ['nobody follows the symbol any more', (r: ReturnType<typeof setup>) => void (r.follow.on = false), 400, T + 1],
    ['a live candle skipped a bar (the stream may have missed one)', (r: ReturnType<typeof setup>) => r.recent.live('EURUSD', '1m', streamed(candle(T + 120))), 400, T + 200],
    ['the stream stopped', (r: ReturnType<typeof setup>) => r.recent.clear(), 400, T + 1],
    ['the last chart on it stopped', (r: ReturnType<typeof setup>) => r.recent.forget('EURUSD', '1m'), 400, T + 1],
    ['more bars are asked than kept', () => undefined, 401, T + 1],
    ['an older page is asked', () => undefined, 100, T - 60],
    ['another timeframe is asked', () => undefined, 400, T + 1, '5m'],
  ])('goes to the engine when %s', (_name, change, limit, before, tf = '1m') => {
    const r = setup()
    r.recent.remember('EURUSD', '1m', 400, minutes(400))
    change(r)
    expect(r.recent.newest('EURUSD', tf, limit, before)).toBeNull()
    // Forgotten for good once found stale, even when followed again.
    r.follow.on = true
    if (limit === 400 && tf === '1m' && before > T) expect(r.recent.newest('EURUSD', '1m', 400, T + 1)).toBeNull()
  })

  it('lets go of the series nobody follows when another one is kept', () => {
    const followed = new Set(['EURUSD|1m'])
    const recent = createRecentBars({ barSeconds: () => 60, isFollowed: (s, tf) => followed.has(`${s}|${tf}`) })
    recent.remember('EURUSD', '1m', 400, minutes(400))
    recent.remember('GBPUSD', '1m', 400, minutes(400))
    recent.remember('USDJPY', '1m', 400, minutes(400))
    followed.add('GBPUSD|1m')
    followed.add('USDJPY|1m')
    expect(recent.newest('EURUSD', '1m', 400, T + 1)).toHaveLength(400)
    expect(recent.newest('GBPUSD', '1m', 400, T + 1)).toBeNull()
    expect(recent.newest('USDJPY', '1m', 400, T + 1)).toHaveLength(400)
  })

  it('a short engine answer holds the whole history: any longer request is answered from it', () => {
    const { recent } = setup()
    recent.remember('EURUSD', '1m', 400, minutes(30))
    expect(recent.newest('EURUSD', '1m', 800, T + 1)).toHaveLength(30)
  })

  it('a cell opened beside a chart of the same symbol takes its bars without asking the engine', async () => {
    const { recent } = setup()
    const clock = T * 1000 + 500
    const fetch = vi.fn(async (_s: string, _tf: string, limit: number) => minutes(limit))
    const first = createFirstBars(fetch, () => clock, recent)
    expect(await first.request('EURUSD', '1m', 400, T + 1)).toHaveLength(400)
    expect(fetch).toHaveBeenCalledTimes(1)
    recent.live('EURUSD', '1m', streamed(candle(T, 1.9)))
    first.prefetch('EURUSD', '1m')
    const again = await first.request('EURUSD', '1m', 400, T + 1)
    expect(fetch).toHaveBeenCalledTimes(1)
    expect(again.at(-1)).toEqual(candle(T, 1.9))
    // An older page still goes to the engine, and is not kept as the newest bars.
    await first.request('EURUSD', '1m', 300, T - 400 * 60)
    expect(fetch).toHaveBeenCalledTimes(2)
    expect(recent.newest('EURUSD', '1m', 400, T + 1)).toHaveLength(400)
  })
})
