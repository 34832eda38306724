// The charts area's services, created once per terminal over the market and
// trading areas, and provided to the chart grid, its cells and the alerts panel.
import { computed, provide, watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import { engineRequest, getHeaders } from '../platform/engine'
import { serviceSettings } from '../platform/config'
import { useToasts } from '../session/toasts'
import type { Accounts } from '../accounts/accounts'
import type { MarketArea } from '../market/area'
import type { PreferenceStore } from '../settings/preferences'
import {
  catalogueRows, instrumentById, instrumentIdForSymbol, instrumentMetaById, sessionTimeZone, tradingSessionString,
} from '../market/catalogue'
import { ChartsAreaKey, useChartsArea } from '../charts/area'
import { candlesOf } from '../charts/datafeed/bars'
import type { provideTrading } from './tradingArea'
import type { Translate } from '../lib/engineErrors'

export interface ChartsAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  preferences: PreferenceStore
  trading: ReturnType<typeof provideTrading>
  /** Told when a chart was handed bars to draw (the terminal waits for the first ones). */
  onBars?: () => void
  t: Translate
}

export function provideCharts(inputs: ChartsAreaInputs) {
  const { backend, market, trading } = inputs
  // The engine client arrives with the first stop-loss or take-profit dragged on a chart.
  const client = () => import('../trading/operations').then(({ createTradingClient }) => createTradingClient({ engine: engineRequest, t: inputs.t }))
  const positions = computed(() =>
    trading.positions.positions.value.map((p) => ({
      id: p.id,
      instrument_id: p.instrument_id,
      side: p.side,
      quantity_lots: p.volume,
      avg_entry_price: p.openPrice,
      stop_loss: p.stopLoss,
      take_profit: p.takeProfit,
      symbol: p.symbol,
    })),
  )
  const info = (id: string) => {
    const ref = instrumentById(id)
    if (!ref) return null
    const meta = instrumentMetaById(id)
    return { ...ref, tickSize: meta.tick_size, stopsLevel: meta.stops_level }
  }
  const charts = useChartsArea({
    market: {
      instrumentIdForSymbol: (s) => instrumentIdForSymbol(s),
      instrumentInfo: info,
      firstSymbol: () => String(catalogueRows()[0]?.symbol ?? '') || null,
      watchlistSymbols: () => market.watchlists.watchlistDisplayList.value.map((i) => i.symbol),
      quote: (id) => market.quotes.getCell(id).value,
      async sessionOf(id) {
        const rows = await market.catalogue.loadSessions(id)
        return { session: tradingSessionString(rows), timezone: sessionTimeZone(rows) }
      },
      async findInstrument(symbol) {
        const id = instrumentIdForSymbol(symbol)
        if (id) return instrumentById(id)
        const { data } = await backend.from('instruments').select('id, symbol, description, digits, asset_class').eq('symbol', symbol).limit(1)
        const row = (data as { id: unknown; symbol: string; description: string | null; digits: number | null; asset_class: string | null }[] | null)?.[0]
        return row ? { id: String(row.id), symbol: row.symbol, description: row.description, digits: row.digits, asset_class: row.asset_class } : null
      },
      currentSymbol: market.focus.currentSymbol as never,
      setCurrentSymbol: (s) => market.focus.setCurrentSymbol(s),
      onOpenInstrument: (l) => market.focus.onOpenInstrument(l),
      activeTab: () => market.tabs.activeTab.value,
      onTabActivated: (l) => market.tabs.onTabActivated(l),
      saveWorkspace: (id, state) => void market.tabs.saveWorkspaceState(id, state),
      noteWorkspace: (id, state) => market.tabs.noteWorkspaceState(id, state),
      onBeforeTabSwitch: (l) => market.tabs.onBeforeTabSwitch(l),
      updateActiveTabTf: (tf) => market.tabs.updateActiveTabTf(tf),
      isApplyingTab: () => market.tabs.isApplyingTab.value,
    },
    stream: {
      sendMessage: (m) => market.stream.sendMessage(m),
      status: market.stream.wsStatus as never,
      onCandle: (h) => {
        const a = market.stream.on('onCandleClosed', (c) => h('closed', c))
        const b = market.stream.on('onCandleUpdate', (c) => h('update', c))
        return () => (a(), b())
      },
      onAlertTriggered: (h) => market.stream.on('onPriceAlertTriggered', (m) => h(m)),
    },
    trading: {
      positions: positions as never,
      async modifySlTp(id, sl, tp) {
        const r = await (await client()).modifyPositionSlTp(id, sl, tp)
        return { ok: r.ok, message: r.ok ? null : r.message }
      },
      reload: async () => {
        await trading.positions.loadOpenPositions()
        await inputs.accounts.loadSummary()
      },
      openPositionEditor: (id) => {
        const row = trading.positions.positions.value.find((p) => p.id === id)
        if (row) void trading.edit.load().then((edit) => edit.openPosition(row))
      },
      placeMarket: () => {},
    },
    fetchCandles: async (symbol, tf, limit, before) => {
      const r = await engineRequest('/v1/market/candles', {
        authorized: false,
        query: { symbol, tf, limit: Math.max(1, Math.min(1000, Math.floor(limit))), before },
      })
      return r.ok ? candlesOf(r.data) : []
    },
    onBarsDelivered: () => inputs.onBars?.(),
    engine: engineRequest,
    persistenceBackend: {
      readChartStates: (tabId) => backend.from('user_chart_state').select('cell_index, content').eq('tab_id', tabId).eq('kind', 'layout').returns<{ cell_index: number; content: string | null }[]>(),
      readDrawings: (symbols) => backend.from('user_symbol_drawings').select('symbol, content').in('symbol', [...symbols]).returns<{ symbol: string; content: string | null }[]>(),
    },
    alertsBackend: {
      readActive: (sub) => backend.from('price_alerts').select('id, instrument_id, symbol, direction, price, created_at').eq('sub_account_id', sub).eq('is_active', true).order('created_at', { ascending: false }).returns<never[]>(),
      readHistory: (sub) => backend.from('price_alerts').select('id, instrument_id, symbol, direction, price, triggered_at').eq('sub_account_id', sub).eq('is_active', false).not('triggered_at', 'is', null).order('triggered_at', { ascending: false }).limit(100).returns<never[]>(),
    },
    canWrite: () => Boolean(serviceSettings.engineUrl) && tokenKnown,
    activeSubAccountId: () => inputs.accounts.activeSubAccountId.value,
    quickTradeOn: () => inputs.preferences.values.value.showMarketForm,
    gridPreferences: {
      layout: () => inputs.preferences.values.value.chartLayout,
      slots: () => inputs.preferences.values.value.chartSlots,
      save(layout, slots) {
        const prefs = inputs.preferences
        if (prefs.values.value.chartLayout !== layout) prefs.set('chartLayout', layout)
        if (prefs.values.value.chartSlots.join('\n') !== slots.join('\n')) prefs.set('chartSlots', [...slots])
      },
    },
    toast: (toast) => useToasts().push({ category: 'system', tone: 'neutral', ...toast }),
    t: (key, values) => inputs.t(key, values as never),
  })
  // Writes need a session token; it is checked as the headers are built.
  let tokenKnown = false
  void getHeaders().then((h) => (tokenKnown = Boolean(h.Authorization)))
  market.stream.addSymbolSource(() => charts.grid.value.slots)
  // The first active tab (after the start sequence loaded the tabs) fills the grid.
  watch(() => market.tabs.activeTab.value?.id ?? null, (id, previous) => {
    if (id && !previous) void charts.applyTab(market.tabs.activeTab.value)
  })
  provide(ChartsAreaKey, charts)
  return charts
}
