// The instrument rules every area shares: symbol keys, the display symbol and
// description of equity CFDs, the normalised trading parameters, the tick and
// lot-step checks, the weekly session string the chart needs, and the logo
// paths. Pure functions of their inputs.

/** One row of `instruments`, as the backend returns it. */
export interface InstrumentRow {
  readonly id: string | number | null
  readonly symbol: string | null
  readonly description?: string | null
  readonly asset_class?: string | null
  readonly contract_size?: number | string | null
  readonly margin_rate_initial?: number | string | null
  readonly digits?: number | string | null
  readonly tick_size?: number | string | null
  readonly min_lot?: number | string | null
  readonly lot_step?: number | string | null
  readonly max_lot?: number | string | null
  readonly stops_level?: number | string | null
  readonly is_trading_enabled?: boolean | null
  readonly filling_mode?: string | null
  readonly expiration_mode?: string | null
  readonly is_visible?: boolean | null
  readonly calculation_type?: string | null
  readonly margin_currency?: string | null
  readonly profit_currency?: string | null
}

/** The columns the catalogue load selects, exactly. */
export const INSTRUMENT_COLUMNS =
  'id, symbol, description, asset_class, contract_size, margin_rate_initial, digits, tick_size, min_lot, lot_step, max_lot, stops_level, is_trading_enabled, filling_mode, expiration_mode, is_visible, calculation_type, margin_currency, profit_currency'

/** What the by-id and by-symbol lookups hand out. */
export interface InstrumentRef {
  readonly id: string
  readonly symbol: string
  readonly description: string | null
  readonly digits: number | null
  readonly asset_class: string | null
}

/** The normalised trading parameters of an instrument. */
export interface InstrumentMeta {
  readonly digits: number
  readonly tick_size: number | null
  readonly min_lot: number | null
  readonly lot_step: number | null
  readonly max_lot: number | null
  readonly stops_level: number | null
  readonly is_trading_enabled: boolean
  readonly filling_mode: string | null
  readonly expiration_mode: string | null
}

/** Used for an id the catalogue does not know (not loaded yet, or gone). */
export const DEFAULT_META: InstrumentMeta = Object.freeze({
  digits: 5,
  tick_size: null,
  min_lot: null,
  lot_step: null,
  max_lot: null,
  stops_level: null,
  is_trading_enabled: true,
  filling_mode: null,
  expiration_mode: null,
})

const DASH = '—'

