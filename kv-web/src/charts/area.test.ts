import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, shallowRef } from 'vue'
import { useChartsArea, type ChartGridPreferences } from './area'

type Tab = { id: string; symbol: string; workspace_state: unknown }

// A terminal with instrument tabs held in memory the way the tab service holds them.
function terminal(tabs: Tab[], last: { layout: string | null; slots: string[] } = { layout: null, slots: [] }) {
  let active: Tab | null = null
  let applying = false
  const activated = new Set<(t: Tab) => void>()
  const leaving = new Set<() => void>()
  const writes: { tabId: string; state: unknown }[] = []
  const prefs = { layout: last.layout, slots: last.slots }
  const gridPreferences: ChartGridPreferences = {
    layout: () => prefs.layout,
    slots: () => prefs.slots,
    save: vi.fn((layout, slots) => Object.assign(prefs, { layout, slots: [...slots] })),
  }
  const currentSymbol = shallowRef('EURUSD')
  const empty = async () => ({ data: [], error: null })
  const area = effectScope().run(() =>
    useChartsArea({
      market: {
        instrumentIdForSymbol: () => null,
        instrumentInfo: () => null,
        firstSymbol: () => 'EURUSD',
        watchlistSymbols: () => [],
        quote: () => null,
        sessionOf: async () => ({ session: '24x7', timezone: 'Etc/UTC' }),
        findInstrument: async () => null,
        currentSymbol,
        setCurrentSymbol: (s) => void (currentSymbol.value = s),
        onOpenInstrument: () => () => {},
        activeTab: () => active,
        onTabActivated: (l) => (activated.add(l), () => void activated.delete(l)),
        onBeforeTabSwitch: (l) => (leaving.add(l), () => void leaving.delete(l)),
        saveWorkspace: (tabId, state) => {
          if (applying) return
          writes.push({ tabId, state })
          const t = tabs.find((x) => x.id === tabId)
          if (t) t.workspace_state = state
        },
        noteWorkspace: (tabId, state) => {
          const t = tabs.find((x) => x.id === tabId)
          if (t && !applying) t.workspace_state = state
        },
        updateActiveTabTf: () => {},
        isApplyingTab: () => applying,
      },
      stream: { sendMessage: () => {}, status: shallowRef('connected'), onCandle: () => () => {}, onAlertTriggered: () => () => {} },
      trading: { positions: shallowRef([]), modifySlTp: async () => ({ ok: true, message: null }), reload: async () => {}, openPositionEditor: () => {}, placeMarket: () => {} },
      fetchCandles: async () => [],
      engine: vi.fn(async () => ({ ok: true, status: 200, data: null })) as never,
      persistenceBackend: { readChartStates: empty as never, readDrawings: empty as never },
      alertsBackend: { readActive: empty as never, readHistory: empty as never },
      canWrite: () => false,
      activeSubAccountId: () => null,
      quickTradeOn: () => false,
      gridPreferences,
      toast: () => {},
      t: (k) => k,
      viewport: () => ({ width: 1440, height: 900 }),
    }),
  )!
  // The tab service's switch: the tab being left first, then the new one applied.
  function switchTo(id: string) {
    for (const l of leaving) l()
    active = tabs.find((t) => t.id === id)!
    applying = true
    try {
      for (const l of activated) l(active)
    } finally {
      applying = false
    }
  }
  return { area, switchTo, writes, tabs, gridPreferences, prefs }
}

const settle = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('chart grid per tab', () => {
  it("builds the first tab without a stored grid from the user's last layout and symbols, and stores it", async () => {
    const t = terminal([{ id: 'A', symbol: 'XAUUSD', workspace_state: null }], { layout: '1x2', slots: ['GBPUSD', 'USDJPY'] })
    t.switchTo('A')
    await settle()
    expect(t.area.grid.value.layout).toBe('1x2')
    expect(t.area.grid.value.slots).toEqual(['XAUUSD', 'USDJPY'])
    expect(t.writes).toEqual([{ tabId: 'A', state: expect.objectContaining({ layout: '1x2', slots: ['XAUUSD', 'USDJPY'] }) }])
  })

  it('writes every grid change to the last layout and symbols', async () => {
    const t = terminal([{ id: 'A', symbol: 'EURUSD', workspace_state: null }])
    t.switchTo('A')
    await settle()
    t.area.chooseLayout('2x2')
    expect(t.prefs.layout).toBe('2x2')
    expect(t.prefs.slots).toHaveLength(4)
  })

  it('a tab without a stored grid takes the grid on screen instead of falling back to one cell', async () => {
    const t = terminal([
      { id: 'A', symbol: 'EURUSD', workspace_state: null },
      { id: 'B', symbol: 'BTCUSD', workspace_state: null },
    ])
    t.switchTo('A')
    await settle()
    t.area.chooseLayout('1x2')
    t.switchTo('B')
    await settle()
    expect(t.area.grid.value.layout).toBe('1x2')
    expect(t.area.grid.value.slots[t.area.grid.value.focused]).toBe('BTCUSD')
    expect(t.writes.at(-1)).toEqual({ tabId: 'B', state: expect.objectContaining({ layout: '1x2' }) })
  })

  it("a change is on the tab at once (a new tab copies the live grid) and a switch writes the left tab's last change first", async () => {
    const t = terminal([
      { id: 'A', symbol: 'EURUSD', workspace_state: { version: 1, layout: '1x1', slots: ['EURUSD'] } },
      { id: 'B', symbol: 'GBPUSD', workspace_state: { version: 1, layout: '1x1', slots: ['GBPUSD'] } },
    ])
    t.switchTo('A')
    await settle()
    t.writes.length = 0
    t.area.chooseLayout('2x1')
    expect((t.tabs[0]!.workspace_state as { layout: string }).layout).toBe('2x1')
    expect(t.writes).toEqual([])
    await vi.advanceTimersByTimeAsync(500)
    t.switchTo('B')
    expect(t.writes).toEqual([{ tabId: 'A', state: expect.objectContaining({ layout: '2x1' }) }])
    await vi.advanceTimersByTimeAsync(2000)
    // Nothing more is written for either tab: B was only applied.
    expect(t.writes).toHaveLength(1)
    expect(t.area.grid.value.slots).toEqual(['GBPUSD'])
  })
})
