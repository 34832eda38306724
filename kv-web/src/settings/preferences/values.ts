// The user's interface preferences: their names, defaults, local storage keys,
// backend columns and save groups, and how stored texts and row values are
// read back. Pure; the store in index.ts keeps them.
import { LOCAL_KEYS, type LocalKey } from '../../platform/storage'

export const VOLUME_PRESETS = ['0.01', '0.10', '1.00', 'custom'] as const
export type VolumePreset = (typeof VOLUME_PRESETS)[number]

export const CHART_LAYOUTS = ['1x1', '1x2', '2x1', '3a', '3b', '3c', '2x2', '4a', '5a', '5b', '6a', '6b', '7a', '8a', '8b', '9a'] as const
export type ChartLayout = (typeof CHART_LAYOUTS)[number]

export const SYMBOL_MODES = ['logo', 'simbolo', 'nombre'] as const
export type SymbolMode = (typeof SYMBOL_MODES)[number]

export const PREF_LANGUAGES = ['en', 'es', 'fr', 'zh', 'ru', 'pt', 'ar'] as const
export type PrefLanguage = (typeof PREF_LANGUAGES)[number]

export interface WatchlistColumns {
  readonly logo: boolean
  readonly ultima: boolean
  readonly cambio: boolean
  readonly pct_cambio: boolean
  readonly spread: boolean
}

export const DEFAULT_WL_COLUMNS: WatchlistColumns = Object.freeze({ logo: true, ultima: true, cambio: true, pct_cambio: true, spread: false })

/** Preferences kept in the backend row (and most of them in local storage too). */
export interface SyncedPreferences {
  readonly orderConfirmation: boolean
  readonly oneClickTrading: boolean
  readonly defaultVolumePreset: VolumePreset
  readonly defaultVolumeCustom: number
  readonly fallbackWatchlistOrder: readonly string[] | null
  readonly wlColumns: WatchlistColumns
  readonly wlSymbolMode: SymbolMode
  readonly chartLayout: ChartLayout
  readonly chartSlots: readonly string[]
  readonly showTradingForm: boolean
  readonly showMarketForm: boolean
  readonly showWatchlist: boolean
  readonly showOrders: boolean
  readonly showBalance: boolean
  readonly darkMode: boolean
  readonly language: PrefLanguage
}

/** Switches kept in local storage only. */
export interface NotificationSwitches {
  readonly notifOrder: boolean
  readonly notifPrice: boolean
  readonly notifMargin: boolean
  readonly notifCopy: boolean
  readonly notifFunds: boolean
  readonly notifSound: boolean
  readonly notifEmail: boolean
  readonly notifPush: boolean
  // Outside the window (settings/desktopNotifications): alerts, stop-outs,
  // fills, margin calls and copy decisions on by default (each asks for a
  // look or has a deadline), support replies off.
  readonly desktopAlert: boolean
  readonly desktopStopOut: boolean
  readonly desktopFill: boolean
  readonly desktopMarginCall: boolean
  readonly desktopCopyDecision: boolean
  readonly desktopSupportReply: boolean
}

export type Preferences = SyncedPreferences & NotificationSwitches
export type PreferenceName = keyof Preferences

export const DEFAULT_PREFERENCES: Preferences = Object.freeze({
  orderConfirmation: true,
  oneClickTrading: false,
  defaultVolumePreset: '0.01',
  defaultVolumeCustom: 0.01,
  fallbackWatchlistOrder: null,
  wlColumns: DEFAULT_WL_COLUMNS,
  wlSymbolMode: 'simbolo',
  chartLayout: '1x1',
  chartSlots: [],
  showTradingForm: true,
  showMarketForm: false,
  showWatchlist: true,
  showOrders: true,
  showBalance: true,
  darkMode: true,
  language: 'en',
  notifOrder: true,
  notifPrice: true,
  notifMargin: true,
  notifCopy: true,
  notifFunds: true,
  notifSound: true,
  notifEmail: true,
  notifPush: false,
  desktopAlert: true,
  desktopStopOut: true,
  desktopFill: true,
  desktopMarginCall: true,
  desktopCopyDecision: true,
  desktopSupportReply: false,
})

