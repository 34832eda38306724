// A cell's first history request, started as soon as the cell knows its symbol
// and timeframe: while the kit's chunk loads and the symbol resolves, the
// candles are already on their way. The kit's own first request then takes the
// answer in flight (or just arrived) instead of asking again, and cells opened
// together on the same symbol share one request. Bars another chart already
// holds, kept current by the stream (recentBars), answer before any of these.
import { MAX_CANDLES_PER_REQUEST, type CandleFetcher, type EngineCandle } from './bars'
import type { RecentBars } from './recentBars'
import { TIMEFRAMES } from '../grid/layouts'

/** Bars the kit asks for on its first load (the kit's FIRST_LOAD_BARS), and its cap in base bars. */
export const FIRST_LOAD_BARS = 400
const MAX_BASE_REQUEST = 6000
/** How long an early answer may stand in for the kit's request. Live candles cover the gap. */
export const FIRST_REQUEST_REUSE_MS = 5_000

const minutesOf = (resolution: string) =>
  resolution === '1D' ? 1440 : resolution === '1W' ? 7 * 1440 : resolution === '1M' ? 30 * 1440 : Number(resolution)

/** The served timeframe and the size of the first engine request the kit makes for a grid timeframe. */
export function firstRequestOf(tf: string): { base: string; limit: number } | null {
  const t = TIMEFRAMES.find((x) => x.tf === tf)
  if (!t) return null
  const base = TIMEFRAMES.find((x) => x.tf === t.base)!
  const perBar = Math.max(1, Math.round(minutesOf(t.resolution) / minutesOf(base.resolution)))
  return { base: t.base, limit: Math.min(MAX_CANDLES_PER_REQUEST, MAX_BASE_REQUEST, FIRST_LOAD_BARS * perBar) }
}

interface Early {
  readonly limit: number
  readonly before: number
  readonly at: number
  readonly answer: Promise<EngineCandle[]>
}

export interface FirstBars {
  /** Starts the first request of a symbol and grid timeframe unless one is recent. */
  prefetch(symbol: string, tf: string): void
  /** A CandleFetcher that answers a matching first request from the early one. */
  readonly request: CandleFetcher
}

export function createFirstBars(fetcher: CandleFetcher, now: () => number = () => Date.now(), recent: RecentBars | null = null): FirstBars {
  const early = new Map<string, Early>()
  const keyOf = (symbol: string, tf: string) => `${symbol.trim().toUpperCase()}|${tf}`
  const newestBefore = () => Math.floor(now() / 1000) + 1
  /** An answer for the newest bars is kept for the next chart of the same symbol and timeframe. */
  const keep = (symbol: string, tf: string, limit: number, before: number | null) => {
    const newest = before !== null && before >= newestBefore() - 1
    return (candles: EngineCandle[]) => {
      if (newest) recent?.remember(symbol, tf, limit, candles)
      return candles
    }
  }

  function fresh(key: string): Early | null {
    const e = early.get(key)
    if (!e) return null
    if (now() - e.at <= FIRST_REQUEST_REUSE_MS) return e
    early.delete(key)
    return null
  }

  function start(symbol: string, base: string, limit: number): void {
    const key = keyOf(symbol, base)
    const before = newestBefore()
    const entry: Early = {
      limit,
      before,
      at: now(),
      answer: fetcher(symbol, base, limit, before).then(keep(symbol, base, limit, before)).then((candles) => {
        // A failed or empty answer is never reused: the kit's own request asks again.
        if (candles.length === 0 && early.get(key) === entry) early.delete(key)
        return candles
      }),
    }
    early.set(key, entry)
  }

  return {
    prefetch(symbol, tf) {
      const first = firstRequestOf(tf)
      if (!first || !symbol.trim()) return
      if (recent?.newest(symbol, first.base, first.limit, newestBefore())) return
      const e = fresh(keyOf(symbol, first.base))
      if (e && e.limit >= first.limit) return
      start(symbol, first.base, first.limit)
    },
    request(symbol, tf, limit, before) {
      const held = before === null ? null : recent?.newest(symbol, tf, limit, before)
      if (held) return Promise.resolve(held)
      const e = before === null ? null : fresh(keyOf(symbol, tf))
      // Only a request for the newest bars matches: one reaching further back (an older page) asks the engine.
      if (e && limit <= e.limit && before! >= e.before) return e.answer.then((candles) => candles.filter((c) => c.ts < before!).slice(-limit))
      return fetcher(symbol, tf, limit, before).then(keep(symbol, tf, limit, before))
    },
  }
}
