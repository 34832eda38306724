// The backend rows of watchlists, items, bookmark colours, the per-sub-account
// last list and instrument tabs, as the watchlist and tab services call them.
import type { BackendClient } from '../../platform/backend'
import type { ItemRow } from './rules'

type Answer<T> = PromiseLike<{ data: T; error: unknown }>
type Done = PromiseLike<{ error: unknown }>

export interface WatchlistBackend {
  readLists(userId: string): Answer<Array<{ id: string; name: string | null; sort_order: number | null }> | null>
  insertList(row: { user_id: string; name: string; sort_order: number }): Answer<{ id: string; name: string; sort_order: number } | null>
  renameList(userId: string, listId: string, name: string, at: string): Done
  deleteList(userId: string, listId: string): Done
  readItems(listId: string): Answer<ItemRow[] | null>
  insertItems(rows: Array<Record<string, unknown>>): Done
  updateItem(listId: string, itemId: string, patch: Record<string, unknown>): Done
  deleteItem(listId: string, itemId: string): Done
  deleteInstrument(listId: string, instrumentId: string): Done
  readColours(userId: string): Answer<Array<{ instrument_id: string; bookmark_color: string }> | null>
  upsertColour(row: { user_id: string; instrument_id: string; bookmark_color: string; updated_at: string }): Done
  deleteColour(userId: string, instrumentId: string): Done
  readLastList(userId: string, subAccountId: string): Answer<{ last_user_watchlist_id: string | null } | null>
  writeLastList(row: { user_id: string; sub_account_id: string; last_user_watchlist_id: string; updated_at: string }): Done
}

export function watchlistBackend(db: BackendClient): WatchlistBackend {
  return {
    readLists: (userId) => db.from('user_watchlists').select('id, name, sort_order').eq('user_id', userId).order('sort_order', { ascending: true }),
    insertList: (row) => db.from('user_watchlists').insert(row).select('id, name, sort_order').single(),
    renameList: (userId, listId, name, at) => db.from('user_watchlists').update({ name, updated_at: at }).eq('id', listId).eq('user_id', userId),
    deleteList: (userId, listId) => db.from('user_watchlists').delete().eq('id', listId).eq('user_id', userId),
    readItems: (listId) =>
      db
        .from('user_watchlist_items')
        .select('id, instrument_id, item_type, separator_label, sort_order, instruments(symbol)')
        .eq('user_watchlist_id', listId)
        .order('sort_order', { ascending: true }) as unknown as Answer<ItemRow[] | null>,
    insertItems: (rows) => db.from('user_watchlist_items').insert(rows),
    updateItem: (listId, itemId, patch) => db.from('user_watchlist_items').update(patch).eq('id', itemId).eq('user_watchlist_id', listId),
    deleteItem: (listId, itemId) => db.from('user_watchlist_items').delete().eq('id', itemId).eq('user_watchlist_id', listId),
    deleteInstrument: (listId, instrumentId) =>
      db.from('user_watchlist_items').delete().eq('user_watchlist_id', listId).eq('instrument_id', instrumentId),
    readColours: (userId) => db.from('user_bookmark_colors').select('instrument_id, bookmark_color').eq('user_id', userId),
    upsertColour: (row) => db.from('user_bookmark_colors').upsert(row, { onConflict: 'user_id,instrument_id' }),
    deleteColour: (userId, instrumentId) => db.from('user_bookmark_colors').delete().eq('user_id', userId).eq('instrument_id', instrumentId),
    readLastList: (userId, subAccountId) =>
      db
        .from('user_sub_account_ui_preferences')
        .select('last_user_watchlist_id')
        .eq('user_id', userId)
        .eq('sub_account_id', subAccountId)
        .maybeSingle(),
    writeLastList: (row) => db.from('user_sub_account_ui_preferences').upsert(row, { onConflict: 'user_id,sub_account_id' }),
  }
}