export const SAVE_GROUPS = {
  trading: ['orderConfirmation', 'oneClickTrading', 'defaultVolumePreset', 'defaultVolumeCustom'],
  wlDisplay: ['wlColumns', 'wlSymbolMode'],
  fallbackOrder: ['fallbackWatchlistOrder'],
  chart: ['chartLayout', 'chartSlots'],
  panels: ['showTradingForm', 'showMarketForm', 'showWatchlist', 'showOrders', 'showBalance', 'darkMode'],
  language: ['language'],
} as const satisfies Record<string, readonly (keyof SyncedPreferences)[]>

export type SaveGroup = keyof typeof SAVE_GROUPS

export const COLUMN_OF: Readonly<Record<keyof SyncedPreferences, string>> = {
  orderConfirmation: 'order_confirmation',
  oneClickTrading: 'one_click_trading',
  defaultVolumePreset: 'default_volume_preset',
  defaultVolumeCustom: 'default_volume_custom',
  fallbackWatchlistOrder: 'fallback_watchlist_order',
  wlColumns: 'watchlist_columns',
  wlSymbolMode: 'watchlist_symbol_mode',
  chartLayout: 'chart_layout',
  chartSlots: 'chart_slots',
  showTradingForm: 'show_trading_form',
  showMarketForm: 'show_market_form',
  showWatchlist: 'show_watchlist',
  showOrders: 'show_orders',
  showBalance: 'show_balance',
  darkMode: 'dark_mode',
  language: 'language',
}

/** The columns read at start, in the order of the select. */
export const ROW_COLUMNS: readonly string[] = Object.values(COLUMN_OF)

export function groupOf(name: PreferenceName): SaveGroup | null {
  for (const [group, names] of Object.entries(SAVE_GROUPS) as [SaveGroup, readonly string[]][]) {
    if (names.includes(name)) return group
  }
  return null
}

/** The group's content as upserted: column → value. */
export function groupRow(group: SaveGroup, prefs: Preferences): Record<string, unknown> {
  const row: Record<string, unknown> = {}
  for (const name of SAVE_GROUPS[group]) row[COLUMN_OF[name]] = prefs[name]
  return row
}

// --- local storage ------------------------------------------------------------

type StoredCodec = { key: LocalKey; read(text: string | null): unknown; write(value: never): string }

const defaultOn = (key: LocalKey): StoredCodec => ({ key, read: (t) => t !== 'false', write: (v: boolean) => String(v) })
const defaultOff = (key: LocalKey): StoredCodec => ({ key, read: (t) => t === 'true', write: (v: boolean) => String(v) })

export function isVolumePreset(v: unknown): v is VolumePreset {
  return typeof v === 'string' && (VOLUME_PRESETS as readonly string[]).includes(v)
}
export function isChartLayout(v: unknown): v is ChartLayout {
  return typeof v === 'string' && (CHART_LAYOUTS as readonly string[]).includes(v)
}
export function isSymbolMode(v: unknown): v is SymbolMode {
  return typeof v === 'string' && (SYMBOL_MODES as readonly string[]).includes(v)
}
export function isPrefLanguage(v: unknown): v is PrefLanguage {
  return typeof v === 'string' && (PREF_LANGUAGES as readonly string[]).includes(v)
}

/** A positive decimal, else 0.01 (text or number). */
export function customVolume(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) && n > 0 ? n : 0.01
}

export const LOCAL_CODECS: Partial<Record<PreferenceName, StoredCodec>> = {
  orderConfirmation: defaultOn(LOCAL_KEYS.orderConfirmation),
  oneClickTrading: defaultOff(LOCAL_KEYS.oneClickTrading),
  defaultVolumePreset: {
    key: LOCAL_KEYS.defaultVolumePreset,
    read: (t) => (isVolumePreset(t) ? t : '0.01'),
    write: (v: string) => v,
  },
  defaultVolumeCustom: { key: LOCAL_KEYS.defaultVolumeCustom, read: customVolume, write: (v: number) => String(v) },
  showTradingForm: defaultOn(LOCAL_KEYS.showTradingForm),
  showMarketForm: defaultOff(LOCAL_KEYS.showMarketForm),
  showWatchlist: defaultOn(LOCAL_KEYS.showWatchlist),
  showOrders: defaultOn(LOCAL_KEYS.showOrders),
  showBalance: defaultOn(LOCAL_KEYS.showBalance),
  darkMode: defaultOn(LOCAL_KEYS.darkMode),
  language: { key: LOCAL_KEYS.lang, read: (t) => (isPrefLanguage(t) ? t : 'en'), write: (v: string) => v },
  notifOrder: defaultOn(LOCAL_KEYS.notifOrder),
  notifPrice: defaultOn(LOCAL_KEYS.notifPrice),
  notifMargin: defaultOn(LOCAL_KEYS.notifMargin),
  notifCopy: defaultOn(LOCAL_KEYS.notifCopy),
  notifFunds: defaultOn(LOCAL_KEYS.notifFunds),
  notifSound: defaultOn(LOCAL_KEYS.notifSound),
  notifEmail: defaultOn(LOCAL_KEYS.notifEmail),
  notifPush: defaultOff(LOCAL_KEYS.notifPush),
  desktopAlert: defaultOn(LOCAL_KEYS.desktopAlert),
  desktopStopOut: defaultOn(LOCAL_KEYS.desktopStopOut),
  desktopFill: defaultOn(LOCAL_KEYS.desktopFill),
  desktopMarginCall: defaultOn(LOCAL_KEYS.desktopMarginCall),
  desktopCopyDecision: defaultOn(LOCAL_KEYS.desktopCopyDecision),
  desktopSupportReply: defaultOff(LOCAL_KEYS.desktopSupportReply),
}

