// The newest candles of the symbols the charts follow, kept current by the
// stream. A grid fills a new cell with the focused chart's symbol and
// timeframe, so a cell opened beside running charts usually wants bars the
// page already holds: it takes them at once instead of waiting for the engine
// behind the page's other work. A series is served only while a chart follows
// it (the stream has kept it current since the engine's answer) and forgotten
// at the first sign it may have missed a candle.
import { MAX_CANDLES_PER_REQUEST, type EngineCandle } from './bars'
import type { LiveCandle } from './index'

/** The length of a bar of each timeframe the engine serves, in seconds. */
export const SERVED_BAR_SECONDS: Readonly<Record<string, number>> = { '1m': 60, '5m': 300, '15m': 900, '1h': 3600, '4h': 14_400, '1d': 86_400 }

export interface RecentBars {
  /** An engine answer for the newest `asked` candles of a symbol and served timeframe. */
  remember(symbol: string, tf: string, asked: number, candles: readonly EngineCandle[]): void
  /** A stream candle: the same time replaces the last, the next bar extends the series, a gap forgets it. */
  live(symbol: string, tf: string, candle: LiveCandle): void
  /** The newest `limit` candles before `before` when the kept series answers that request exactly, else null. */
  newest(symbol: string, tf: string, limit: number, before: number): EngineCandle[] | null
  forget(symbol: string, tf: string): void
  /** The stream stopped or started again: nothing kept can be trusted. */
  clear(): void
}

export interface RecentBarsInputs {
  /** The length of one bar of a served timeframe in seconds; null for one not served. */
  barSeconds(tf: string): number | null
  /** Whether some chart follows the symbol and timeframe right now. */
  isFollowed(symbol: string, tf: string): boolean
}

interface Series {
  readonly symbol: string
  readonly tf: string
  candles: EngineCandle[]
  /** The engine had no more than these: any shorter request is answered. */
  complete: boolean
}

export function createRecentBars(inputs: RecentBarsInputs): RecentBars {
  const kept = new Map<string, Series>()
  const keyOf = (symbol: string, tf: string) => `${symbol.trim().toUpperCase()}|${tf}`

  return {
    remember(symbol, tf, asked, candles) {
      if (candles.length === 0 || inputs.barSeconds(tf) === null) return
      // Series nobody follows any more (a cell closed before its chart started) are let go here,
      // so the page holds no more series than it has charts, give or take the ones opening.
      for (const [key, s] of kept) if (!inputs.isFollowed(s.symbol, s.tf)) kept.delete(key)
      const sorted = [...candles].sort((a, b) => a.ts - b.ts).slice(-MAX_CANDLES_PER_REQUEST)
      kept.set(keyOf(symbol, tf), { symbol, tf, candles: sorted, complete: candles.length < asked && sorted.length === candles.length })
    },
    live(symbol, tf, live) {
      const key = keyOf(symbol, tf)
      const s = kept.get(key)
      const bar = inputs.barSeconds(tf)
      const candle: EngineCandle = { ts: live.ts_ms / 1000, open: live.o, high: live.h, low: live.l, close: live.c, volume: live.v }
      if (!s || bar === null || !Number.isFinite(candle.ts)) return
      const last = s.candles[s.candles.length - 1]!
      if (candle.ts < last.ts) return
      if (candle.ts === last.ts) s.candles[s.candles.length - 1] = candle
      else if (candle.ts === last.ts + bar) {
        s.candles.push(candle)
        if (s.candles.length > MAX_CANDLES_PER_REQUEST) {
          s.candles.shift()
          s.complete = false
        }
      } else kept.delete(key)
    },
    newest(symbol, tf, limit, before) {
      const key = keyOf(symbol, tf)
      const s = kept.get(key)
      if (!s) return null
      if (!inputs.isFollowed(symbol, tf)) {
        kept.delete(key)
        return null
      }
      // Only a request for the newest bars: an older page goes to the engine.
      if (before <= s.candles[s.candles.length - 1]!.ts) return null
      if (limit > s.candles.length && !s.complete) return null
      return s.candles.slice(-limit)
    },
    forget(symbol, tf) {
      kept.delete(keyOf(symbol, tf))
    },
    clear() {
      kept.clear()
    },
  }
}
