// Quotes as the store holds them, how a wire quote replaces a stored one, and
// the colouring and derived numbers of the price displays. Pure functions.

/** A quote as the engine sends it (inside `tick.quotes`, keyed by instrument id). */
export interface WireQuote {
  readonly bid?: unknown
  readonly ask?: unknown
  readonly last?: unknown
  readonly timestamp?: unknown
}

/** A stored quote: the latest values and the ones they replaced. */
export interface Quote {
  readonly bid: number | null
  readonly ask: number | null
  readonly last: number | null
  readonly prevBid: number | null
  readonly prevAsk: number | null
  readonly prevLast: number | null
  readonly prevPrevLast: number | null
}

export type Direction = 'up' | 'down' | null

function finite(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : null
  }
  return null
}

/** The quote that replaces `stored` when `wire` arrives. */
export function nextQuote(stored: Quote | null, wire: WireQuote): Quote {
  return {
    bid: finite(wire.bid),
    ask: finite(wire.ask),
    last: finite(wire.last),
    prevBid: stored?.bid ?? null,
    prevAsk: stored?.ask ?? null,
    prevLast: stored?.last ?? null,
    prevPrevLast: stored?.prevLast ?? null,
  }
}

const FIELDS = ['bid', 'ask', 'last', 'prevBid', 'prevAsk', 'prevLast', 'prevPrevLast'] as const

export function sameQuote(a: Quote | null, b: Quote | null): boolean {
  if (a === b) return true
  if (!a || !b) return false
  return FIELDS.every((f) => a[f] === b[f])
}

/**
 * The quote to store after `wire`, or null when the stored one stays. A wire
 * quote repeating the stored prices (the engine refreshes quotes that did not
 * move) keeps the stored quote, so its up/down colouring stays until the next
 * quote that really differs.
 */
export function replacementQuote(stored: Quote | null, wire: WireQuote): Quote | null {
  const next = nextQuote(stored, wire)
  if (stored && stored.bid === next.bid && stored.ask === next.ask && stored.last === next.last) return null
  return sameQuote(stored, next) ? null : next
}

/** Up when the value rose against the previous one, down when it fell; none when equal or unknown. */
export function tickDirection(current: number | null | undefined, previous: number | null | undefined): Direction {
  if (current === null || current === undefined || previous === null || previous === undefined) return null
  if (current > previous) return 'up'
  if (current < previous) return 'down'
  return null
}

/**
 * Colour of the watchlist's % column: up when the latest move of last (in
 * percent of the previous last) is greater than the move before it.
 */
export function pctMoveDirection(q: Quote | null): Direction {
  if (!q || q.last === null || q.prevLast === null || q.prevPrevLast === null) return null
  if (q.prevLast === 0 || q.prevPrevLast === 0) return null
  const latest = ((q.last - q.prevLast) / q.prevLast) * 100
  const before = ((q.prevLast - q.prevPrevLast) / q.prevPrevLast) * 100
  return tickDirection(latest, before)
}

/** The point of an instrument: the tick size when positive, else 10^−digits. */
export function pointOf(tickSize: number | null | undefined, digits: number): number {
  return tickSize !== null && tickSize !== undefined && tickSize > 0 ? tickSize : Math.pow(10, -digits)
}

/** (ask − bid) ÷ point, or null without both prices. */
export function spreadPoints(bid: number | null, ask: number | null, point: number): number | null {
  if (bid === null || ask === null || !(point > 0)) return null
  return (ask - bid) / point
}

/** At 10 or more a whole number, below 10 one decimal. */
export function spreadText(points: number | null): string {
  if (points === null || !Number.isFinite(points)) return '—'
  return Math.abs(points) >= 10 ? String(Math.round(points)) : points.toFixed(1)
}

/** Up when the spread widened against the previous quote's spread, down when it narrowed. */
export function spreadDirection(q: Quote | null, point: number): Direction {
  if (!q) return null
  return tickDirection(spreadPoints(q.bid, q.ask, point), spreadPoints(q.prevBid, q.prevAsk, point))
}

export const STALE_QUOTE_MS = 15_000

export type QuoteReadiness = 'ok' | 'waitingMarket' | 'noQuote' | 'staleData'

/**
 * Whether a market order may use the quote: the stream must be connected, the
 * quote must have finite bid and ask, and be at most 15 s old. A time that
 * cannot be parsed is not treated as stale.
 */
export function quoteReadiness(
  streamConnected: boolean,
  quote: Quote | null,
  timestamp: string | null,
  now: number,
): QuoteReadiness {
  if (!streamConnected) return 'waitingMarket'
  if (!quote || quote.bid === null || quote.ask === null) return 'noQuote'
  if (timestamp) {
    const t = Date.parse(timestamp)
    if (Number.isFinite(t) && now - t > STALE_QUOTE_MS) return 'staleData'
  }
  return 'ok'
}

/** The catalogue key of each readiness answer (the ticket shows it). */
export const READINESS_TEXT_KEYS: Readonly<Record<Exclude<QuoteReadiness, 'ok'>, string>> = {
  waitingMarket: 'tr.val.waitingMarket',
  noQuote: 'tr.val.noQuote',
  staleData: 'tr.val.staleData',
}
