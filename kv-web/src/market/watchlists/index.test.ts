import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { setCatalogueRows } from '../catalogue'
import type { WatchlistBackend } from './backend'
import { fallbackItems, itemOf, moveItem, shownRows, useWatchlists, type WatchlistItem } from './index'

const ok = <T>(data: T) => Promise.resolve({ data, error: null })
const done = () => Promise.resolve({ error: null })

function backend(over: Partial<WatchlistBackend> = {}): WatchlistBackend {
  return {
    readLists: () => ok([]),
    insertList: (row) => ok({ id: 'new', name: row.name, sort_order: row.sort_order }),
    renameList: done,
    deleteList: done,
    readItems: () => ok([]),
    insertItems: done,
    updateItem: done,
    deleteItem: done,
    deleteInstrument: done,
    readColours: () => ok([]),
    upsertColour: done,
    deleteColour: done,
    readLastList: () => ok(null),
    writeLastList: done,
    ...over,
  }
}

function make(b: WatchlistBackend) {
  const notify = vi.fn()
  const scope = effectScope()
  const wl = scope.run(() =>
    useWatchlists({
      backend: b,
      userId: () => 'u1',
      activeSubAccountId: () => 's1',
      fallbackOrder: () => null,
      saveFallbackOrder: vi.fn(),
      notify,
    }),
  )!
  return { wl, notify, scope }
}

afterEach(() => setCatalogueRows([]))

describe('watchlist rows', () => {
  const rows = [
    { id: 'a', symbol: 'EURUSD', description: 'Euro vs US Dollar', asset_class: 'forex' },
    { id: 'b', symbol: 'XAUUSD', description: 'Gold vs US Dollar', asset_class: 'metals', is_visible: false },
    { id: 'c', symbol: 'BTCUSD', description: 'Bitcoin', asset_class: 'crypto' },
  ]
  const byId = (id: string) => rows.find((r) => r.id === id) ?? null
  const items: WatchlistItem[] = [
    itemOf({ id: '1', instrument_id: 'a', instruments: { symbol: 'EURUSD' } })!,
    itemOf({ id: '2', instrument_id: null, item_type: 'separator', separator_label: 'Metals' })!,
    itemOf({ id: '3', instrument_id: 'b', instruments: [{ symbol: 'XAUUSD' }] })!,
    itemOf({ id: '4', instrument_id: 'c', instruments: { symbol: 'BTCUSD' } })!,
  ]

  it('drops symbol items without an instrument or symbol', () => {
    expect(itemOf({ id: 'x', instrument_id: null })).toBeNull()
    expect(itemOf({ id: 'x', instrument_id: 'a', instruments: null })).toBeNull()
  })

  it.each([
    ['', ['1', '2', '4']],
    ['  ', ['1', '2', '4']],
    ['CRYPTO', ['4']],
    ['euro', ['1']],
    ['gold', []],
  ])('search %j shows %j (hidden instruments never, separators only without search)', (q, ids) =>
    expect(shownRows(items, q, byId).map((i) => i.id)).toEqual(ids))

  it('moves exactly the dragged row to the place of the target, next to a hidden one', () => {
    expect(moveItem(items, items[3]!, items[1]!).map((i) => i.id)).toEqual(['1', '4', '2', '3'])
  })

  it('orders the fallback list by the stored order, then catalogue order', () => {
    expect(fallbackItems(rows, ['c', 'zzz']).map((i) => i.symbol)).toEqual(['BTCUSD', 'EURUSD', 'XAUUSD'])
  })
})