/** The preferences as local storage has them (defaults for what is absent). */
export function fromLocal(read: (key: LocalKey) => string | null): Preferences {
  const out: Record<string, unknown> = { ...DEFAULT_PREFERENCES }
  for (const [name, codec] of Object.entries(LOCAL_CODECS)) out[name] = codec!.read(read(codec!.key))
  return out as unknown as Preferences
}

// --- the backend row ------------------------------------------------------------

function normaliseColumns(v: unknown): WatchlistColumns {
  const given = typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  const out: Record<string, boolean> = {}
  for (const [k, d] of Object.entries(DEFAULT_WL_COLUMNS)) out[k] = typeof given[k] === 'boolean' ? (given[k] as boolean) : d
  return out as unknown as WatchlistColumns
}

/**
 * The row's values over `current`: booleans taken as stored when boolean
 * (the two trading switches even when not, as the row holds them), texts
 * when valid, lists when lists.
 */
export function applyRow(current: Preferences, row: Record<string, unknown>): Preferences {
  const next: Record<string, unknown> = { ...current }
  const bool = (name: keyof SyncedPreferences) => {
    const v = row[COLUMN_OF[name]]
    if (typeof v === 'boolean') next[name] = v
  }
  bool('orderConfirmation')
  bool('oneClickTrading')
  next.defaultVolumePreset = isVolumePreset(row.default_volume_preset) ? row.default_volume_preset : '0.01'
  next.defaultVolumeCustom = customVolume(row.default_volume_custom)
  if (Array.isArray(row.fallback_watchlist_order)) next.fallbackWatchlistOrder = [...row.fallback_watchlist_order]
  next.wlColumns = normaliseColumns(row.watchlist_columns)
  if (isSymbolMode(row.watchlist_symbol_mode)) next.wlSymbolMode = row.watchlist_symbol_mode
  if (isChartLayout(row.chart_layout)) next.chartLayout = row.chart_layout
  if (Array.isArray(row.chart_slots)) next.chartSlots = row.chart_slots.filter((s): s is string => typeof s === 'string')
  for (const name of ['showTradingForm', 'showMarketForm', 'showWatchlist', 'showOrders', 'showBalance', 'darkMode'] as const) bool(name)
  if (isPrefLanguage(row.language)) next.language = row.language
  return next as unknown as Preferences
}

// --- panel layout ---------------------------------------------------------------

export interface StoredLayout {
  readonly left: string | null
  readonly right: string | null
  readonly bottomShown: boolean
}

/**
 * The panels at start: the stored ids when they were ever stored (empty text
 * means none), else the panel flags.
 */
export function startupLayout(read: (key: LocalKey) => string | null, prefs: Preferences): StoredLayout {
  const left = read(LOCAL_KEYS.layoutLeft)
  const right = read(LOCAL_KEYS.layoutRight)
  const orders = read(LOCAL_KEYS.layoutOrders)
  return {
    left: left !== null ? left || null : prefs.showTradingForm ? 'tradingForm' : null,
    right: right !== null ? right || null : prefs.showWatchlist ? 'watchlist' : null,
    bottomShown: orders !== null ? orders === 'true' : prefs.showOrders,
  }
}
