// A chart cell gives back everything it took: area listeners, stream chart
// subscriptions, kit subscriptions and widgets, trade lines, timers, observers
// and page listeners, through mounts, a widget recreation and unmounts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { shallowRef } from 'vue'
import { createI18n } from 'vue-i18n'
import { ChartsAreaKey } from '../area'
import ChartCell from './ChartCell.vue'

const held = { kitSubscriptions: 0, intervalSubscriptions: 0, widgets: 0, lines: 0, observers: 0 }
/** Every trade line drawn: its price and the handler the cell gave for a drop. */
const drawn: { price: number; drop: ((p: number) => void) | null }[] = []

function fakeChart() {
  const line: Record<string, unknown> = {}
  for (const m of ['setPrice', 'setText', 'setLineColor', 'setLineStyle', 'setLineWidth', 'setEditable', 'setCursor', 'onMoving', 'onMove', 'onDoubleClick']) line[m] = () => line
  return {
    symbol: () => 'EURUSD',
    resolution: () => '1',
    setSymbol: (_s: string, _r: string, done?: () => void) => done?.(),
    setResolution: (_r: string, done?: () => void) => done?.(),
    onIntervalChanged: () => ({ subscribe: () => void held.intervalSubscriptions++, unsubscribe: () => void held.intervalSubscriptions-- }),
    createTradeLine: () => {
      held.lines++
      let removed = false
      const entry: (typeof drawn)[number] = { price: NaN, drop: null }
      drawn.push(entry)
      const l = { ...line, remove: () => void (removed ? 0 : ((removed = true), held.lines--)) } as Record<string, unknown>
      l.setPrice = (p: number) => ((entry.price = p), l)
      l.onMove = (f: (p: number) => void) => ((entry.drop = f), l)
      for (const m of ['setText', 'setLineColor', 'setLineStyle', 'setLineWidth', 'setEditable', 'setCursor', 'onMoving', 'onDoubleClick']) l[m] = () => l
      return l
    },
    getLineToolsState: () => ({ sources: new Map(), groups: new Map() }),
    reloadLineToolsFromServer: async () => {},
    removeEntity: () => {},
    resetData: () => {},
    mainPaneHeight: () => 300,
    priceAt: () => 1.1,
  }
}

class FakeWidget {
  private removed = false
  private readonly chart = fakeChart()
  constructor() {
    held.widgets++
  }
  activeChart() {
    return this.chart
  }
  onChartReady(cb: () => void) {
    queueMicrotask(cb)
  }
  headerReady() {
    return Promise.resolve()
  }
  createButton() {
    return document.createElement('button')
  }
  createDropdown() {
    return Promise.resolve({ applyOptions: () => {} })
  }
  headerElement() {
    return document.createElement('div')
  }
  subscribe() {
    held.kitSubscriptions++
  }
  unsubscribe() {
    held.kitSubscriptions--
  }
  save(cb: (s: object) => void) {
    cb({})
  }
  changeTheme() {
    return Promise.resolve()
  }
  applyOverrides() {}
  remove() {
    if (!this.removed) held.widgets--
    this.removed = true
  }
}

vi.mock('../cell/kitLoader', () => ({ loadKit: async () => ({ ChartWidget: FakeWidget }) }))

function fakeArea() {
  const listeners = new Set<unknown>()
  const chartSubscriptions = new Map<string, number>()
  const listen = (l: unknown) => (listeners.add(l), () => void listeners.delete(l))
  const generation = shallowRef(1)
  const area = {
    generation,
    focus: () => {},
    toggleForm: () => {},
    close: () => {},
    pick: () => {},
    reorder: () => {},
    setTimeframe: () => {},
    cells: {
      loadFeeds: async () => ({}),
      newDatafeed: () => ({}),
      prefetch: () => {},
      // One position and one alert: three lines per drawing.
      positionLines: () => [{ id: 'p1', entry: 1.1, sl: 1.09, tp: null, side: 'buy', digits: 5, tickSize: 0.00001, stopsLevel: 0, reference: 1.1, lots: '0.1' }],
      alertLines: () => [{ alertId: 'a1', price: 1.12, digits: 5, tickSize: 0.00001 }],
      lastClose: () => 1.1,
      commitLevel: async () => {},
      snapBack: () => {},
      moveAlert: async () => false,
      createAlertAt: () => {},
      openNewAlert: () => true,
      openEditAlert: () => true,
      openPositionEditor: () => {},
      drawingsOf: () => null,
      cellSaved: () => {},
      sendMessage: (m: { type: string; instrument_id: string }) => {
        const n = chartSubscriptions.get(m.instrument_id) ?? 0
        chartSubscriptions.set(m.instrument_id, m.type === 'setChartSubscription' ? 1 : Math.max(0, n - 1))
      },
      baseTimeframeOf: () => '1m',
      instrumentIdForSymbol: (s: string) => `id-${s}`,
      instrumentInfo: () => null,
      quote: () => null,
      watchlistSymbols: () => ['EURUSD'],
      placeMarket: () => {},
      onCandle: listen,
      onDrawingsReload: listen,
      onConnected: listen,
    },
  }
  return { area, listeners, chartSubscriptions, generation }
}