describe('useWatchlists', () => {
  it('gives a brand-new user a list "Default" seeded with EURUSD and remembers it for the sub-account', async () => {
    setCatalogueRows([{ id: 'eur', symbol: 'EURUSD' }])
    let stored: Array<Record<string, unknown>> = []
    const writeLastList = vi.fn(done)
    const b = backend({
      insertItems: (rows) => {
        stored = rows
        return done()
      },
      readItems: () => ok(stored.map((r, i) => ({ id: `i${i}`, instrument_id: r.instrument_id as string, instruments: { symbol: 'EURUSD' } }))),
      writeLastList,
    })
    const { wl, scope } = make(b)
    await wl.loadWatchlist()
    await wl.seedDefault()
    expect(wl.userWatchlists.value).toEqual([{ id: 'new', name: 'Default', sort_order: 0 }])
    expect(wl.watchlistDisplayList.value.map((i) => i.symbol)).toEqual(['EURUSD'])
    expect(writeLastList).toHaveBeenCalledWith(expect.objectContaining({ sub_account_id: 's1', last_user_watchlist_id: 'new' }))
    scope.stop()
  })

  it('opens the list last used with the sub-account, else the first', async () => {
    const lists = [{ id: 'l1', name: 'One', sort_order: 0 }, { id: 'l2', name: 'Two', sort_order: 1 }]
    for (const [remembered, active] of [['l2', 'l2'], ['gone', 'l1']]) {
      const { wl, scope } = make(backend({ readLists: () => ok(lists), readLastList: () => ok({ last_user_watchlist_id: remembered! }) }))
      await wl.loadWatchlist()
      expect(wl.activeUserWatchlistId.value).toBe(active)
      scope.stop()
    }
  })

  it('adds an instrument once: a second add inserts nothing and shows no toast', async () => {
    let items: Array<{ id: string; instrument_id: string; instruments: { symbol: string } }> = []
    const insertItems = vi.fn((rows: Array<Record<string, unknown>>) => {
      items = [...items, ...rows.map((r, i) => ({ id: `i${items.length + i}`, instrument_id: String(r.instrument_id), instruments: { symbol: 'XAUUSD' } }))]
      return done()
    })
    const { wl, notify, scope } = make(
      backend({ readLists: () => ok([{ id: 'l1', name: 'One', sort_order: 0 }]), readItems: () => ok(items), insertItems }),
    )
    await wl.loadWatchlist()
    expect(await wl.addToWatchlist({ id: 'x', symbol: 'XAUUSD' })).toBe(true)
    expect(await wl.addToWatchlist({ id: 'x', symbol: 'XAUUSD' })).toBe(false)
    expect(insertItems).toHaveBeenCalledTimes(1)
    expect(notify).toHaveBeenCalledTimes(1)
    expect(notify.mock.calls[0]![0]).toMatchObject({ key: 'watchlist:add:x', titleKey: 'tr.toast.watchlistUpdated' })
    scope.stop()
  })

  it('never lets an older load overwrite a newer one', async () => {
    let release!: () => void
    const slow = new Promise<void>((r) => (release = r))
    let call = 0
    const b = backend({
      readLists: () => ok([{ id: 'l1', name: 'One', sort_order: 0 }, { id: 'l2', name: 'Two', sort_order: 1 }]),
      readItems: async (listId) => {
        if (call++ === 0) await slow
        return { data: [{ id: listId, instrument_id: listId, instruments: { symbol: listId.toUpperCase() } }], error: null }
      },
    })
    const { wl, scope } = make(b)
    const first = wl.loadWatchlist()
    await Promise.resolve()
    await new Promise((r) => setTimeout(r, 0))
    await wl.setActiveUserWatchlist('l2')
    release()
    await first
    expect(wl.activeUserWatchlistId.value).toBe('l2')
    expect(wl.watchlistDisplayList.value.map((i) => i.symbol)).toEqual(['L2'])
    scope.stop()
  })

  it('refuses to delete the only list and names a copy "Copia de …" with the same items', async () => {
    const inserted: Array<Record<string, unknown>> = []
    const deleteList = vi.fn(done)
    const b = backend({
      readLists: () => ok([{ id: 'l1', name: 'Mine', sort_order: 3 }]),
      readItems: () => ok([{ id: 'i1', instrument_id: null, item_type: 'separator', separator_label: 'FX', sort_order: 0 }]),
      insertList: (row) => ok({ id: 'copy', name: row.name, sort_order: row.sort_order }),
      insertItems: (rows) => {
        inserted.push(...rows)
        return done()
      },
      deleteList,
    })
    const { wl, scope } = make(b)
    await wl.loadWatchlist()
    await wl.deleteWatchlist('l1')
    expect(deleteList).not.toHaveBeenCalled()
    const insertList = vi.spyOn(b, 'insertList')
    await wl.duplicateWatchlist('l1')
    expect(insertList).toHaveBeenCalledWith({ user_id: 'u1', name: 'Copia de Mine', sort_order: 4 })
    expect(inserted).toEqual([{ user_watchlist_id: 'copy', instrument_id: null, item_type: 'separator', separator_label: 'FX', sort_order: 0 }])
    scope.stop()
  })
})
