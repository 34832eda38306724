// The trading area's services, created once per terminal over the backend
// client, the accounts, the market area and the preferences, and provided to
// the ticket and the bottom panel's tabs. Positions load at start; the ticket,
// the edit forms, the row actions and the history arrive with the first panel
// (or caller) that needs them.
import { getCurrentScope, onScopeDispose, provide, watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import { engineRequest } from '../platform/engine'
import type { Translate } from '../lib/engineErrors'
import { toFinite } from '../lib/format'
import { useToasts } from '../session/toasts'
import type { Navigation } from '../session/navigation'
import type { Accounts } from '../accounts/accounts'
import type { PreferenceStore } from '../settings/preferences'
import type { MarketArea } from '../market/area'
import {
  catalogueRows, displaySymbol, instrumentIdForSymbol, instrumentMetaById, instrumentRowById, isMarketClosed,
} from '../market/catalogue'
import type { TradingClient } from '../trading/operations'
import { PositionsKey, usePositions, ORDER_COLUMNS, POSITION_COLUMNS, type PendingOrder, type PositionRecord } from '../trading/positions'
import type { HistoryRecord, LedgerMovement } from '../trading/history/rows'
import { HistoryKey } from '../trading/history/key'
import { TableColumnsKey } from '../trading/columns/key'
import { TicketKey } from '../trading/ticket/key'
import type { TicketInstrument } from '../trading/ticket'
import { DEFAULT_PARAMS, type InstrumentParams } from '../trading/ticket/params'
import { EditFormsKey } from '../trading/edit/key'
import { RowActionsKey } from '../trading/actions/key'
import { TradingMarketKey, type TradingMarket } from '../trading/market'
import { AccountSummaryKey, SummaryFreshnessKey } from '../trading/summary'
import { lazyService, type LazyServices } from './lazyService'
import type { FirstBars } from './firstBars'
import { loadLateTexts } from '../i18n'

export interface TradingAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  preferences: PreferenceStore
  navigation: Navigation
  t: Translate
  lazy: LazyServices
  /** Desktop notifications start once the first chart has its bars (they are for a window out of view). */
  firstBars?: Pick<FirstBars, 'after'>
}

function paramsOf(instrumentId: string): InstrumentParams {
  const m = instrumentMetaById(instrumentId)
  if (!instrumentRowById(instrumentId)) return DEFAULT_PARAMS
  return {
    digits: m.digits,
    tickSize: m.tick_size,
    minLot: m.min_lot,
    lotStep: m.lot_step,
    maxLot: m.max_lot,
    stopsLevel: m.stops_level,
    tradingEnabled: m.is_trading_enabled,
  }
}

function tradingMarket(market: MarketArea): TradingMarket {
  const quote = (id: string) => market.quotes.getCell(id).value
  return {
    instrumentBySymbol(symbol): TicketInstrument | null {
      const id = instrumentIdForSymbol(symbol)
      const row = id ? instrumentRowById(id) : null
      if (!id || !row) return null
      return {
        id,
        symbol: String(row.symbol ?? symbol),
        params: paramsOf(id),
        contractSize: toFinite(row.contract_size),
        marginRate: toFinite(row.margin_rate_initial),
        calculationType: row.calculation_type ?? null,
        marginCurrency: row.margin_currency ?? null,
        profitCurrency: row.profit_currency ?? null,
      }
    },
    quote,
    quoteTime: (id) => market.quotes.getTimeCell(id).value,
    isMarketClosed: (id) => isMarketClosed(id),
    midOf(key) {
      const id = instrumentIdForSymbol(key)
      const q = id ? quote(id) : null
      return q && q.bid !== null && q.ask !== null && q.bid > 0 && q.ask > 0 ? (q.bid + q.ask) / 2 : null
    },
    streamStatus: market.stream.wsStatus,
    paramsOf,
    digitsOf: (id) => instrumentMetaById(id).digits,
    displaySymbol: (symbol) => displaySymbol(symbol),
    symbols: () => catalogueRows().map((r) => String(r.symbol ?? '')).filter(Boolean),
  }
}

