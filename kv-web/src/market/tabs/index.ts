// Instrument tabs above the chart grid: up to ten per user, each a workspace
// the chart area applies when it becomes active. Rows live in the backend;
// the timeframe is written 800 ms after its last change and flushed before a
// switch, so a tab never receives another tab's values.
import { computed, inject, onScopeDispose, readonly, shallowRef, type InjectionKey } from 'vue'
import type { InstrumentFocus } from '../focus'
import type { TabsBackend } from './backend'
import { DEFAULT_TAB_TF, MAX_TABS, neighbourAfterClose, tabSymbol, validTimeframe, type TabRow } from './rules'

export * from './rules'
export type { TabsBackend } from './backend'

export interface UseInstrumentTabsInputs {
  backend: TabsBackend
  userId: () => string | null
  focus: InstrumentFocus
}

export interface UseInstrumentTabsOptions {
  now?: () => Date
  tfDebounceMs?: number
}

export type TabActivatedListener = (tab: TabRow) => void

export function useInstrumentTabs(inputs: UseInstrumentTabsInputs, options: UseInstrumentTabsOptions = {}) {
  const now = options.now ?? (() => new Date())
  const tfDelay = options.tfDebounceMs ?? 800
  const tabs = shallowRef<readonly TabRow[]>([])
  const activeTabId = shallowRef<string | null>(null)
  const applying = shallowRef(false)
  const loaded = shallowRef(false)
  const listeners = new Set<TabActivatedListener>()
  const leaving = new Set<() => void>()
  let tfTimer: ReturnType<typeof setTimeout> | null = null
  let tfPending: (() => Promise<void>) | null = null

  const activeTab = computed(() => tabs.value.find((t) => t.id === activeTabId.value) ?? tabs.value[0] ?? null)
  const canAdd = computed(() => tabs.value.length < MAX_TABS)

  const offOpen = inputs.focus.onOpenInstrument((symbol) => void showInActiveTab(symbol))
  onScopeDispose(() => {
    offOpen()
    if (tfTimer) clearTimeout(tfTimer)
    listeners.clear()
  })

  function replaceTab(id: string, patch: Partial<TabRow>): void {
    tabs.value = tabs.value.map((t) => (t.id === id ? Object.freeze({ ...t, ...patch }) : t))
  }

  /** The symbol a tab shows: the live focused cell for the active tab. */
  function symbolOf(tab: TabRow): string {
    return tab.id === activeTab.value?.id ? inputs.focus.currentSymbol.value : tabSymbol(tab)
  }

  async function loadTabs(): Promise<void> {
    const userId = inputs.userId()
    if (!userId) return
    try {
      const [rows, pref] = await Promise.all([inputs.backend.readTabs(userId), inputs.backend.readActiveTabId(userId)])
      if (rows.error) throw rows.error
      tabs.value = Object.freeze((rows.data ?? []).map((r) => Object.freeze({ ...r, id: String(r.id) })))
      const stored = pref.data?.active_tab_id ?? null
      activeTabId.value = tabs.value.find((t) => t.id === stored)?.id ?? tabs.value[0]?.id ?? null
      if (activeTab.value) inputs.focus.setCurrentSymbol(tabSymbol(activeTab.value))
    } catch (e) {
      console.error('loadTabs', e)
    } finally {
      loaded.value = true
    }
  }

  /** Start-up: a user without tabs gets one on the current symbol. */
  async function ensureFirstTab(tf = '1m', workspaceState: unknown = null): Promise<void> {
    if (tabs.value.length > 0) return
    const tab = await insertTab(inputs.focus.currentSymbol.value, tf, workspaceState)
    if (tab) {
      activeTabId.value = tab.id
      await saveActiveTabId(tab.id)
    }
  }

  async function insertTab(symbol: string, tf: string, workspaceState: unknown): Promise<TabRow | null> {
    const userId = inputs.userId()
    if (!userId || tabs.value.length >= MAX_TABS) return null
    const sortOrder = tabs.value.reduce((m, t) => Math.max(m, t.sort_order ?? 0), -1) + 1
    try {
      const { data, error } = await inputs.backend.insertTab({
        user_id: userId,
        symbol,
        tf: validTimeframe(tf),
        sort_order: sortOrder,
        workspace_state: workspaceState ?? null,
      })
      if (error || !data) throw error
      const tab = Object.freeze({ ...data, id: String(data.id) })
      tabs.value = [...tabs.value, tab]
      return tab
    } catch (e) {
      console.error('addTab', e)
      return null
    }
  }

  /** Opens a new tab on the symbol and switches to it; null when refused or failed. */
  async function addTab(symbol: string, tf: string = DEFAULT_TAB_TF, workspaceState?: unknown): Promise<TabRow | null> {
    if (!canAdd.value) return null
    const tab = await insertTab(symbol, tf, workspaceState ?? null)
    if (tab) await switchTab(tab.id)
    return tab
  }

  async function saveActiveTabId(tabId: string): Promise<void> {
    const userId = inputs.userId()
    if (!userId) return
    const { error } = await inputs.backend.saveActiveTabId({ user_id: userId, active_tab_id: tabId, updated_at: now().toISOString() })
    if (error) console.error('saveActiveTabId', error)
  }

  async function flushTfDebounce(): Promise<void> {
    if (tfTimer) clearTimeout(tfTimer)
    tfTimer = null
    const run = tfPending
    tfPending = null
    await run?.()
  }

  /** Makes a tab active: the chart area applies its workspace through onTabActivated. */
  async function switchTab(tabId: string): Promise<void> {
    const tab = tabs.value.find((t) => t.id === tabId)
    if (!tab) return
    // The tab being left writes what it still holds back first.
    for (const l of [...leaving]) {
      try {
        l()
      } catch (e) {
        console.error('tab leave listener failed', e)
      }
    }
    await flushTfDebounce()
    applying.value = true
    try {
      activeTabId.value = tab.id
      inputs.focus.setCurrentSymbol(tabSymbol(tab))
      for (const l of [...listeners]) {
        try {
          l(tab)
        } catch (e) {
          console.error('tab activation listener failed', e)
        }
      }
    } finally {
      applying.value = false
    }
    await saveActiveTabId(tab.id)
  }

  /** Closes a tab (refused for the last one); returns the id of the tab activated instead, if any. */
  async function removeTab(tabId: string): Promise<string | null> {
    if (tabs.value.length <= 1) return null
    const userId = inputs.userId()
    const wasActive = activeTab.value?.id === tabId
    const next = wasActive ? neighbourAfterClose(tabs.value, tabId) : null
    if (userId) {
      const { error } = await inputs.backend.deleteTab(userId, tabId)
      // A failed delete still removes the tab from the view.
      if (error) console.error('removeTab', error)
    }
    tabs.value = tabs.value.filter((t) => t.id !== tabId)
    if (next) await switchTab(next)
    return next
  }

  async function closeOthers(tabId: string): Promise<void> {
    if (activeTab.value?.id !== tabId) await switchTab(tabId)
    for (const t of [...tabs.value]) {
      if (tabs.value.length <= 1) break
      if (t.id !== tabId) await removeTab(t.id)
    }
  }

  async function closeToRight(tabId: string): Promise<void> {
    const i = tabs.value.findIndex((t) => t.id === tabId)
    if (i < 0) return
    const activeIndex = tabs.value.findIndex((t) => t.id === activeTab.value?.id)
    if (activeIndex > i) await switchTab(tabId)
    for (const t of tabs.value.slice(i + 1)) await removeTab(t.id)
  }

  /** The focused cell's timeframe changed: in memory now, written 800 ms after the last change. */
  function updateActiveTabTf(tf: string): void {
    const tab = activeTab.value
    if (!tab || applying.value) return
    const value = validTimeframe(tf)
    replaceTab(tab.id, { tf: value })
    const userId = inputs.userId()
    if (!userId) return
    tfPending = async () => {
      const { error } = await inputs.backend.updateTab(userId, tab.id, { tf: value, updated_at: now().toISOString() })
      if (error) console.error('updateActiveTabTf', error)
    }
    if (tfTimer) clearTimeout(tfTimer)
    tfTimer = setTimeout(() => void flushTfDebounce(), tfDelay)
  }

  async function reorderTabs(ordered: readonly TabRow[]): Promise<void> {
    const userId = inputs.userId()
    const moved = ordered.some((t, i) => tabs.value[i]?.id !== t.id)
    if (!moved) return
    tabs.value = ordered.map((t, i) => Object.freeze({ ...t, sort_order: i }))
    if (!userId) return
    const answers = await Promise.all(ordered.map((t, i) => inputs.backend.updateTab(userId, t.id, { sort_order: i })))
    if (answers.some((a) => a.error)) console.error('reorderTabs', answers.find((a) => a.error)?.error)
  }

  async function saveWorkspaceState(tabId: string, state: unknown): Promise<void> {
    const userId = inputs.userId()
    if (!userId || applying.value) return
    replaceTab(tabId, { workspace_state: state })
    // Errors are ignored: the next change writes again.
    await Promise.resolve(inputs.backend.updateTab(userId, tabId, { workspace_state: state, updated_at: now().toISOString() })).catch(() => undefined)
  }

  /** An instrument opened from the watchlist, picker or quick search lands in the active tab. */
  async function showInActiveTab(symbol: string): Promise<void> {
    const tab = activeTab.value
    const userId = inputs.userId()
    if (!tab || !userId || tab.symbol === symbol) return
    replaceTab(tab.id, { symbol })
    const { error } = await inputs.backend.updateTab(userId, tab.id, { symbol, updated_at: now().toISOString() })
    if (error) console.error('updateTabSymbol', error)
  }

  /** The grid's state on the tab in memory only (the backend write follows through saveWorkspaceState). */
  function noteWorkspaceState(tabId: string, state: unknown): void {
    if (!applying.value && tabs.value.some((t) => t.id === tabId)) replaceTab(tabId, { workspace_state: state })
  }

  function onBeforeTabSwitch(listener: () => void): () => void {
    leaving.add(listener)
    return () => void leaving.delete(listener)
  }

  function onTabActivated(listener: TabActivatedListener): () => void {
    listeners.add(listener)
    return () => void listeners.delete(listener)
  }

  return {
    tabs: computed(() => tabs.value),
    activeTabId: readonly(activeTabId),
    activeTab,
    isApplyingTab: readonly(applying),
    tabsLoaded: readonly(loaded),
    canAdd,
    symbolOf,
    loadTabs,
    ensureFirstTab,
    addTab,
    removeTab,
    switchTab,
    closeOthers,
    closeToRight,
    saveActiveTabId,
    updateActiveTabTf,
    flushTfDebounce,
    reorderTabs,
    saveWorkspaceState,
    noteWorkspaceState,
    onBeforeTabSwitch,
    onTabActivated,
  }
}

export type InstrumentTabs = ReturnType<typeof useInstrumentTabs>
export const InstrumentTabsKey: InjectionKey<InstrumentTabs> = Symbol('instrumentTabs')

export function injectInstrumentTabs(): InstrumentTabs {
  const t = inject(InstrumentTabsKey, null)
  if (!t) throw new Error('the instrument tabs are not provided')
  return t
}
