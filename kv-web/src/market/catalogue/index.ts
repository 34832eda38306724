// The instrument catalogue: read once at start from `instruments`, then held
// for the page. Its lookups live at module level (one set per page) so that
// code outside components — the chart datafeed, stream notifications — can
// reach them; the market-closed set that the stream feeds lives beside them.
import { inject, onScopeDispose, readonly, shallowRef, type InjectionKey } from 'vue'
import {
  catalogueKey,
  DEFAULT_META,
  displayDescriptionFrom,
  displaySymbolFrom,
  formatPrice,
  INSTRUMENT_COLUMNS,
  metaOf,
  refOf,
  symbolKey,
  type InstrumentMeta,
  type InstrumentRef,
  type InstrumentRow,
  type SessionRow,
} from './rules'

export * from './rules'

interface Lookups {
  readonly rows: readonly InstrumentRow[]
  readonly byId: ReadonlyMap<string, InstrumentRef>
  readonly bySymbol: ReadonlyMap<string, InstrumentRef>
  readonly descriptions: ReadonlyMap<string, string>
  readonly idBySymbolKey: ReadonlyMap<string, string>
  readonly meta: ReadonlyMap<string, InstrumentMeta>
  readonly rowById: ReadonlyMap<string, InstrumentRow>
}

function buildLookups(rows: readonly InstrumentRow[]): Lookups {
  const byId = new Map<string, InstrumentRef>()
  const bySymbol = new Map<string, InstrumentRef>()
  const descriptions = new Map<string, string>()
  const idBySymbolKey = new Map<string, string>()
  const meta = new Map<string, InstrumentMeta>()
  const rowById = new Map<string, InstrumentRow>()
  for (const row of rows) {
    const ref = refOf(row)
    if (!ref) continue
    byId.set(ref.id, ref)
    // A later row with the same symbol wins.
    bySymbol.set(catalogueKey(ref.symbol), ref)
    idBySymbolKey.set(symbolKey(ref.symbol), ref.id)
    const d = (row.description ?? '').trim()
    if (d) descriptions.set(catalogueKey(ref.symbol), d)
    meta.set(ref.id, metaOf(row))
    rowById.set(ref.id, row)
  }
  return { rows: Object.freeze([...rows]), byId, bySymbol, descriptions, idBySymbolKey, meta, rowById }
}

// One set per page; replaced whole so that every view depending on it recomputes.
const lookups = shallowRef<Lookups>(buildLookups([]))
const closedIds = shallowRef<ReadonlySet<string>>(new Set())

/** Replaces the catalogue (and every lookup derived from it). */
export function setCatalogueRows(rows: readonly InstrumentRow[]): void {
  lookups.value = buildLookups(rows)
}

/** The catalogue in the backend's order (read-only). */
export function catalogueRows(): readonly InstrumentRow[] {
  return lookups.value.rows
}

export function instrumentById(id: string | null | undefined): InstrumentRef | null {
  if (!id) return null
  return lookups.value.byId.get(String(id)) ?? null
}

export function instrumentBySymbol(symbol: string | null | undefined): InstrumentRef | null {
  const key = catalogueKey(symbol)
  return key ? lookups.value.bySymbol.get(key) ?? null : null
}

/** The row of an instrument id (every column the catalogue read), or null. */
export function instrumentRowById(id: string | null | undefined): InstrumentRow | null {
  if (!id) return null
  return lookups.value.rowById.get(String(id)) ?? null
}

/** The instrument id a symbol names, matched by symbol key. */
export function instrumentIdForSymbol(symbol: string | null | undefined): string | null {
  const key = symbolKey(symbol)
  return key ? lookups.value.idBySymbolKey.get(key) ?? null : null
}

export function instrumentMetaById(id: string | null | undefined): InstrumentMeta {
  if (!id) return DEFAULT_META
  return lookups.value.meta.get(String(id)) ?? DEFAULT_META
}

export function getDigitsForInstrumentId(id: string | null | undefined): number {
  return instrumentMetaById(id).digits
}

export function getTickSizeForInstrumentId(id: string | null | undefined): number | null {
  return instrumentMetaById(id).tick_size
}

export function fmtPriceByInstrumentId(id: string | null | undefined, value: unknown, fallback = '—'): string {
  return formatPrice(value, getDigitsForInstrumentId(id), fallback)
}

