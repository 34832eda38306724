// The quote store: one reactive cell per instrument id that every price display
// reads. Incoming quotes are merged into a pending map and applied once per
// animation frame; a quote identical to the stored one does not replace its
// cell, so a display re-renders only when its own instrument changed.
import { computed, inject, onScopeDispose, shallowRef, type ComputedRef, type InjectionKey, type ShallowRef } from 'vue'
import { replacementQuote, type Quote, type WireQuote } from './rules'

export * from './rules'

export type QuoteCell = Readonly<ShallowRef<Quote | null>>
export type QuoteTimeCell = Readonly<ShallowRef<string | null>>

export interface FrameScheduler {
  request(callback: () => void): number
  cancel(handle: number): void
}

export interface UseQuoteStoreOptions {
  /** Animation frames by default; tests pass a manual scheduler. */
  frames?: FrameScheduler
  /** Called with the time spent applying each frame's quotes (the benchmark reads it). */
  onApplied?: (count: number, ms: number) => void
}

function browserFrames(): FrameScheduler {
  if (typeof requestAnimationFrame === 'function') {
    return { request: (cb) => requestAnimationFrame(cb), cancel: (h) => cancelAnimationFrame(h) }
  }
  return { request: (cb) => setTimeout(cb, 16) as unknown as number, cancel: (h) => clearTimeout(h) }
}

export function createQuoteStore(options: UseQuoteStoreOptions = {}) {
  const frames = options.frames ?? browserFrames()
  const cells = new Map<string, ShallowRef<Quote | null>>()
  const times = new Map<string, ShallowRef<string | null>>()
  let pending: Record<string, WireQuote> = {}
  let frame: number | null = null
  // Running totals of the frame applications (read by the stream benchmark).
  const totals = { frames: 0, quotes: 0, ms: 0, received: 0 }

  function writableCell(id: string): ShallowRef<Quote | null> {
    let c = cells.get(id)
    if (!c) {
      c = shallowRef<Quote | null>(null)
      cells.set(id, c)
    }
    return c
  }

  function writableTime(id: string): ShallowRef<string | null> {
    let c = times.get(id)
    if (!c) {
      c = shallowRef<string | null>(null)
      times.set(id, c)
    }
    return c
  }

  /** The reactive cell of an instrument (null until its first quote). */
  function getCell(instrumentId: string): QuoteCell {
    return writableCell(String(instrumentId))
  }

  /** The current quote without subscribing to it. */
  function peek(instrumentId: string): Quote | null {
    return cells.get(String(instrumentId))?.value ?? null
  }

  /** The engine's timestamp of the latest quote. */
  function getTimeCell(instrumentId: string): QuoteTimeCell {
    return writableTime(String(instrumentId))
  }

  /** Applies a map of instrument id → wire quote at once. */
  function applyQuotes(map: Readonly<Record<string, WireQuote>>): void {
    for (const id of Object.keys(map)) {
      const wire = map[id]
      if (!wire || typeof wire !== 'object') continue
      const time = writableTime(id)
      const ts = wire.timestamp === undefined || wire.timestamp === null ? null : String(wire.timestamp)
      if (time.value !== ts) time.value = ts
      const cell = writableCell(id)
      const next = replacementQuote(cell.value, wire)
      if (next) cell.value = next
    }
  }

  function runFrame(): void {
    frame = null
    const batch = pending
    pending = {}
    const started = performance.now()
    applyQuotes(batch)
    const ms = performance.now() - started
    const count = Object.keys(batch).length
    totals.frames += 1
    totals.quotes += count
    totals.ms += ms
    options.onApplied?.(count, ms)
  }

  /** Merges quotes into the pending map; one application per animation frame. */
  function onTick(map: Readonly<Record<string, WireQuote>>): void {
    for (const id in map) {
      pending[id] = map[id]!
      totals.received += 1
    }
    if (frame === null) frame = frames.request(runFrame)
  }

  /** Drops every cell and time (the terminal is going away). */
  function clear(): void {
    if (frame !== null) frames.cancel(frame)
    frame = null
    pending = {}
    for (const c of cells.values()) c.value = null
    for (const c of times.values()) c.value = null
    cells.clear()
    times.clear()
  }

  /** Frames applied, quotes applied, the milliseconds spent and the quotes received, since the store was made. */
  function stats(): { frames: number; quotes: number; ms: number; received: number } {
    return { ...totals }
  }

  return { getCell, peek, getTimeCell, applyQuotes, onTick, clear, stats }
}

export type QuoteStore = ReturnType<typeof createQuoteStore>

/** The terminal's quote store, cleared when the terminal goes away. */
export function useQuoteStore(options: UseQuoteStoreOptions = {}): QuoteStore {
  const store = createQuoteStore(options)
  onScopeDispose(store.clear)
  return store
}

/**
 * A display's quote: the cell's value while `live()` holds, else the value it
 * last read, without depending on the cell (a row out of view then costs no
 * re-render per tick and shows the current quote as soon as it is live again).
 */
export function quoteWhileLive(cell: () => QuoteCell, live: () => boolean): ComputedRef<Quote | null> {
  let held: Quote | null = null
  return computed(() => (live() ? (held = cell().value) : held))
}

export const QuoteStoreKey: InjectionKey<QuoteStore> = Symbol('quotes')

export function injectQuotes(): QuoteStore {
  const q = inject(QuoteStoreKey, null)
  if (!q) throw new Error('the quote store is not provided')
  return q
}