function pageListeners() {
  const count = new Map<string, number>()
  for (const target of [window, document]) {
    const add = target.addEventListener.bind(target)
    const remove = target.removeEventListener.bind(target)
    vi.spyOn(target, 'addEventListener').mockImplementation((type: string, l: never, o?: never) => {
      count.set(type, (count.get(type) ?? 0) + 1)
      add(type, l, o)
    })
    vi.spyOn(target, 'removeEventListener').mockImplementation((type: string, l: never, o?: never) => {
      count.set(type, (count.get(type) ?? 0) - 1)
      remove(type, l, o)
    })
  }
  return () => [...count.values()].reduce((a, b) => a + b, 0)
}

class CountedObserver {
  constructor() {
    held.observers++
  }
  observe() {}
  disconnect() {
    held.observers--
  }
}

describe('chart cell lifecycle', () => {
  beforeEach(() => {
    drawn.length = 0
    Object.assign(held, { kitSubscriptions: 0, intervalSubscriptions: 0, widgets: 0, lines: 0, observers: 0 })
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] })
    vi.stubGlobal('IntersectionObserver', CountedObserver)
    vi.stubGlobal('MutationObserver', CountedObserver)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it('releases everything it took, including a widget recreated by a newer chart-state read', async () => {
    // Vue's renderer starts a timer of its own the first time it is made.
    mount({ render: () => null }).unmount()
    const timersBefore = vi.getTimerCount()
    const openPageListeners = pageListeners()
    const { area, listeners, chartSubscriptions, generation } = fakeArea()
    const i18n = createI18n({ legacy: false, locale: 'en', missingWarn: false, fallbackWarn: false })
    const cells = [0, 1, 2].map((index) =>
      mount(ChartCell, {
        props: { index, symbol: ['EURUSD', 'GBPUSD', 'EURUSD'][index]!, tf: '1m', focused: index === 0, multi: true, formVisible: false, chartState: null },
        global: { plugins: [i18n], provide: { [ChartsAreaKey as symbol]: area } },
        attachTo: document.body,
      }),
    )
    await flushPromises()
    expect(held.widgets).toBe(3)
    expect(held.lines).toBe(9)
    expect(held.kitSubscriptions).toBe(3)
    expect(listeners.size).toBe(9)

    generation.value = 2
    await flushPromises()
    expect(held.widgets).toBe(3)
    expect(held.kitSubscriptions).toBe(3)
    expect(held.intervalSubscriptions).toBe(3)

    await cells[1]!.setProps({ symbol: 'XAUUSD' })
    await flushPromises()
    expect(chartSubscriptions.get('id-GBPUSD')).toBe(0)

    for (const c of cells) c.unmount()
    await flushPromises()
    expect(held).toEqual({ kitSubscriptions: 0, intervalSubscriptions: 0, widgets: 0, lines: 0, observers: 0 })
    expect(listeners.size).toBe(0)
    expect([...chartSubscriptions.values()].every((n) => n === 0)).toBe(true)
    expect(vi.getTimerCount()).toBe(timersBefore)
    expect(openPageListeners()).toBe(0)
  })

  it('after a dropped stop loss or alert the lines are drawn again from the stored levels, even when nothing changed', async () => {
    const { area } = fakeArea()
    const i18n = createI18n({ legacy: false, locale: 'en', missingWarn: false, fallbackWarn: false })
    const cell = mount(ChartCell, {
      props: { index: 0, symbol: 'EURUSD', tf: '1m', focused: true, multi: false, formVisible: false, chartState: null },
      global: { plugins: [i18n], provide: { [ChartsAreaKey as symbol]: area } },
      attachTo: document.body,
    })
    await flushPromises()
    for (const [level, dropAt] of [[1.09, 1.08], [1.12, 1.13]] as const) {
      const line = drawn.filter((d) => d.price === level).pop()!
      const before = drawn.length
      line.drop!(dropAt)
      await flushPromises()
      expect(drawn.length - before).toBe(3)
      expect(drawn.slice(before).map((d) => d.price).sort()).toEqual([1.09, 1.1, 1.12])
    }
    cell.unmount()
  })

  it('a cell mounted before the catalogue arrived subscribes to its candles once the catalogue knows its symbol', async () => {
    const { area, chartSubscriptions } = fakeArea()
    const catalogue = shallowRef(new Map<string, string>())
    area.cells.instrumentIdForSymbol = (s: string) => catalogue.value.get(s) ?? (null as never)
    const i18n = createI18n({ legacy: false, locale: 'en', missingWarn: false, fallbackWarn: false })
    const cell = mount(ChartCell, {
      props: { index: 0, symbol: 'EURUSD', tf: '1m', focused: true, multi: false, formVisible: false, chartState: null },
      global: { plugins: [i18n], provide: { [ChartsAreaKey as symbol]: area } },
      attachTo: document.body,
    })
    await flushPromises()
    expect(chartSubscriptions.size).toBe(0)
    catalogue.value = new Map([['EURUSD', 'id-EURUSD']])
    await flushPromises()
    expect(chartSubscriptions.get('id-EURUSD')).toBe(1)
    cell.unmount()
  })
})