/** Trimmed, upper-cased, every "/" removed; how typed, stored and received symbols are matched. */
export function symbolKey(symbol: string | null | undefined): string {
  if (symbol === null || symbol === undefined) return ''
  return String(symbol).trim().toUpperCase().replace(/\//g, '')
}

/** The catalogue's own lookup key: trimmed upper case only. */
export function catalogueKey(symbol: string | null | undefined): string {
  return symbol === null || symbol === undefined ? '' : String(symbol).trim().toUpperCase()
}

function numberOf(value: unknown): number {
  // A null column reads as 0, a missing one as not a number.
  if (value === null) return 0
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') return Number(value)
  return Number.NaN
}

function positiveOrNull(value: unknown): number | null {
  const n = numberOf(value)
  return Number.isFinite(n) && n > 0 ? n : null
}

function textOrNull(value: unknown): string | null {
  return value === null || value === undefined ? null : String(value)
}

export function metaOf(row: InstrumentRow): InstrumentMeta {
  const digits = numberOf(row.digits)
  const stops = numberOf(row.stops_level)
  return Object.freeze({
    digits: Number.isFinite(digits) && digits >= 0 && digits <= 10 ? Math.trunc(digits) : 5,
    tick_size: positiveOrNull(row.tick_size),
    min_lot: positiveOrNull(row.min_lot),
    lot_step: positiveOrNull(row.lot_step),
    max_lot: positiveOrNull(row.max_lot),
    stops_level: Number.isFinite(stops) && stops >= 0 ? stops : null,
    is_trading_enabled: Boolean(row.is_trading_enabled),
    filling_mode: textOrNull(row.filling_mode),
    expiration_mode: textOrNull(row.expiration_mode),
  })
}

export function refOf(row: InstrumentRow): InstrumentRef | null {
  if (row.id === null || row.id === undefined || row.id === '' || !row.symbol) return null
  const digits = row.digits === null || row.digits === undefined ? null : Number(row.digits)
  return Object.freeze({
    id: String(row.id),
    symbol: String(row.symbol),
    description: row.description ?? null,
    digits: digits !== null && Number.isFinite(digits) ? digits : null,
    asset_class: row.asset_class ?? null,
  })
}

/**
 * A value written with exactly max(0, digits) decimals (fixed, ".", no
 * grouping); null, blank, "—" and anything that is not a finite number give
 * the fallback.
 */
export function formatPrice(value: unknown, digits: number, fallback: string = DASH): string {
  if (value === null || value === undefined) return fallback
  const text = String(value).trim()
  if (text === '' || text === DASH) return fallback
  const n = Number(text)
  if (!Number.isFinite(n)) return fallback
  return n.toFixed(Math.max(0, Math.min(20, Math.trunc(digits))))
}

const GRID_EPSILON = 1e-9

function onGrid(steps: number): boolean {
  return Math.abs(steps - Math.round(steps)) <= GRID_EPSILON
}

/** Whether a price is a whole multiple of the tick size (nothing to check without either). */
export function isPriceOnTick(price: unknown, tickSize: unknown): boolean {
  if (price === null || price === undefined || (typeof price === 'string' && price.trim() === '')) return true
  const tick = typeof tickSize === 'number' ? tickSize : tickSize === null || tickSize === undefined ? Number.NaN : Number(tickSize)
  if (!Number.isFinite(tick) || tick <= 0) return true
  const p = typeof price === 'number' ? price : Number(price)
  if (!Number.isFinite(p)) return false
  return onGrid(p / tick)
}

/** Whether a volume lies on the lot grid counted from the minimum lot. */
export function isVolumeOnStep(volume: unknown, lotStep: unknown, minLot: unknown): boolean {
  const v = typeof volume === 'number' ? volume : Number(volume)
  if (volume === null || volume === undefined || !Number.isFinite(v)) return false
  const step = Number(lotStep)
  if (lotStep === null || lotStep === undefined || !Number.isFinite(step) || step <= 0) return true
  const minRaw = Number(minLot)
  const base = minLot !== null && minLot !== undefined && Number.isFinite(minRaw) && minRaw > 0 ? minRaw : 0
  return onGrid((v - base) / step)
}

// "Company Name (ABT)" → "ABT": 1 to 8 of A–Z, 0–9, "." and "-", spaces allowed around.
const TRAILING_TICKER = /\s*\(\s*([A-Z0-9.-]{1,8})\s*\)\s*$/

function isEquity(symbol: string): boolean {
  return symbol.startsWith('#')
}

function plainDisplay(symbol: string): string {
  return symbol.replace(/^#/, '').replace(/_/g, ' ').toUpperCase()
}

export function displaySymbolFrom(symbol: string | null | undefined, description: string | null | undefined): string {
  const s = String(symbol ?? '')
  if (isEquity(s) && description) {
    const m = TRAILING_TICKER.exec(description)
    if (m) return m[1]!
  }
  return plainDisplay(s)
}

export function displayDescriptionFrom(symbol: string | null | undefined, description: string | null | undefined): string {
  const s = String(symbol ?? '')
  const d = (description ?? '').trim()
  if (!d) return displaySymbolFrom(s, description)
  if (isEquity(s)) {
    const rest = d.replace(TRAILING_TICKER, '').trim()
    return rest || d
  }
  return d
}

/** The first two characters of the label in upper case, shown where no logo can be. */
export function letterAvatar(label: string | null | undefined): string {
  return String(label ?? '').replace(/^#/, '').slice(0, 2).toUpperCase()
}

/** The asset-class label key, or null when the catalogue has no label for it. */
export const LABELLED_CLASSES: ReadonlySet<string> = new Set(['forex', 'metals', 'indices', 'commodities', 'crypto', 'shares', 'stocks', 'etfs', 'etf'])

export function assetClassLabel(assetClass: string | null | undefined, t: (key: string) => string): string {
  const c = String(assetClass ?? '').trim()
  if (!c) return ''
  const lower = c.toLowerCase()
  if (LABELLED_CLASSES.has(lower)) return t(`tr.asset.${lower}`)
  return c.charAt(0).toUpperCase() + c.slice(1)
}

// ---- Trading sessions --------------------------------------------------

export interface SessionRow {
  readonly day_of_week?: string | null
  readonly start_time?: string | null
  readonly end_time?: string | null
  readonly timezone?: string | null
}

const DAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday']
const WEEK = 7 * 1440
const TIME = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/

/** Minutes of the day of "H:MM[:SS]", or null when the text is not a valid time (24:00 allowed). */
export function minutesOfDay(text: string | null | undefined): number | null {
  const m = TIME.exec(String(text ?? '').trim())
  if (!m) return null
  const h = Number(m[1])
  const min = Number(m[2])
  if (h > 24 || min > 59 || (h === 24 && min !== 0)) return null
  return h * 60 + min
}

function pad2(n: number): string {
  return String(n).padStart(2, '0')
}

function clock(minute: number): string {
  const m = ((minute % 1440) + 1440) % 1440
  return pad2(Math.floor(m / 60)) + pad2(m % 60)
}

/** The chart's weekly session string ("2200-2200:23456", "24x7", …) from the session rows. */
export function tradingSessionString(rows: readonly SessionRow[]): string {
  const intervals: Array<[number, number]> = []
  for (const row of rows) {
    const day = DAYS.indexOf(String(row.day_of_week ?? '').trim().toLowerCase())
    const start = minutesOfDay(row.start_time)
    const end = minutesOfDay(row.end_time)
    if (day < 0 || start === null || end === null || end <= start) continue
    intervals.push([day * 1440 + start, day * 1440 + end])
  }
  if (intervals.length === 0) return '24x7'
  intervals.sort((a, b) => a[0] - b[0])
  const merged: Array<[number, number]> = []
  for (const [a, b] of intervals) {
    const last = merged[merged.length - 1]
    if (last && a <= last[1]) last[1] = Math.max(last[1], b)
    else merged.push([a, b])
  }
  if (merged.length === 1 && merged[0]![0] === 0 && merged[0]![1] === WEEK) return '24x7'
  if (merged.length > 1 && merged[0]![0] === 0 && merged[merged.length - 1]![1] === WEEK) {
    const first = merged.shift()!
    merged[merged.length - 1]![1] += first[1]
  }
  const days = new Map<string, Set<number>>()
  for (const [start, end] of merged) {
    for (let a = start; a < end; a += 1440) {
      const b = Math.min(a + 1440, end)
      const label = `${clock(a)}-${clock(b)}`
      const day = Math.floor((((b - 1) % WEEK) + WEEK) % WEEK / 1440) + 1
      const set = days.get(label) ?? new Set<number>()
      set.add(day)
      days.set(label, set)
    }
  }
  return [...days].map(([label, set]) => `${label}:${[...set].sort((x, y) => x - y).join('')}`).join('|')
}

/** The one time zone of the rows, or "UTC" when they have none or several. */
export function sessionTimeZone(rows: readonly SessionRow[]): string {
  const zones = new Set(rows.map((r) => String(r.timezone ?? '').trim()).filter(Boolean))
  return zones.size === 1 ? [...zones][0]! : 'UTC'
}

// ---- Logos ---------------------------------------------------------------

/** The served logo of an instrument in lists, cards, tabs and tables. */
export function instrumentLogoPath(symbol: string | null | undefined): string {
  const name = String(symbol ?? '')
    .toLowerCase()
    .replace('#', 'eq-')
    .replace(/[^a-z0-9_.-]/g, '-')
  return `/img/instruments/${name}.svg`
}

/** The path the chart's logo probe tries (no "#" mapping). */
export function chartLogoPath(symbol: string | null | undefined): string {
  return `/img/instruments/${String(symbol ?? '').toLowerCase()}.svg`
}

const CRYPTO_ASSETS = new Set(['usdc', 'usdt', 'dai', 'btc', 'eth', 'sol', 'ltc', 'doge', 'xmr', 'bnb', 'busd', 'pyusd', 'matic'])
const CRYPTO_NETWORKS = new Set(['eth', 'sol', 'btc', 'ltc', 'doge', 'xmr', 'bsc', 'trn', 'pgn', 'base', 'arb'])
const ASSET_ALIASES: Readonly<Record<string, string>> = { usdce: 'usdc', pol: 'matic' }

export function cryptoAssetIconUrl(code: string | null | undefined): string {
  const c = String(code ?? '').trim().toLowerCase()
  const mapped = ASSET_ALIASES[c] ?? c
  return `/crypto-icons/assets/${CRYPTO_ASSETS.has(mapped) ? mapped : 'generic'}.svg`
}

export function cryptoNetworkIconUrl(code: string | null | undefined): string {
  const c = String(code ?? '').trim().toLowerCase()
  return `/crypto-icons/networks/${CRYPTO_NETWORKS.has(c) ? c : 'generic'}.svg`
}
