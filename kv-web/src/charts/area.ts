// The charts area of one terminal: the grid of chart cells with its workspace
// per instrument tab, chart-state and drawings persistence, the price alerts,
// and what every chart cell needs from the rest of the terminal.
import { computed, inject, onScopeDispose, shallowRef, watch, type InjectionKey, type Ref } from 'vue'
import type { ServiceRequest } from '../platform/engine'
import { type Alerts, type AlertsBackend, useAlerts } from './alerts'
import type { CandleFetcher, InstrumentInfo } from './datafeed'
import type { CellFeeds } from './datafeed/cellFeeds'
import { type CapTier, type LayoutCode, type Timeframe, baseTimeframeOf, capTier, cellCount } from './grid/layouts'
import { type CellKeys, NO_CELL_KEYS, renewCellKeys } from './grid/cellKeys'
import {
  DEFAULT_GRID, type GridState, applyTier, chooseLayout, closeCell, gridForNewTab, readWorkspace, reorderCells, setSlot, setTimeframe,
  toWorkspace,
} from './grid/workspace'
import {
  type ChartPersistence, type PersistenceBackend, chartStateWrites, drawingsDelta, type DrawingsState, useChartPersistence,
} from './persistence'
import { type AlertLineInput, type PositionLineInput, levelToast } from './tradeLines/rules'

export interface ChartsMarket {
  instrumentIdForSymbol(symbol: string): string | null
  instrumentInfo(id: string): (InstrumentInfo & { tickSize: number | null; stopsLevel: number | null }) | null
  firstSymbol(): string | null
  watchlistSymbols(): readonly string[]
  quote(id: string): { bid: number | null; ask: number | null } | null
  sessionOf(id: string): Promise<{ session: string; timezone: string }>
  findInstrument(symbol: string): Promise<InstrumentInfo | null>
  currentSymbol: Ref<string>
  setCurrentSymbol(symbol: string): void
  onOpenInstrument(listener: (symbol: string) => void): () => void
  /** The active tab and its workspace; the listener runs on every activation. */
  activeTab(): { id: string; symbol: string; workspace_state: unknown } | null
  onTabActivated(listener: (tab: { id: string; symbol: string; workspace_state: unknown }) => void): () => void
  saveWorkspace(tabId: string, state: unknown): void
  /** Puts the grid's state on the tab in memory at once (a new tab copies it from there); the write follows later. */
  noteWorkspace?(tabId: string, state: unknown): void
  /** Runs before another tab becomes active, while the old one still is. */
  onBeforeTabSwitch?(listener: () => void): () => void
  updateActiveTabTf(tf: string): void
  isApplyingTab(): boolean
}

/** The user's last grid (chart_layout, chart_slots): the grid of a tab that has none stored yet. */
export interface ChartGridPreferences {
  layout(): string | null
  slots(): readonly string[]
  save(layout: LayoutCode, slots: readonly string[]): void
}

export interface ChartsStream {
  sendMessage(message: Record<string, unknown>): void
  status: Ref<string>
  onCandle(handler: (kind: 'closed' | 'update', c: { instrument_id: string; timeframe: string; candle: { ts_ms: number; o: number; h: number; l: number; c: number; v: number } }) => void): () => void
  onAlertTriggered(handler: (m: { price: number; direction: string }) => void): () => void
}

export interface ChartsTrading {
  positions: Ref<readonly { id: string; instrument_id: string | null; side: 'buy' | 'sell'; quantity_lots: unknown; avg_entry_price: unknown; stop_loss: unknown; take_profit: unknown; symbol: string }[]>
  modifySlTp(positionId: string, sl: number | null, tp: number | null): Promise<{ ok: boolean; message: string | null }>
  reload(): Promise<void>
  openPositionEditor(positionId: string): void
  /** A market order from a cell's order form. */
  placeMarket(symbol: string, side: 'buy' | 'sell'): void
}

export interface ChartsToast {
  kind: 'success' | 'error'
  /** 'order' toasts follow the order-notification switch; the rest are system toasts. */
  category?: 'order'
  tone?: 'neutral'
  title: string
  symbol?: string
  action?: string
  message?: string
  persistent?: boolean
}

