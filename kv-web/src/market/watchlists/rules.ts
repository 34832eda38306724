// Watchlist rows: the items as the view holds them, the fallback list shown
// without a user list, the rows a search leaves, and the bookmark palette.
import type { InstrumentRow } from '../catalogue/rules'

export interface WatchlistItem {
  readonly id: string
  readonly instrument_id: string | null
  readonly symbol: string
  readonly item_type: 'symbol' | 'separator'
  readonly separator_label: string | null
}

export interface UserWatchlist {
  readonly id: string
  readonly name: string
  readonly sort_order: number
}

/** A stored item row with the instrument's symbol joined in. */
export interface ItemRow {
  readonly id: string
  readonly instrument_id: string | null
  readonly item_type?: string | null
  readonly separator_label?: string | null
  readonly sort_order?: number | null
  readonly instruments?: { symbol?: string | null } | Array<{ symbol?: string | null }> | null
}

export const DEFAULT_BOOKMARK_COLOR = '#9aa4b2'
export const BOOKMARK_PALETTE = ['#ff4d4f', '#3b82f6', '#22c55e', '#facc15', '#a855f7', '#06b6d4', '#f472b6'] as const
export const FALLBACK_SIZE = 15

export function listOf(row: { id: string; name?: string | null; sort_order?: number | null }): UserWatchlist {
  return Object.freeze({ id: String(row.id), name: row.name ?? 'List', sort_order: row.sort_order ?? 0 })
}

/** The view's item, or null for a symbol item without an instrument or symbol. */
export function itemOf(row: ItemRow): WatchlistItem | null {
  const type = row.item_type === 'separator' ? 'separator' : 'symbol'
  if (type === 'separator') {
    return Object.freeze({ id: String(row.id), instrument_id: null, symbol: '', item_type: type, separator_label: row.separator_label ?? null })
  }
  const joined = Array.isArray(row.instruments) ? row.instruments[0] : row.instruments
  const symbol = joined?.symbol
  if (!row.instrument_id || !symbol) return null
  return Object.freeze({ id: String(row.id), instrument_id: String(row.instrument_id), symbol, item_type: type, separator_label: null })
}

/** The first 15 instruments of the catalogue, ids of `order` first, then the rest in catalogue order. */
export function fallbackItems(catalogue: readonly InstrumentRow[], order: readonly string[] | null): WatchlistItem[] {
  const first = catalogue.filter((r) => r.id !== null && r.id !== undefined && r.symbol).slice(0, FALLBACK_SIZE)
  const items = first.map((r) =>
    Object.freeze({ id: `fallback:${r.id}`, instrument_id: String(r.id), symbol: String(r.symbol), item_type: 'symbol' as const, separator_label: null }),
  )
  if (!order?.length) return items
  const rank = new Map(order.map((id, i) => [String(id), i]))
  return items
    .map((item, i) => ({ item, i, r: rank.get(item.instrument_id) }))
    .sort((a, b) => (a.r ?? Infinity) - (b.r ?? Infinity) || a.i - b.i)
    .map((x) => x.item)
}

/** Rows shown: hidden instruments out; with a search, only symbol items that match (separators drop out). */
export function shownRows(
  items: readonly WatchlistItem[],
  search: string,
  rowById: (id: string) => InstrumentRow | null,
): WatchlistItem[] {
  const visible = items.filter((item) => item.item_type === 'separator' || rowById(item.instrument_id!)?.is_visible !== false)
  const q = search.trim().toLowerCase()
  if (!q) return visible
  return visible.filter((item) => {
    if (item.item_type !== 'symbol') return false
    const row = rowById(item.instrument_id!)
    return [item.symbol, row?.description, row?.asset_class].some((t) => String(t ?? '').toLowerCase().includes(q))
  })
}

/** `list` with the item `moved` put at the place of `target` (matched by identity). */
export function moveItem<T>(list: readonly T[], moved: T, target: T): T[] {
  const from = list.indexOf(moved)
  const to = list.indexOf(target)
  if (from < 0 || to < 0 || from === to) return [...list]
  const out = [...list]
  out.splice(from, 1)
  out.splice(to, 0, moved)
  return out
}

/** The list name shown on the list menu button. */
export function activeListName(lists: readonly UserWatchlist[], activeId: string | null): { name: string } | { key: string } {
  if (activeId) {
    const l = lists.find((x) => x.id === activeId)
    return l ? { name: l.name } : { key: 'mk.watchlist.selectList' }
  }
  return lists[0] ? { name: lists[0].name } : { key: 'tr.watchlist.title' }
}
