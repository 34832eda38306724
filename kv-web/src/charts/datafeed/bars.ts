// Candles from the engine and the history walk the kit's bar requests make:
// backwards from `to`, at most 1000 candles a request, within a request budget.

export interface EngineCandle {
  readonly ts: number
  readonly open: number
  readonly high: number
  readonly low: number
  readonly close: number
  readonly volume: number
}

/** One candles request: `before` in whole seconds; an empty list on any failure. */
export type CandleFetcher = (symbol: string, tf: string, limit: number, before: number | null) => Promise<EngineCandle[]>

export const MAX_CANDLES_PER_REQUEST = 1000
export const UNBOUNDED_BUDGET = 50

/** Candles of a response body, oldest first; entries without a finite `ts` dropped. */
export function candlesOf(body: unknown): EngineCandle[] {
  const list = (body as { candles?: unknown } | null)?.candles
  if (!Array.isArray(list)) return []
  const num = (v: unknown) => (typeof v === 'number' ? v : Number(v))
  return list
    .filter((c) => c && typeof c === 'object' && Number.isFinite(num((c as { ts?: unknown }).ts)))
    .map((c) => {
      const o = c as Record<string, unknown>
      return { ts: num(o.ts), open: num(o.open), high: num(o.high), low: num(o.low), close: num(o.close), volume: num(o.volume) || 0 }
    })
}

export interface BarsPeriod {
  readonly from: number
  readonly to: number
  readonly countBack: number
}

/**
 * Walks the engine's history backwards. Bounded (countBack > 0): the last
 * `countBack` candles before `to`; unbounded: those from `from` on. Stops on an
 * empty or short answer and after ⌈wanted ÷ 1000⌉ + 1 requests (50 unbounded).
 */
export async function fetchBars(request: CandleFetcher, symbol: string, tf: string, period: BarsPeriod): Promise<EngineCandle[]> {
  const bounded = period.countBack > 0
  const wanted = bounded ? Math.floor(period.countBack) : Infinity
  let budget = bounded ? Math.ceil(wanted / MAX_CANDLES_PER_REQUEST) + 1 : UNBOUNDED_BUDGET
  let cursor = Math.floor(period.to)
  let held: EngineCandle[] = []
  while (budget-- > 0) {
    const needed = bounded ? wanted - held.length : MAX_CANDLES_PER_REQUEST
    if (needed <= 0) break
    const asked = Math.min(needed, MAX_CANDLES_PER_REQUEST)
    const answer = await request(symbol, tf, asked, cursor)
    if (answer.length === 0) break
    held = [...answer, ...held]
    const oldest = answer[0]!.ts
    cursor = Math.floor(oldest)
    if (!bounded && oldest <= period.from) break
    if (answer.length < asked) break
  }
  const before = held.filter((c) => c.ts < period.to)
  return bounded ? before.slice(-wanted) : before.filter((c) => c.ts >= period.from)
}
