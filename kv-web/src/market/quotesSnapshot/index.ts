// Prices for the instrument picker before the stream has them: up to 600
// symbols in parallel groups of 100, failed groups skipped.
import { inject, onScopeDispose, readonly, shallowRef, type InjectionKey } from 'vue'
import type { ServiceRequest } from '../../platform/engine'

export const SNAPSHOT_MAX_SYMBOLS = 600
export const SNAPSHOT_GROUP_SIZE = 100

export interface SnapshotQuote {
  readonly bid: number
  readonly ask: number
  readonly last: number
}

interface QuotesBody {
  quotes?: Array<{ symbol?: unknown; bid?: unknown; ask?: unknown; last?: unknown }>
}

/** Upper-cased symbol → {bid, ask, last}; last falls back to the mid. */
export async function fetchQuotes(
  engine: ServiceRequest,
  symbols: readonly string[],
  signal?: AbortSignal,
): Promise<Map<string, SnapshotQuote>> {
  const unique = [...new Set(symbols.map((s) => String(s ?? '').trim().toUpperCase()).filter(Boolean))].slice(0, SNAPSHOT_MAX_SYMBOLS)
  const groups: string[][] = []
  for (let i = 0; i < unique.length; i += SNAPSHOT_GROUP_SIZE) groups.push(unique.slice(i, i + SNAPSHOT_GROUP_SIZE))
  const answers = await Promise.all(
    groups.map((g) => engine<QuotesBody>('/v1/market/quotes', { query: { symbols: g.join(',') }, authorized: false, signal })),
  )
  const out = new Map<string, SnapshotQuote>()
  for (const r of answers) {
    if (!r.ok || !Array.isArray(r.data?.quotes)) continue
    for (const q of r.data.quotes) {
      const symbol = typeof q?.symbol === 'string' ? q.symbol.trim().toUpperCase() : ''
      const bid = Number(q?.bid)
      const ask = Number(q?.ask)
      if (!symbol || !(bid > 0) || !(ask > 0)) continue
      const last = typeof q.last === 'number' && Number.isFinite(q.last) ? q.last : (bid + ask) / 2
      out.set(symbol, Object.freeze({ bid, ask, last }))
    }
  }
  return out
}

/** The snapshot as a service: the latest fetch's prices, a new fetch cancelling the one still running. */
export function useQuotesSnapshot(inputs: { engine: ServiceRequest }) {
  const prices = shallowRef<ReadonlyMap<string, SnapshotQuote>>(new Map())
  let running: AbortController | null = null
  onScopeDispose(() => running?.abort())

  async function refresh(symbols: readonly string[]): Promise<void> {
    running?.abort()
    const controller = new AbortController()
    running = controller
    const map = await fetchQuotes(inputs.engine, symbols, controller.signal)
    if (controller.signal.aborted) return
    running = null
    if (map.size > 0) prices.value = map
  }

  return { prices: readonly(prices), refresh, fetchQuotes: (symbols: readonly string[], signal?: AbortSignal) => fetchQuotes(inputs.engine, symbols, signal) }
}

export type QuotesSnapshot = ReturnType<typeof useQuotesSnapshot>
export const QuotesSnapshotKey: InjectionKey<QuotesSnapshot> = Symbol('quotesSnapshot')

export function injectQuotesSnapshot(): QuotesSnapshot {
  const s = inject(QuotesSnapshotKey, null)
  if (!s) throw new Error('the quotes snapshot is not provided')
  return s
}
