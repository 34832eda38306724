// The rows of `user_instrument_tabs` and the active tab preference.
import type { BackendClient } from '../../platform/backend'
import type { TabRow } from './rules'

type Answer<T> = PromiseLike<{ data: T; error: unknown }>
type Done = PromiseLike<{ error: unknown }>

export interface TabsBackend {
  readTabs(userId: string): Answer<TabRow[] | null>
  readActiveTabId(userId: string): Answer<{ active_tab_id: string | null } | null>
  insertTab(row: Record<string, unknown>): Answer<TabRow | null>
  updateTab(userId: string, tabId: string, patch: Record<string, unknown>): Done
  deleteTab(userId: string, tabId: string): Done
  saveActiveTabId(row: { user_id: string; active_tab_id: string; updated_at: string }): Done
}

const TAB_COLUMNS = 'id, symbol, tf, sort_order, workspace_state, created_at, updated_at'

export function tabsBackend(db: BackendClient): TabsBackend {
  return {
    readTabs: (userId) => db.from('user_instrument_tabs').select(TAB_COLUMNS).eq('user_id', userId).order('sort_order', { ascending: true }),
    readActiveTabId: (userId) => db.from('user_ui_preferences').select('active_tab_id').eq('user_id', userId).maybeSingle(),
    insertTab: (row) => db.from('user_instrument_tabs').insert(row).select(TAB_COLUMNS).single(),
    updateTab: (userId, tabId, patch) => db.from('user_instrument_tabs').update(patch).eq('id', tabId).eq('user_id', userId),
    deleteTab: (userId, tabId) => db.from('user_instrument_tabs').delete().eq('id', tabId).eq('user_id', userId),
    saveActiveTabId: (row) => db.from('user_ui_preferences').upsert(row, { onConflict: 'user_id' }),
  }
}
