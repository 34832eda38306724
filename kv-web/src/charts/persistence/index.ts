// Chart states per tab and cell, drawings per symbol: read from the backend,
// written through the engine, and never written when the read failed, so an
// empty chart never overwrites stored work.
import { shallowRef } from 'vue'
import type { ServiceRequest } from '../../platform/engine'
import { type DrawingsState, SIZE_CAP_BYTES, byteLength, normaliseSymbol, parseDrawings, serialiseDrawings, withoutRemovals } from './rules'

export * from './rules'

type Answer<T> = PromiseLike<{ data: T | null; error: unknown }>

export interface PersistenceBackend {
  readChartStates(tabId: string): Answer<{ cell_index: number; content: string | null }[]>
  readDrawings(symbols: readonly string[]): Answer<{ symbol: string; content: string | null }[]>
}

export interface UseChartPersistenceInputs {
  backend: PersistenceBackend
  engine: ServiceRequest
  /** Whether a session token and an engine URL exist (nothing is sent otherwise). */
  canWrite: () => boolean
}

interface StoreEntry {
  read: boolean
  state: DrawingsState | null
}

export function useChartPersistence(inputs: UseChartPersistenceInputs) {
  /** Grows by one with every successful read of the active tab's states; 0 while none. */
  const generation = shallowRef(0)
  let generationCounter = 0
  let readToken = 0
  const store = new Map<string, StoreEntry>()
  const drawingsVersion = shallowRef(0)

  async function readChartStates(tabId: string | null, cellCount: number): Promise<(string | null)[] | null> {
    generation.value = 0
    const token = ++readToken
    if (!tabId) return null
    try {
      const { data, error } = await inputs.backend.readChartStates(tabId)
      if (error || !data) throw error ?? new Error('no data')
      if (token !== readToken) return null
      const states: (string | null)[] = Array.from({ length: cellCount }, () => null)
      for (const row of data) {
        if (Number.isInteger(row.cell_index) && row.cell_index >= 0 && row.cell_index < cellCount) states[row.cell_index] = row.content ?? null
      }
      generation.value = ++generationCounter
      return states
    } catch {
      if (token === readToken) {
        console.error('[chartState] CHART_STATE_READ_FAILED — no se pudo leer el estado guardado; el gráfico monta limpio y NO va a persistir (para no pisar lo que hay)')
      }
      return null
    }
  }

  async function writeChartState(tabId: string | null, cellIndex: number, content: string): Promise<boolean> {
    if (!tabId || !inputs.canWrite()) return false
    const bytes = byteLength(content)
    if (bytes > SIZE_CAP_BYTES) {
      console.warn('[chartState] blob por encima del tope, no se guarda', cellIndex, bytes, SIZE_CAP_BYTES)
      return false
    }
    const r = await inputs.engine('/chart-state', { method: 'PUT', body: { tab_id: tabId, cell_index: cellIndex, kind: 'layout', content } })
    return r.ok
  }

  /** Reads the symbols not yet read; returns those whose cells should reload. */
  async function readDrawings(symbols: readonly string[]): Promise<string[]> {
    const wanted = [...new Set(symbols.map(normaliseSymbol).filter(Boolean))].filter((s) => !store.get(s)?.read)
    if (wanted.length === 0) return []
    try {
      const { data, error } = await inputs.backend.readDrawings(wanted)
      if (error || !data) throw error ?? new Error('no data')
      const rows = new Map(data.map((r) => [normaliseSymbol(r.symbol), r.content]))
      for (const s of wanted) {
        const content = rows.get(s)
        if (content === undefined || content === null) {
          store.set(s, { read: true, state: null })
          continue
        }
        const state = parseDrawings(content)
        if (!state) {
          console.warn('[symbolDrawings] blob ilegible, ese símbolo no va a persistir', s)
          continue
        }
        store.set(s, { read: true, state: withoutRemovals(state) })
      }
      drawingsVersion.value++
      return wanted
    } catch {
      console.error('[symbolDrawings] SYMBOL_DRAWINGS_READ_FAILED — no se pudo leer; los gráficos montan limpios y NO van a persistir (para no pisar lo que hay)')
      return []
    }
  }

  function drawingsOf(symbol: string): DrawingsState | null {
    return store.get(normaliseSymbol(symbol))?.state ?? null
  }

  function isDrawingsReadable(symbol: string): boolean {
    return store.get(normaliseSymbol(symbol))?.read === true
  }

  /** Updates the store with a cell's reported drawings and writes them when the symbol was read. */
  async function saveDrawings(symbol: string, reported: DrawingsState): Promise<boolean> {
    const key = normaliseSymbol(symbol)
    const entry = store.get(key)
    store.set(key, { read: entry?.read ?? false, state: withoutRemovals(reported) })
    if (!entry?.read || !inputs.canWrite()) return false
    const content = serialiseDrawings(reported)
    if (byteLength(content) > SIZE_CAP_BYTES) {
      console.warn('[symbolDrawings] blob por encima del tope, no se guarda', key)
      return false
    }
    const r = await inputs.engine('/symbol-drawings', { method: 'PUT', body: { symbol: key, content } })
    return r.ok
  }

  return { generation, drawingsVersion, readChartStates, writeChartState, readDrawings, drawingsOf, isDrawingsReadable, saveDrawings }
}

export type ChartPersistence = ReturnType<typeof useChartPersistence>
