import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { useInstrumentFocus } from '../focus'
import type { TabsBackend } from './backend'
import { tabSymbol, useInstrumentTabs, type TabRow } from './index'

const ok = <T>(data: T) => Promise.resolve({ data, error: null })
const done = () => Promise.resolve({ error: null })
const tab = (id: string, symbol = 'EURUSD', sort_order = 0): TabRow => ({ id, symbol, tf: '1h', sort_order, workspace_state: null })

function make(initial: TabRow[], activeId: string | null = null) {
  let n = 0
  const b: TabsBackend = {
    readTabs: () => ok(initial),
    readActiveTabId: () => ok({ active_tab_id: activeId }),
    insertTab: (row) => ok({ id: `t${++n}`, symbol: String(row.symbol), tf: String(row.tf), sort_order: Number(row.sort_order), workspace_state: row.workspace_state }),
    updateTab: vi.fn(done),
    deleteTab: vi.fn(done),
    saveActiveTabId: vi.fn(done),
  }
  const scope = effectScope()
  const made = scope.run(() => {
    const focus = useInstrumentFocus()
    return { focus, tabs: useInstrumentTabs({ backend: b, userId: () => 'u1', focus }, { tfDebounceMs: 800 }) }
  })!
  return { ...made, b, scope }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('instrument tabs', () => {
  it('creates a first tab on EURUSD at 1m for a user without tabs', async () => {
    const { tabs, scope } = make([])
    await tabs.loadTabs()
    await tabs.ensureFirstTab()
    expect(tabs.tabs.value).toMatchObject([{ symbol: 'EURUSD', tf: '1m', sort_order: 0 }])
    expect(tabs.activeTab.value?.id).toBe('t1')
    scope.stop()
  })

  it('refuses the eleventh tab and gives an invalid timeframe 4h', async () => {
    const { tabs, scope } = make(Array.from({ length: 9 }, (_, i) => tab(`x${i}`, 'EURUSD', i)))
    await tabs.loadTabs()
    expect((await tabs.addTab('XAUUSD', 'nonsense'))?.tf).toBe('4h')
    expect(tabs.tabs.value.at(-1)?.sort_order).toBe(9)
    expect(tabs.canAdd.value).toBe(false)
    expect(await tabs.addTab('BTCUSD')).toBeNull()
    scope.stop()
  })

  it('closing the active tab activates its left neighbour, the first its right one; the last tab stays', async () => {
    const { tabs, focus, scope } = make([tab('a', 'EURUSD', 0), tab('b', 'XAUUSD', 1), tab('c', 'BTCUSD', 2)], 'b')
    await tabs.loadTabs()
    expect(focus.currentSymbol.value).toBe('XAUUSD')
    expect(await tabs.removeTab('b')).toBe('a')
    expect(focus.currentSymbol.value).toBe('EURUSD')
    expect(await tabs.removeTab('a')).toBe('c')
    expect(await tabs.removeTab('c')).toBeNull()
    expect(tabs.tabs.value.map((t) => t.id)).toEqual(['c'])
    scope.stop()
  })

  it('writes the timeframe 800 ms after its last change and flushes it before a switch', async () => {
    const { tabs, b, scope } = make([tab('a'), tab('b', 'XAUUSD', 1)], 'a')
    await tabs.loadTabs()
    tabs.updateActiveTabTf('5m')
    tabs.updateActiveTabTf('15m')
    await vi.advanceTimersByTimeAsync(799)
    expect(b.updateTab).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(b.updateTab).toHaveBeenCalledWith('u1', 'a', expect.objectContaining({ tf: '15m' }))
    tabs.updateActiveTabTf('1d')
    await tabs.switchTab('b')
    expect(b.updateTab).toHaveBeenLastCalledWith('u1', 'a', expect.objectContaining({ tf: '1d' }))
    expect(tabs.activeTab.value?.id).toBe('b')
    scope.stop()
  })

  it('shows the focused cell of a stored workspace, and the live current symbol for the active tab', async () => {
    expect(tabSymbol({ ...tab('a'), workspace_state: { slots: ['EURUSD', 'US500'], focusedChartIndex: 1 } })).toBe('US500')
    expect(tabSymbol({ ...tab('a', 'GBPUSD'), workspace_state: { slots: [''], focusedChartIndex: 0 } })).toBe('GBPUSD')
    const { tabs, focus, scope } = make([tab('a')], 'a')
    await tabs.loadTabs()
    focus.openInstrument('gold/usd')
    expect(tabs.symbolOf(tabs.tabs.value[0]!)).toBe('GOLDUSD')
    scope.stop()
  })
})