export interface UseChartsAreaInputs {
  market: ChartsMarket
  stream: ChartsStream
  trading: ChartsTrading
  fetchCandles: CandleFetcher
  /** A cell's datafeed handed bars to the chart (the terminal waits for the first ones). */
  onBarsDelivered?: () => void
  engine: ServiceRequest
  persistenceBackend: PersistenceBackend
  alertsBackend: AlertsBackend
  canWrite: () => boolean
  activeSubAccountId: () => string | null
  quickTradeOn: () => boolean
  gridPreferences?: ChartGridPreferences
  toast(t: ChartsToast): void
  t(key: string, values?: Record<string, unknown>): string
  viewport?: () => { width: number; height: number }
}

const SAVE_DELAY_MS = 1000

export function useChartsArea(inputs: UseChartsAreaInputs) {
  const grid = shallowRef<GridState>(DEFAULT_GRID)
  const saved = shallowRef<GridState | null>(null)
  const tier = shallowRef<CapTier>('desktop')
  const cellKeys = shallowRef<CellKeys>(renewCellKeys(NO_CELL_KEYS, [], DEFAULT_GRID.chartStates))
  const persistence: ChartPersistence = useChartPersistence({ backend: inputs.persistenceBackend, engine: inputs.engine, canWrite: inputs.canWrite })
  let suspendSave = false
  let saveTimer: ReturnType<typeof setTimeout> | null = null

  const alerts: Alerts = useAlerts({
    backend: inputs.alertsBackend,
    engine: inputs.engine,
    activeSubAccountId: inputs.activeSubAccountId,
    instrument: (id) => {
      const i = inputs.market.instrumentInfo(id)
      return i ? { symbol: i.symbol, digits: i.digits ?? 5, tickSize: i.tickSize } : null
    },
    bid: (id) => inputs.market.quote(id)?.bid ?? null,
    currentInstrumentId: () => inputs.market.instrumentIdForSymbol(inputs.market.currentSymbol.value),
    currentSymbol: () => inputs.market.currentSymbol.value,
    toast: inputs.toast,
    t: (k) => inputs.t(k),
  })

  // ── workspace ──────────────────────────────────────────────────────────
  // A change is on the tab in memory at once and written a second after the
  // last one; a tab switch writes what is waiting for the tab being left first.
  let pending: { tabId: string; state: unknown } | null = null
  function scheduleSave(): void {
    if (suspendSave || inputs.market.isApplyingTab()) return
    const tab = inputs.market.activeTab()
    if (!tab) return
    const state = toWorkspace(grid.value)
    inputs.market.noteWorkspace?.(tab.id, state)
    inputs.gridPreferences?.save(grid.value.layout, grid.value.slots)
    pending = { tabId: tab.id, state }
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = setTimeout(flushSave, SAVE_DELAY_MS)
  }
  function flushSave(): void {
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = null
    const waiting = pending
    pending = null
    if (waiting) inputs.market.saveWorkspace(waiting.tabId, waiting.state)
  }

  function commit(next: GridState, save = true): void {
    if (next === grid.value) return
    const focusedBefore = grid.value.focused
    grid.value = next
    const symbol = next.slots[next.focused]
    if (symbol && (next.focused !== focusedBefore || symbol !== inputs.market.currentSymbol.value)) inputs.market.setCurrentSymbol(symbol)
    if (save) scheduleSave()
    void readDrawingsForCells()
  }

  let applied = false
  async function applyTab(tab: { id: string; symbol: string; workspace_state: unknown } | null): Promise<void> {
    if (!tab) return
    const stored = tab.workspace_state !== null && tab.workspace_state !== undefined && tab.workspace_state !== ''
    suspendSave = true
    try {
      // A tab without a stored grid takes the one on screen (the user's last grid at start) with its symbol in focus.
      let next = stored
        ? readWorkspace(tab.workspace_state, grid.value, inputs.quickTradeOn())
        : gridForNewTab(applied ? grid.value : null, tab.symbol || inputs.market.currentSymbol.value, {
          layout: inputs.gridPreferences?.layout() ?? null,
          slots: inputs.gridPreferences?.slots() ?? [],
        }, inputs.quickTradeOn())
      applied = true
      const t = applyTier(next, null, tier.value)
      next = t.grid
      saved.value = t.saved
      grid.value = next
      inputs.market.setCurrentSymbol(next.slots[next.focused] || tab.symbol)
    } finally {
      suspendSave = false
    }
    const states = await persistence.readChartStates(tab.id, cellCount(grid.value.layout))
    if (states && inputs.market.activeTab()?.id === tab.id) grid.value = { ...grid.value, chartStates: states }
    // Stored now, so that the tab opens on this grid next time.
    if (!stored && inputs.market.activeTab()?.id === tab.id) inputs.market.saveWorkspace(tab.id, toWorkspace(grid.value))
    await readDrawingsForCells()
  }

  const reloadListeners = new Set<(symbol: string, state: DrawingsState | null) => void>()
  async function readDrawingsForCells(): Promise<void> {
    const read = await persistence.readDrawings(grid.value.slots.filter(Boolean))
    for (const s of read) for (const l of reloadListeners) l(s, null)
  }

  const offTab = inputs.market.onTabActivated((tab) => void applyTab(tab))
  const offLeave = inputs.market.onBeforeTabSwitch?.(flushSave) ?? (() => {})
  const offOpen = inputs.market.onOpenInstrument((symbol) => commit(setSlot(grid.value, grid.value.focused, symbol)))

  // ── tiers ──────────────────────────────────────────────────────────────
  function updateTier(): void {
    const v = inputs.viewport?.() ?? { width: window.innerWidth, height: window.innerHeight }
    const next = capTier(v.width, v.height)
    if (next === tier.value) return
    tier.value = next
    const r = applyTier(grid.value, saved.value, next)
    saved.value = r.saved
    suspendSave = true
    try {
      commit(r.grid, false)
    } finally {
      suspendSave = false
    }
  }
  const onResize = () => updateTier()
  if (typeof window !== 'undefined') {
    window.addEventListener('resize', onResize)
    updateTier()
  }

  // ── grid operations ───────────────────────────────────────────────────
  /** Commits a change that closes, moves or drops cells; the stored states follow their cells. */
  function commitCells(next: GridState): void {
    const before = grid.value.chartStates
    commit(next)
    cellKeys.value = renewCellKeys(cellKeys.value, before, grid.value.chartStates)
    const tab = inputs.market.activeTab()
    // Only over states that were read: a failed read never overwrites stored work.
    if (!tab || persistence.generation.value <= 0) return
    for (const w of chartStateWrites(before, grid.value.chartStates)) void persistence.writeChartState(tab.id, w.index, w.content)
  }

  const operations = {
    focus(index: number): void {
      if (index === grid.value.focused || index < 0 || index >= grid.value.slots.length) return
      commit({ ...grid.value, focused: index })
    },
    chooseLayout(layout: LayoutCode): void {
      saved.value = null
      commitCells(chooseLayout(grid.value, layout, tier.value, inputs.market.firstSymbol()))
    },
    close(index: number): void {
      commitCells(closeCell(grid.value, index))
    },
    reorder(from: number, to: number): void {
      commitCells(reorderCells(grid.value, from, to))
    },
    pick(index: number, symbol: string): void {
      commit(setSlot(grid.value, index, symbol))
    },
    setTimeframe(index: number, tf: Timeframe): void {
      const next = setTimeframe(grid.value, index, tf)
      commit(next)
      if (index === next.focused) inputs.market.updateActiveTabTf(tf)
    },
    toggleForm(index: number): void {
      commit({ ...grid.value, formVisible: grid.value.formVisible.map((v, i) => (i === index ? !v : v)) })
    },
    moveForm(index: number, pos: { x: number; y: number } | null): void {
      commit({ ...grid.value, formPos: grid.value.formPos.map((p, i) => (i === index ? pos : p)) })
    },
    /** The quick-trade preference shows or hides every cell's form. */
    setAllForms(visible: boolean): void {
      commit({ ...grid.value, formVisible: grid.value.formVisible.map(() => visible) })
    },
  }

  // ── what cells need ────────────────────────────────────────────────────
  let lastCloses = new Map<string, number>()
  // The cells' datafeeds, first requests and the bars the page's charts hold load with the first chart.
  let feeds: CellFeeds | null = null
  let feedsLoading: Promise<CellFeeds> | null = null
  function loadFeeds(): Promise<CellFeeds> {
    feedsLoading ??= import('./datafeed/cellFeeds').then(({ createCellFeeds }) => (feeds = createCellFeeds({
      fetchCandles: inputs.fetchCandles,
      findInstrument: (s) => inputs.market.findInstrument(s),
      sessionOf,
      exchange: 'Korvane',
      onLastClose: (symbol, close) => (lastCloses.set(symbol, close), inputs.onBarsDelivered?.()),
    })))
    feedsLoading.catch(() => (feedsLoading = null))
    return feedsLoading
  }
  // Trading sessions change rarely: one request per instrument for the page, shared by every cell.
  const sessions = new Map<string, Promise<{ session: string; timezone: string }>>()
  function sessionOf(id: string): Promise<{ session: string; timezone: string }> {
    let s = sessions.get(id)
    if (!s) {
      s = inputs.market.sessionOf(id)
      sessions.set(id, s)
      s.catch(() => sessions.delete(id))
    }
    return s
  }
  /** What a cell about to show a symbol needs first, asked before the kit and the widget are ready. */
  function prefetch(symbol: string, tf: string): void {
    if (feeds) feeds.prefetch(symbol, tf)
    else void loadFeeds().then((f) => f.prefetch(symbol, tf), () => undefined)
    const id = inputs.market.instrumentIdForSymbol(symbol)
    if (id) void sessionOf(id).catch(() => undefined)
  }
  /** A cell's own datafeed; the cell waits for loadFeeds() first. */
  function newDatafeed() {
    if (!feeds) throw new Error('the chart datafeeds are not loaded yet')
    return feeds.newDatafeed()
  }

  function positionLines(instrumentId: string): PositionLineInput[] {
    const num = (v: unknown) => (v === null || v === undefined || v === '' ? null : Number.isFinite(Number(v)) ? Number(v) : null)
    const open = inputs.trading.positions.value.filter((p) => String(p.instrument_id ?? '') === instrumentId && num(p.avg_entry_price) !== null)
    // The quote is read only with a position to draw: a cell's line watcher then does not rerun on every tick.
    if (open.length === 0) return []
    const info = inputs.market.instrumentInfo(instrumentId)
    const q = inputs.market.quote(instrumentId)
    return open
      .map((p) => ({
        id: p.id,
        entry: num(p.avg_entry_price)!,
        sl: num(p.stop_loss),
        tp: num(p.take_profit),
        side: p.side,
        digits: info?.digits ?? 5,
        tickSize: info?.tickSize ?? null,
        stopsLevel: info?.stopsLevel ?? null,
        reference: (p.side === 'buy' ? q?.ask : q?.bid) ?? null,
        lots: p.quantity_lots === null || p.quantity_lots === undefined ? '' : String(p.quantity_lots),
      }))
  }

  function alertLines(instrumentId: string): AlertLineInput[] {
    return alerts.linesByInstrument.value.get(instrumentId) ?? []
  }

  async function commitLevel(positionId: string, role: 'sl' | 'tp', price: number): Promise<void> {
    const p = inputs.trading.positions.value.find((x) => x.id === positionId)
    if (!p) return
    const num = (v: unknown) => (v === null || v === undefined || v === '' ? null : Number(v))
    const sl = role === 'sl' ? price : num(p.stop_loss)
    const tp = role === 'tp' ? price : num(p.take_profit)
    const r = await inputs.trading.modifySlTp(positionId, sl, tp)
    await inputs.trading.reload()
    const digits = inputs.market.instrumentInfo(String(p.instrument_id ?? ''))?.digits ?? 5
    inputs.toast(levelToast({ symbol: p.symbol, side: p.side, lots: p.quantity_lots, role, price, digits }, r, (k) => inputs.t(k)))
  }

  function snapBack(message: string): void {
    inputs.toast({ kind: 'error', title: inputs.t('tr.toast.invalidLevel'), action: message })
  }

  // Chart state and drawings saves from cells.
  const lastReported = new Map<string, DrawingsState>()
  function cellSaved(index: number, createdGeneration: number, stateText: string, symbol: string, drawings: DrawingsState, cellKey: string): void {
    const generation = persistence.generation.value
    if (createdGeneration <= 0 || createdGeneration !== generation) return
    grid.value = { ...grid.value, chartStates: grid.value.chartStates.map((s, i) => (i === index ? stateText : s)) }
    const tab = inputs.market.activeTab()
    if (tab) void persistence.writeChartState(tab.id, index, stateText)
    const memo = `${cellKey}|${symbol}`
    const { kept, reported } = drawingsDelta(drawings, symbol, lastReported.get(memo) ?? null)
    lastReported.set(memo, kept)
    void persistence.saveDrawings(symbol, reported)
    for (const l of reloadListeners) l(symbol, reported)
  }

  // Live data: stream candles to cells, chart subscriptions on reconnect, fired alerts.
  const candleListeners = new Set<(kind: 'closed' | 'update', c: Parameters<Parameters<ChartsStream['onCandle']>[0]>[1]) => void>()
  const offCandle = inputs.stream.onCandle((kind, c) => {
    const symbol = feeds && inputs.market.instrumentInfo(c.instrument_id)?.symbol
    if (symbol) feeds!.live(symbol, c.timeframe, c.candle)
    for (const l of candleListeners) l(kind, c)
  })
  const offTriggered = inputs.stream.onAlertTriggered((m) => void alerts.onTriggered(m))
  const resubscribers = new Set<() => void>()
  watch(inputs.stream.status, (s) => {
    // Candles sent while the stream was down are missing from every series the page kept.
    feeds?.clear()
    if (s === 'connected') for (const r of resubscribers) r()
  })
  watch(inputs.activeSubAccountId, () => void Promise.all([alerts.loadAlerts(), alerts.loadAlertHistory()]), { immediate: true })
  watch(inputs.quickTradeOn, (on) => operations.setAllForms(on))

  onScopeDispose(() => {
    feeds?.clear()
    offTab()
    offLeave()
    offOpen()
    offCandle()
    offTriggered()
    if (saveTimer) clearTimeout(saveTimer)
    if (typeof window !== 'undefined') window.removeEventListener('resize', onResize)
    reloadListeners.clear()
    candleListeners.clear()
    resubscribers.clear()
    lastCloses = new Map()
  })

  const cells = {
    loadFeeds,
    newDatafeed,
    prefetch,
    positionLines,
    alertLines,
    lastClose: (symbol: string) => lastCloses.get(symbol) ?? null,
    commitLevel,
    snapBack,
    moveAlert: (id: string, price: number) => alerts.moveAlert(id, price),
    createAlertAt: (price: number, instrumentId: string) => alerts.createAlert(price, instrumentId),
    openNewAlert: (instrumentId: string | null, price: number | null) => alerts.openNewAlert(instrumentId, price),
    openEditAlert: (alertId: string) => alerts.openEditAlert(alertId),
    openPositionEditor: (id: string) => inputs.trading.openPositionEditor(id),
    drawingsOf: (symbol: string) => persistence.drawingsOf(symbol),
    cellSaved,
    sendMessage: inputs.stream.sendMessage,
    baseTimeframeOf,
    instrumentIdForSymbol: (s: string) => inputs.market.instrumentIdForSymbol(s),
    instrumentInfo: (id: string) => inputs.market.instrumentInfo(id),
    quote: (id: string) => inputs.market.quote(id),
    watchlistSymbols: () => inputs.market.watchlistSymbols(),
    placeMarket: inputs.trading.placeMarket,
    onCandle(l: (kind: 'closed' | 'update', c: { instrument_id: string; timeframe: string; candle: { ts_ms: number; o: number; h: number; l: number; c: number; v: number } }) => void) {
      candleListeners.add(l)
      return () => void candleListeners.delete(l)
    },
    onDrawingsReload(l: (symbol: string, state: DrawingsState | null) => void) {
      reloadListeners.add(l)
      return () => void reloadListeners.delete(l)
    },
    onConnected(l: () => void) {
      resubscribers.add(l)
      return () => void resubscribers.delete(l)
    },
  }

  return {
    grid: computed(() => grid.value),
    /** The key of each cell's widget: it changes when another cell's saved state comes to that index. */
    cellKey: (index: number): string => `cell-${cellKeys.value.keys[index] ?? `i${index}`}`,
    tier: computed(() => tier.value),
    generation: persistence.generation,
    alerts,
    cells,
    ...operations,
    applyTab,
  }
}

export type ChartsArea = ReturnType<typeof useChartsArea>
export const ChartsAreaKey: InjectionKey<ChartsArea> = Symbol('charts')

export function injectCharts(): ChartsArea {
  const c = inject(ChartsAreaKey, null)
  if (!c) throw new Error('the charts area is not provided')
  return c
}
