// Yesterday's daily close per symbol, for the percentage change of watchlist
// rows and tabs: cached for 30 minutes, a failure backs off for 60 seconds,
// at most 24 fetched per warm-up and one warm-up at a time.
import { inject, onScopeDispose, shallowRef, type InjectionKey, type ShallowRef } from 'vue'
import type { ServiceRequest } from '../../platform/engine'

export const PREVIOUS_CLOSE_FRESH_MS = 30 * 60_000
export const PREVIOUS_CLOSE_RETRY_MS = 60_000
export const PREVIOUS_CLOSES_PER_WARM = 24

/** (last − previous close) ÷ previous close × 100, when both are positive. */
export function percentChange(last: number | null | undefined, previousClose: number | null | undefined): number | null {
  if (last === null || last === undefined || previousClose === null || previousClose === undefined) return null
  if (!(last > 0) || !(previousClose > 0)) return null
  return ((last - previousClose) / previousClose) * 100
}

/** Two decimals and "%", or "—". */
export function percentText(value: number | null | undefined): string {
  return value === null || value === undefined || !Number.isFinite(value) ? '—' : `${value.toFixed(2)}%`
}

interface CandlesBody {
  candles?: Array<{ close?: unknown }>
}

export interface UsePreviousClosesInputs {
  engine: ServiceRequest
}

export interface UsePreviousClosesOptions {
  now?: () => number
}

export function createPreviousCloses(inputs: UsePreviousClosesInputs, options: UsePreviousClosesOptions = {}) {
  const now = options.now ?? Date.now
  const cache = new Map<string, { value: number; at: number }>()
  const failures = new Map<string, number>()
  const cells = new Map<string, ShallowRef<number | null>>()
  let warming = false
  let disposed = false

  const keyOf = (symbol: string) => String(symbol ?? '').trim().toUpperCase()

  function writableCell(key: string): ShallowRef<number | null> {
    let c = cells.get(key)
    if (!c) {
      c = shallowRef<number | null>(cache.get(key)?.value ?? null)
      cells.set(key, c)
    }
    return c
  }

  /** The reactive previous close of a symbol (null until known). */
  function previousCloseCell(symbol: string): Readonly<ShallowRef<number | null>> {
    return writableCell(keyOf(symbol))
  }

  function fresh(key: string): number | null {
    const hit = cache.get(key)
    return hit && now() - hit.at < PREVIOUS_CLOSE_FRESH_MS ? hit.value : null
  }

  function backingOff(key: string): boolean {
    const at = failures.get(key)
    return at !== undefined && now() - at < PREVIOUS_CLOSE_RETRY_MS
  }

  async function fetchClose(symbol: string, key: string): Promise<number | null> {
    const r = await inputs.engine<CandlesBody>('/v1/market/candles', {
      query: { symbol, tf: '1d', limit: 2 },
      authorized: false,
    })
    const candles = r.ok && Array.isArray(r.data?.candles) ? r.data.candles : null
    const close = candles && candles.length >= 2 ? Number(candles[candles.length - 2]?.close) : Number.NaN
    if (Number.isFinite(close) && close > 0) {
      cache.set(key, { value: close, at: now() })
      failures.delete(key)
      if (!disposed) writableCell(key).value = close
      return close
    }
    failures.set(key, now())
    return null
  }

  /** The previous close of a symbol: cached, backed off after a failure, else fetched. */
  async function getPreviousClose(symbol: string): Promise<number | null> {
    const trimmed = String(symbol ?? '').trim()
    const key = keyOf(trimmed)
    if (!key) return null
    const hit = fresh(key)
    if (hit !== null) return hit
    if (backingOff(key)) return null
    return fetchClose(trimmed, key)
  }

  /** Fills the cells of the symbols (24 requests at most); dropped while another warm-up runs. */
  async function warmPreviousCloses(symbols: readonly string[]): Promise<void> {
    if (warming) return
    warming = true
    try {
      const wanted: string[] = []
      for (const key of new Set(symbols.map(keyOf).filter(Boolean))) {
        const hit = fresh(key)
        if (hit !== null) {
          writableCell(key).value = hit
          continue
        }
        if (backingOff(key)) continue
        wanted.push(key)
        if (wanted.length >= PREVIOUS_CLOSES_PER_WARM) break
      }
      await Promise.all(wanted.map((key) => fetchClose(key, key)))
    } finally {
      warming = false
    }
  }

  function dispose(): void {
    disposed = true
  }

  return { getPreviousClose, warmPreviousCloses, previousCloseCell, percentChange, percentText, dispose }
}

export type PreviousCloses = ReturnType<typeof createPreviousCloses>

export function usePreviousCloses(inputs: UsePreviousClosesInputs, options: UsePreviousClosesOptions = {}): PreviousCloses {
  const p = createPreviousCloses(inputs, options)
  onScopeDispose(p.dispose)
  return p
}

export const PreviousClosesKey: InjectionKey<PreviousCloses> = Symbol('previousCloses')

export function injectPreviousCloses(): PreviousCloses {
  const p = inject(PreviousClosesKey, null)
  if (!p) throw new Error('the previous closes are not provided')
  return p
}
