// The user's watchlists: the lists, the active list (remembered per
// sub-account), its items and separators, the bookmark colours, and the
// fallback list shown when no user list is active. Every change is written to
// the backend at once; loads carry a generation so an older answer never
// overwrites a newer one.
import { computed, inject, readonly, shallowRef, type InjectionKey } from 'vue'
import { catalogueRows, instrumentIdForSymbol } from '../catalogue'
import type { WatchlistBackend } from './backend'
import { fallbackItems, itemOf, listOf, moveItem, type UserWatchlist, type WatchlistItem } from './rules'

export * from './rules'
export type { WatchlistBackend } from './backend'

export interface WatchlistNotice {
  kind: 'success'
  titleKey: string
  messageKey?: string
  /** A text given as is (list names). */
  message?: string
  symbol?: string
  key: string
}

export interface UseWatchlistsInputs {
  backend: WatchlistBackend
  userId: () => string | null
  activeSubAccountId: () => string | null
  /** The fallback list's order (a preference) and how to save a new one. */
  fallbackOrder: () => readonly string[] | null
  saveFallbackOrder: (order: readonly string[]) => void
  notify?: (notice: WatchlistNotice) => void
}

export interface UseWatchlistsOptions {
  now?: () => Date
}

export function useWatchlists(inputs: UseWatchlistsInputs, options: UseWatchlistsOptions = {}) {
  const now = options.now ?? (() => new Date())
  const loaded = shallowRef(false)
  const lists = shallowRef<readonly UserWatchlist[]>([])
  const activeId = shallowRef<string | null>(null)
  const items = shallowRef<readonly WatchlistItem[]>([])
  const colours = shallowRef<Readonly<Record<string, string>>>({})
  let generation = 0

  const displayList = computed<readonly WatchlistItem[]>(() => {
    if (!loaded.value && activeId.value === null) return []
    if (activeId.value) return items.value
    return fallbackItems(catalogueRows(), inputs.fallbackOrder())
  })
  const activeList = computed(() => lists.value.find((l) => l.id === activeId.value) ?? null)

  function clearAll(): void {
    lists.value = []
    activeId.value = null
    items.value = []
    colours.value = {}
  }

  function coloursFor(rows: Array<{ instrument_id: string; bookmark_color: string }> | null, forItems: readonly WatchlistItem[]) {
    const wanted = new Set(forItems.map((i) => i.instrument_id).filter(Boolean))
    const out: Record<string, string> = {}
    for (const r of rows ?? []) if (wanted.has(String(r.instrument_id))) out[String(r.instrument_id)] = r.bookmark_color
    return out
  }

  function rememberList(listId: string): void {
    const userId = inputs.userId()
    const sub = inputs.activeSubAccountId()
    if (!userId || !sub) return
    Promise.resolve(
      inputs.backend.writeLastList({ user_id: userId, sub_account_id: sub, last_user_watchlist_id: listId, updated_at: now().toISOString() }),
    )
      .then(({ error }) => {
        if (error) console.error('setActiveUserWatchlist: prefs upsert failed', error)
      })
      .catch((e) => console.error('setActiveUserWatchlist: prefs upsert failed', e))
  }

  async function readItemsAndColours(listId: string) {
    const userId = inputs.userId()!
    const [itemsAnswer, coloursAnswer] = await Promise.all([
      inputs.backend.readItems(listId),
      Promise.resolve(inputs.backend.readColours(userId)).catch((e: unknown) => ({ data: null, error: e })),
    ])
    if (coloursAnswer.error) console.error('loadWatchlistItems: failed to load bookmark colors', coloursAnswer.error)
    if (itemsAnswer.error) return { error: itemsAnswer.error } as const
    const view = (itemsAnswer.data ?? []).map(itemOf).filter((i): i is WatchlistItem => i !== null)
    return { items: view, colours: coloursFor(coloursAnswer.data, view) } as const
  }

  /** The full load: lists, the list last used with the active sub-account, its items and colours. */
  async function loadWatchlist(): Promise<void> {
    const gen = ++generation
    loaded.value = false
    const userId = inputs.userId()
    const sub = inputs.activeSubAccountId()
    if (!userId || !sub) {
      clearAll()
      loaded.value = true
      return
    }
    try {
      const listAnswer = await inputs.backend.readLists(userId)
      if (gen !== generation) return
      if (listAnswer.error) {
        console.error('loadWatchlist: lists error', listAnswer.error)
        items.value = []
        colours.value = {}
        loaded.value = true
        return
      }
      const all = (listAnswer.data ?? []).map(listOf)
      if (all.length === 0) {
        const created = await inputs.backend.insertList({ user_id: userId, name: 'Default', sort_order: 0 })
        if (gen !== generation) return
        if (created.error || !created.data) {
          console.error('loadWatchlist: default list insert failed', created.error)
          lists.value = []
          activeId.value = null
          items.value = []
          const fallback = fallbackItems(catalogueRows(), inputs.fallbackOrder())
          const c = await inputs.backend.readColours(userId)
          if (gen !== generation) return
          colours.value = coloursFor(c.data, fallback)
          loaded.value = true
          return
        }
        const list = listOf(created.data)
        rememberList(list.id)
        lists.value = [list]
        activeId.value = list.id
        items.value = []
        colours.value = {}
        loaded.value = true
        return
      }
      const last = await inputs.backend.readLastList(userId, sub)
      if (gen !== generation) return
      const remembered = last.data?.last_user_watchlist_id ?? null
      const chosen = all.find((l) => l.id === remembered) ?? all[0]!
      if (chosen.id !== remembered) rememberList(chosen.id)
      const answer = await readItemsAndColours(chosen.id)
      if (gen !== generation) return
      lists.value = all
      activeId.value = chosen.id
      if ('error' in answer) {
        console.error('loadWatchlist: items error', answer.error)
        items.value = []
        colours.value = {}
      } else {
        items.value = answer.items
        colours.value = answer.colours
      }
      loaded.value = true
    } catch (e) {
      if (gen !== generation) return
      console.error('loadWatchlist: lists error', e)
      items.value = []
      loaded.value = true
    }
  }

  /** Reloads the active list's items and colours. */
  async function loadWatchlistItems(): Promise<void> {
    const listId = activeId.value
    if (!listId || !inputs.userId()) return
    const gen = ++generation
    try {
      const answer = await readItemsAndColours(listId)
      if (gen !== generation) return
      if ('error' in answer) {
        console.error('loadWatchlistItems', answer.error)
        items.value = []
        colours.value = {}
      } else {
        items.value = answer.items
        colours.value = answer.colours
      }
    } catch (e) {
      console.error('loadWatchlistItems', e)
    } finally {
      if (gen === generation) loaded.value = true
    }
  }

  async function setActiveUserWatchlist(listId: string): Promise<void> {
    if (!listId || listId === activeId.value) return
    activeId.value = listId
    loaded.value = false
    rememberList(listId)
    await loadWatchlistItems()
  }

  /** Start-up: a brand-new list gets EURUSD. */
  async function seedDefault(): Promise<void> {
    const listId = activeId.value
    if (!listId || items.value.length > 0) return
    const id = instrumentIdForSymbol('EURUSD')
    if (!id) return
    const { error } = await inputs.backend.insertItems([{ user_watchlist_id: listId, instrument_id: id, sort_order: 0 }])
    if (error) {
      console.error('sembrarWatchlistPorDefecto', error)
      return
    }
    await loadWatchlistItems()
  }

  function isInActiveList(instrumentId: string): boolean {
    return items.value.some((i) => i.instrument_id === String(instrumentId))
  }

  async function addToWatchlist(instrument: { id: string; symbol: string }): Promise<boolean> {
    if (!activeId.value) {
      await loadWatchlist()
      if (!activeId.value) return false
    }
    if (isInActiveList(instrument.id)) return false
    const { error } = await inputs.backend.insertItems([
      { user_watchlist_id: activeId.value, instrument_id: String(instrument.id), sort_order: items.value.length },
    ])
    if (error) {
      console.error('addToWatchlist', error)
      return false
    }
    await loadWatchlistItems()
    inputs.notify?.({
      kind: 'success',
      titleKey: 'tr.toast.watchlistUpdated',
      messageKey: 'tr.toast.addedToWatchlist',
      symbol: instrument.symbol,
      key: `watchlist:add:${instrument.id}`,
    })
    return true
  }

  async function removeFromWatchlist(instrumentId: string): Promise<void> {
    const listId = activeId.value
    if (!listId) return
    const { error } = await inputs.backend.deleteInstrument(listId, String(instrumentId))
    if (error) {
      console.error('removeFromWatchlist', error)
      return
    }
    items.value = items.value.filter((i) => i.instrument_id !== String(instrumentId))
  }

  async function addSeparator(label?: string): Promise<void> {
    const listId = activeId.value
    if (!listId) return
    const row: Record<string, unknown> = { user_watchlist_id: listId, item_type: 'separator', sort_order: items.value.length }
    if (label?.trim()) row.separator_label = label.trim()
    const { error } = await inputs.backend.insertItems([row])
    if (error) return console.error('addSeparator', error)
    await loadWatchlistItems()
  }

  async function updateSeparatorLabel(itemId: string, label: string): Promise<void> {
    const listId = activeId.value
    if (!listId) return
    const value = label.trim() || null
    const { error } = await inputs.backend.updateItem(listId, itemId, { separator_label: value })
    if (error) return console.error('updateSeparatorLabel', error)
    items.value = items.value.map((i) => (i.id === itemId ? Object.freeze({ ...i, separator_label: value }) : i))
  }

  async function removeSeparator(itemId: string): Promise<void> {
    const listId = activeId.value
    if (!listId) return
    const { error } = await inputs.backend.deleteItem(listId, itemId)
    if (error) return console.error('removeSeparator', error)
    items.value = items.value.filter((i) => i.id !== itemId)
  }

  /** Saves a new order of the display list (user list: sort_order per item; fallback: the preference). */
  async function reorderWatchlistItems(ordered: readonly WatchlistItem[]): Promise<void> {
    const listId = activeId.value
    if (!listId) {
      inputs.saveFallbackOrder(ordered.map((i) => i.instrument_id!).filter(Boolean))
      return
    }
    items.value = [...ordered]
    const answers = await Promise.all(
      ordered.map((item, position) => Promise.resolve(inputs.backend.updateItem(listId, item.id, { sort_order: position })).catch((e) => ({ error: e }))),
    )
    if (answers.some((a) => a.error)) {
      console.error('reorderWatchlistItems failed', answers.find((a) => a.error)?.error)
      await loadWatchlistItems()
    }
  }

  /** Moves one item onto another's place and saves the order. */
  function moveWatchlistItem(moved: WatchlistItem, target: WatchlistItem): Promise<void> {
    const next = moveItem(displayList.value, moved, target)
    return reorderWatchlistItems(next)
  }

  function nextSortOrder(): number {
    return lists.value.reduce((m, l) => Math.max(m, l.sort_order), -1) + 1
  }

  async function createWatchlist(name: string): Promise<UserWatchlist | null> {
    const userId = inputs.userId()
    const trimmed = name.trim()
    if (!userId || !trimmed) return null
    const { data, error } = await inputs.backend.insertList({ user_id: userId, name: trimmed, sort_order: nextSortOrder() })
    if (error || !data) {
      console.error('createWatchlist', error)
      return null
    }
    const list = listOf(data)
    await rememberAndReload(list.id)
    inputs.notify?.({ kind: 'success', titleKey: 'tr.toast.listCreated', message: `"${trimmed}" added to your lists.`, key: `wl:create:${trimmed}` })
    return list
  }

  async function rememberAndReload(listId: string): Promise<void> {
    const userId = inputs.userId()
    const sub = inputs.activeSubAccountId()
    if (userId && sub) {
      const { error } = await inputs.backend.writeLastList({ user_id: userId, sub_account_id: sub, last_user_watchlist_id: listId, updated_at: now().toISOString() })
      if (error) console.error('setActiveUserWatchlist: prefs upsert failed', error)
    }
    await loadWatchlist()
  }

  async function renameWatchlist(listId: string, name: string): Promise<void> {
    const userId = inputs.userId()
    const list = lists.value.find((l) => l.id === listId)
    const trimmed = name.trim()
    if (!userId || !activeId.value || !list || !trimmed || trimmed === list.name) return
    const { error } = await inputs.backend.renameList(userId, listId, trimmed, now().toISOString())
    if (error) return console.error('renameWatchlist', error)
    lists.value = lists.value.map((l) => (l.id === listId ? Object.freeze({ ...l, name: trimmed }) : l))
    inputs.notify?.({ kind: 'success', titleKey: 'tr.toast.listRenamed', message: `"${list.name}" → "${trimmed}"`, key: `wl:rename:${trimmed}` })
  }

  async function deleteWatchlist(listId: string): Promise<void> {
    const userId = inputs.userId()
    if (!userId || lists.value.length <= 1) return
    const { error } = await inputs.backend.deleteList(userId, listId)
    if (error) return console.error('deleteWatchlist', error)
    await loadWatchlist()
  }

  async function duplicateWatchlist(listId: string): Promise<void> {
    const userId = inputs.userId()
    const source = lists.value.find((l) => l.id === listId)
    if (!userId || !source) return
    try {
      const created = await inputs.backend.insertList({ user_id: userId, name: `Copia de ${source.name}`, sort_order: nextSortOrder() })
      if (created.error || !created.data) throw created.error
      const sourceItems = await inputs.backend.readItems(listId)
      if (sourceItems.error) throw sourceItems.error
      const rows = (sourceItems.data ?? []).map((r, position) => ({
        user_watchlist_id: created.data!.id,
        instrument_id: r.instrument_id,
        item_type: r.item_type ?? 'symbol',
        separator_label: r.separator_label ?? null,
        sort_order: r.sort_order ?? position,
      }))
      if (rows.length) {
        const { error } = await inputs.backend.insertItems(rows)
        if (error) throw error
      }
      await rememberAndReload(created.data.id)
    } catch (e) {
      console.error('duplicateWatchlist', e)
    }
  }

  async function setIconColor(instrumentId: string, colour: string): Promise<void> {
    const userId = inputs.userId()
    if (!userId) return
    colours.value = { ...colours.value, [instrumentId]: colour }
    const { error } = await inputs.backend.upsertColour({ user_id: userId, instrument_id: instrumentId, bookmark_color: colour, updated_at: now().toISOString() })
    if (error) console.error('setIconColor upsert failed', error)
  }

  async function clearIconColor(instrumentId: string): Promise<void> {
    const userId = inputs.userId()
    if (!userId) return
    const next = { ...colours.value }
    delete next[instrumentId]
    colours.value = next
    const { error } = await inputs.backend.deleteColour(userId, instrumentId)
    if (error) console.error('clearIconColor delete failed', error)
  }

  return {
    isWatchlistLoaded: readonly(loaded),
    userWatchlists: computed(() => lists.value),
    activeUserWatchlistId: readonly(activeId),
    activeList,
    watchlistItems: computed(() => items.value),
    bookmarkColorMap: computed(() => colours.value),
    watchlistDisplayList: displayList,
    loadWatchlist,
    loadWatchlistItems,
    setActiveUserWatchlist,
    seedDefault,
    isInActiveList,
    addToWatchlist,
    removeFromWatchlist,
    addSeparator,
    updateSeparatorLabel,
    removeSeparator,
    reorderWatchlistItems,
    moveWatchlistItem,
    createWatchlist,
    renameWatchlist,
    deleteWatchlist,
    duplicateWatchlist,
    setIconColor,
    clearIconColor,
  }
}

export type Watchlists = ReturnType<typeof useWatchlists>
export const WatchlistsKey: InjectionKey<Watchlists> = Symbol('watchlists')

export function injectWatchlists(): Watchlists {
  const w = inject(WatchlistsKey, null)
  if (!w) throw new Error('the watchlists are not provided')
  return w
}