export function provideTrading(inputs: TradingAreaInputs) {
  const { backend, accounts, navigation, t, lazy } = inputs
  const toast = (input: Parameters<ReturnType<typeof useToasts>['push']>[0]) => useToasts().push(input)
  const market = tradingMarket(inputs.market)
  // The engine client for orders and positions arrives with the first service that sends one.
  let clientLoad: Promise<TradingClient> | null = null
  const tradingClient = () =>
    (clientLoad ??= import('../trading/operations').then(({ createTradingClient }) => createTradingClient({ engine: engineRequest, t })))

  lazy.provide(TableColumnsKey, lazyService(async () => (await import('../trading/columns')).useTableColumns))
  const history = lazy.provide(HistoryKey, lazyService(async () => {
    const { useHistory, HISTORY_COLUMNS, CLOSED_TRADE_COLUMNS } = await import('../trading/history')
    return () => useHistory({
      activeSubAccountId: accounts.activeSubAccountId,
      digitsOf: market.digitsOf,
      tabShowing: () => navigation.bottomShown.value && navigation.bottomTab.value === 'history',
      masterId: () => accounts.master.value?.id ?? null,
      source: {
        readHistory: (sub) =>
          backend.from('positions').select(HISTORY_COLUMNS).eq('sub_account_id', sub)
            .or('and(status.eq.closed,closed_at.not.is.null,close_price.not.is.null),and(pnl_closed.not.is.null,pnl_closed.neq.0)')
            .order('closed_at', { ascending: false, nullsFirst: false }).limit(500).returns<HistoryRecord[]>(),
        readCommissions: (sub) =>
          backend.from('v_position_commission').select('position_id, commission_total').eq('sub_account_id', sub)
            .returns<{ position_id: string; commission_total: unknown }[]>(),
        historyTotals: (sub) => backend.rpc('get_sub_account_history_totals_closed', { p_sub_account_id: sub, p_from: null, p_to: null }),
        readClosedTrades: (subs, from, to) => {
          let q = backend.from('positions').select(CLOSED_TRADE_COLUMNS).eq('status', 'closed').in('sub_account_id', [...subs])
            .not('closed_at', 'is', null).not('close_price', 'is', null)
          if (from) q = q.gte('closed_at', `${from}T00:00:00`)
          if (to) q = q.lte('closed_at', `${to}T23:59:59`)
          return q.order('closed_at', { ascending: false }).limit(500).returns<HistoryRecord[]>()
        },
        readLedger: (master, subs, from, to) => {
          let q = backend.from('account_ledger').select('type, amount, created_at, sub_account_id').eq('master_account_id', master).in('sub_account_id', [...subs])
          if (from) q = q.gte('created_at', `${from}T00:00:00`)
          if (to) q = q.lte('created_at', `${to}T23:59:59`)
          return q.order('created_at', { ascending: false }).limit(2000).returns<LedgerMovement[]>()
        },
      },
    })
  }))
  // Until the history exists there is no list to refresh: it loads when first shown.
  const historyChanged = () => history.current?.positionLost()

  const positions = usePositions({
    accounts,
    digitsOf: market.digitsOf,
    toast,
    t,
    events: inputs.market.stream as unknown as Parameters<typeof usePositions>[0]['events'],
    onPositionLost: historyChanged,
    source: {
      readOpenPositions: (sub) =>
        backend.from('positions').select(POSITION_COLUMNS).eq('sub_account_id', sub).eq('status', 'open')
          .order('opened_at', { ascending: true }).returns<PositionRecord[]>(),
      readPendingOrders: (sub) =>
        backend.from('orders').select(ORDER_COLUMNS).eq('sub_account_id', sub).eq('status', 'pending')
          .order('placed_at', { ascending: true }).returns<PendingOrder[]>(),
    },
  })

  const ticket = lazy.provide(TicketKey, lazyService(async () => {
    const [{ useTicket }, client] = await Promise.all([import('../trading/ticket'), tradingClient()])
    return () => {
      const created = useTicket({
        client,
        market,
        account: accounts,
        preferences: inputs.preferences as never,
        liquidating: positions.liquidating,
        reloadPositions: positions.loadOpenPositions,
        reloadOrders: positions.loadPendingOrders,
        showPlacedPosition: positions.showAnswered,
        hasSession: async () => !!(await backend.auth.getSession()).data.session,
        toast,
        t,
      })
      // The ticket follows the focused chart's symbol and the default volume setting.
      watch(inputs.market.focus.currentSymbol, (s) => created.setSymbol(s), { immediate: true })
      watch(() => inputs.preferences.values.value.defaultVolumePreset, () => created.applyDefaultVolume())
      return created
    }
  }))

  const showTicket = () => {
    if (navigation.left.value !== 'tradingForm') navigation.toggleLeft('tradingForm')
  }
  const edit = lazy.provide(EditFormsKey, lazyService(async () => {
    const [{ useEditForms }, { symbol: currentSymbol }, client] = await Promise.all([import('../trading/edit'), ticket.load(), tradingClient()])
    return () => useEditForms({
      client,
      positions: positions.positions,
      orders: positions.orders,
      paramsOf,
      quoteOf: (id) => {
        const q = market.quote(id)
        return q && q.bid !== null && q.ask !== null ? { bid: q.bid, ask: q.ask } : null
      },
      isMarketClosed,
      currentSymbol,
      reloadPositions: positions.loadOpenPositions,
      reloadOrders: positions.loadPendingOrders,
      reloadSummary: () => accounts.loadSummary(),
      historyChanged,
      showTicket,
      toast,
      t,
    })
  }))

  const actions = lazy.provide(RowActionsKey, lazyService(async () => {
    const [{ useRowActions }, client] = await Promise.all([import('../trading/actions'), tradingClient()])
    return () => useRowActions({
      client,
      engine: engineRequest,
      activeSubAccountId: accounts.activeSubAccountId,
      summary: accounts.summary,
      digitsOf: market.digitsOf,
      reloadPositions: positions.loadOpenPositions,
      reloadOrders: positions.loadPendingOrders,
      reloadSummary: () => accounts.loadSummary(),
      historyChanged,
      toast,
      t,
    })
  }))

  // The ticket's symbol, positions and orders need live prices.
  inputs.market.stream.addSymbolSource(() => [
    ...(ticket.current ? [ticket.current.symbol.value] : []),
    ...positions.positions.value.map((p) => p.symbol),
    ...positions.orders.value.map((o) => o.symbol),
  ])
  accounts.onActiveChange(() => Promise.all([positions.switchAccount(), history.current?.switchAccount()]))

  provide(TradingMarketKey, market)
  provide(PositionsKey, positions)
  // The notifier and its texts are fetched after the first bars: they serve a window
  // the user is not looking at, and they would otherwise sit in the entry's download.
  // Started inside this scope, so the terminal's close stops it like the rest.
  const scope = getCurrentScope()
  let closed = false
  onScopeDispose(() => (closed = true))
  const toasts = useToasts().toasts
  const startNotifier = () =>
    void Promise.all([import('../settings/desktopNotifications/start'), loadLateTexts()]).then(([{ startDesktopNotifications }]) => {
      if (closed) return
      const start = () => startDesktopNotifications({ backend, events: inputs.market.stream, accounts, positions, toasts, preferences: inputs.preferences, navigation, t, symbolOf: (id) => displaySymbol(String(instrumentRowById(id)?.symbol ?? '')) })
      if (scope) scope.run(start)
      else start()
    })
  if (inputs.firstBars) inputs.firstBars.after(startNotifier)
  else startNotifier()
  provide(AccountSummaryKey, accounts.summary)
  provide(SummaryFreshnessKey, accounts.summaryFreshness)
  return { ticket, positions, history, edit, actions }
}
