import { describe, expect, it, vi } from 'vitest'
import { FIRST_LOAD_BARS as KIT_FIRST_LOAD_BARS, MAX_BASE_REQUEST } from '../../../chartkit/chart/barSource'
import { baseBarsPerBar } from '../../../chartkit/model/resolution'
import { TIMEFRAMES } from '../grid/layouts'
import { type EngineCandle, MAX_CANDLES_PER_REQUEST, fetchBars } from './bars'
import { FIRST_REQUEST_REUSE_MS, createFirstBars, firstRequestOf } from './firstBars'

const candle = (ts: number): EngineCandle => ({ ts, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 })

/** An engine with one-minute candles up to `end` (seconds) whose answers wait until released. */
function slowEngine(end: number) {
  const pending: (() => void)[] = []
  const fetch = vi.fn((_s: string, _tf: string, limit: number, before: number | null) =>
    new Promise<EngineCandle[]>((done) => {
      const cut = Math.min(before ?? Infinity, end + 1)
      const last = Math.floor((cut - 1) / 60) * 60
      pending.push(() => done(Array.from({ length: limit }, (_, i) => candle(last - (limit - 1 - i) * 60))))
    }),
  )
  return { fetch, release: () => pending.splice(0).forEach((f) => f()) }
}

describe('first bars', () => {
  it('asks exactly what the kit first asks the engine for every timeframe', () => {
    for (const t of TIMEFRAMES) {
      const countBack = Math.min(MAX_BASE_REQUEST, KIT_FIRST_LOAD_BARS * baseBarsPerBar(t.resolution, TIMEFRAMES.find((x) => x.tf === t.base)!.resolution))
      expect(firstRequestOf(t.tf), t.tf).toEqual({ base: t.base, limit: Math.min(MAX_CANDLES_PER_REQUEST, countBack) })
    }
    expect(firstRequestOf('7m')).toBeNull()
  })

  it('the kit request after a prefetch takes the answer in flight, and cells on one symbol share it', async () => {
    let clock = 1_700_000_000_000
    const e = slowEngine(clock / 1000)
    const first = createFirstBars(e.fetch, () => clock)
    first.prefetch('eurusd', '1m')
    first.prefetch('EURUSD', '1m')
    clock += 800
    const kit = [1, 2].map(() => fetchBars(first.request, 'EURUSD', '1m', { from: 0, to: Math.floor(clock / 1000) + 1, countBack: 400 }))
    e.release()
    const [a, b] = await Promise.all(kit)
    expect(e.fetch).toHaveBeenCalledTimes(1)
    expect(a).toHaveLength(400)
    expect(b).toEqual(a)
  })

  it.each([
    ['an older page', (clock: number) => ({ limit: 300, before: Math.floor(clock / 1000) - 400 * 60 })],
    ['a request after the reuse window', (clock: number) => ({ limit: 400, before: Math.floor((clock + FIRST_REQUEST_REUSE_MS + 1) / 1000) + 1, later: FIRST_REQUEST_REUSE_MS + 1 })],
    ['another timeframe', (clock: number) => ({ limit: 400, before: Math.floor(clock / 1000) + 1, tf: '5m' })],
  ])('%s goes to the engine', async (_name, make) => {
    let clock = 1_700_000_000_000
    const e = slowEngine(clock / 1000)
    const first = createFirstBars(e.fetch, () => clock)
    first.prefetch('EURUSD', '1m')
    const r = make(clock) as { limit: number; before: number; later?: number; tf?: string }
    clock += r.later ?? 0
    const asked = first.request('EURUSD', r.tf ?? '1m', r.limit, r.before)
    e.release()
    await asked
    expect(e.fetch).toHaveBeenCalledTimes(2)
    expect(e.fetch.mock.calls[1]!.slice(1)).toEqual([r.tf ?? '1m', r.limit, r.before])
  })

  it('an empty or failed early answer is not reused', async () => {
    const fetch = vi.fn().mockResolvedValueOnce([]).mockResolvedValue([candle(60)])
    const first = createFirstBars(fetch, () => 1_700_000_000_000)
    first.prefetch('EURUSD', '1m')
    await Promise.resolve()
    await Promise.resolve()
    expect(await first.request('EURUSD', '1m', 400, 1_700_000_001)).toEqual([candle(60)])
    expect(fetch).toHaveBeenCalledTimes(2)
  })
})