function descriptionFor(symbol: string | null | undefined, description?: string | null): string | null {
  if (description !== undefined) return description
  return lookups.value.descriptions.get(catalogueKey(symbol)) ?? null
}

export function displaySymbol(symbol: string | null | undefined, description?: string | null): string {
  return displaySymbolFrom(symbol, descriptionFor(symbol, description))
}

export function displayDescription(symbol: string | null | undefined, description?: string | null): string {
  return displayDescriptionFrom(symbol, descriptionFor(symbol, description))
}

/** The label of a watchlist row: the display symbol of an equity, nothing for other symbols. */
export function watchlistLabel(symbol: string | null | undefined): string | undefined {
  return String(symbol ?? '').startsWith('#') ? displaySymbol(symbol) : undefined
}

// ---- Market-closed set ------------------------------------------------------

/** The ids of instruments whose market is closed now (read-only, replaced whole). */
export const marketClosedIds = readonly(closedIds)

export function isMarketClosed(id: string | null | undefined): boolean {
  return id ? closedIds.value.has(String(id)) : false
}

export function isMarketClosedBySymbol(symbol: string | null | undefined): boolean {
  const id = instrumentIdForSymbol(symbol)
  return id ? closedIds.value.has(id) : false
}

/** A `market_status` message: partial updates change a copy, a full snapshot starts empty. */
export function applyMarketStatus(status: Readonly<Record<string, unknown>> | null | undefined, partial: boolean): void {
  const next = partial ? new Set(closedIds.value) : new Set<string>()
  for (const [id, closed] of Object.entries(status ?? {})) {
    if (closed === true) next.add(id)
    else next.delete(id)
  }
  if (partial && Object.keys(status ?? {}).length === 0) return
  closedIds.value = next
}

/** Every market counts as open again (the stream is not connected). */
export function clearMarketStatus(): void {
  if (closedIds.value.size === 0) return
  closedIds.value = new Set()
}

// ---- The service the terminal creates ----------------------------------------

type Answer<T> = PromiseLike<{ data: T; error: unknown }>

/** The backend reads of the catalogue. */
export interface CatalogueSource {
  readInstruments(columns: string): Answer<InstrumentRow[] | null>
  readSessions(instrumentId: string): Answer<SessionRow[] | null>
}

export interface UseCatalogueInputs {
  source: CatalogueSource
}

export function useCatalogue(inputs: UseCatalogueInputs) {
  const loaded = shallowRef(false)
  onScopeDispose(() => {
    setCatalogueRows([])
    clearMarketStatus()
  })

  /** One select, no filter, no order; on error nothing changes. */
  async function loadCatalogue(): Promise<void> {
    try {
      const { data, error } = await inputs.source.readInstruments(INSTRUMENT_COLUMNS)
      if (error) throw error
      setCatalogueRows(data ?? [])
      loaded.value = true
    } catch (e) {
      console.error('Error loading instruments', e)
    }
  }

  /** The trade session rows of an instrument (empty on failure: the chart trades it 24x7). */
  async function loadSessions(instrumentId: string) {
    try {
      const { data, error } = await inputs.source.readSessions(instrumentId)
      if (error) throw error
      return data ?? []
    } catch (e) {
      console.error('Error loading instrument sessions', e)
      return []
    }
  }

  return {
    loaded: readonly(loaded),
    /** The catalogue rows in backend order; a computed-friendly getter. */
    rows: () => catalogueRows(),
    marketClosedIds,
    loadCatalogue,
    loadSessions,
    instrumentById,
    instrumentBySymbol,
    instrumentIdForSymbol,
    instrumentMetaById,
    isMarketClosed,
    isMarketClosedBySymbol,
  }
}

export type Catalogue = ReturnType<typeof useCatalogue>
export const CatalogueKey: InjectionKey<Catalogue> = Symbol('catalogue')

export function injectCatalogue(): Catalogue {
  const c = inject(CatalogueKey, null)
  if (!c) throw new Error('the instrument catalogue is not provided')
  return c
}

// ---- Logo failure registry ------------------------------------------------------

const failedLogos = new Set<string>()

/** Whether the symbol's logo failed to load before (then its letter avatar is shown). */
export function logoFailed(symbol: string): boolean {
  return failedLogos.has(symbol)
}

export function markLogoFailed(symbol: string): void {
  failedLogos.add(symbol)
}
