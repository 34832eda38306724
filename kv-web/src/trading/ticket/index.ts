// The order ticket in create mode: the order being prepared for the current
// symbol, validated for both sides on every change, its margin estimate and
// risk-based volume, and the submission of Buy and Sell (with the
// confirmation rules). One submission runs at a time.
import { computed, onScopeDispose, shallowRef, watch, type ComputedRef, type Ref } from 'vue'
import type { ToastInput } from '../../session/toasts'
import type { Translate } from '../../lib/engineErrors'
import { toFinite } from '../../lib/format'
import type { TradingClient } from '../operations'
import type { AnsweredPosition } from '../positions/rows'
import { DEFAULT_PARAMS, normaliseDigits, sanitisePrice, stepPrice, stepVolume, type InstrumentParams, type OrderType, type Side } from './numbers'
import { defaultVolume, estimateMargin, leverageCapExceeded, type MidOf } from './margin'
import { riskVolume, type RiskMode, type RiskVolume } from './riskVolume'
import { lotsText, reasonText, sideEnabled, validateNewOrder, type MarketState, type OrderDraft, type Reason, type StreamStatus } from './validation'

export * from './numbers'
export * from './validation'
export * from './margin'
export * from './riskVolume'

/** An instrument of the catalogue with what the ticket reads of it. */
export interface TicketInstrument {
  readonly id: string
  readonly symbol: string
  readonly params: InstrumentParams
  readonly contractSize: number | null
  readonly marginRate: number | null
  readonly calculationType: string | null
  readonly marginCurrency: string | null
  readonly profitCurrency: string | null
}

export interface LiveQuote {
  readonly bid: number | null
  readonly ask: number | null
}

export interface TicketMarket {
  instrumentBySymbol(symbol: string): TicketInstrument | null
  quote(instrumentId: string): LiveQuote | null
  quoteTime(instrumentId: string): string | null
  isMarketClosed(instrumentId: string): boolean
  midOf: MidOf
  readonly streamStatus: Readonly<Ref<StreamStatus>>
}

export interface TicketAccount {
  readonly activeSubAccountId: Readonly<Ref<string | null>>
  readonly activeSubAccount: Readonly<Ref<{ is_close_only?: unknown; leverage?: unknown; leverage_enforced?: unknown } | null>>
  readonly summary: Readonly<Ref<Readonly<Record<string, unknown>> | null>>
  loadSummary(): Promise<void>
}

export interface TicketPreferences {
  get(name: 'oneClickTrading' | 'orderConfirmation'): boolean
  get(name: 'defaultVolumePreset'): string
  get(name: 'defaultVolumeCustom'): number
}

export interface UseTicketInputs {
  client: TradingClient
  market: TicketMarket
  account: TicketAccount
  preferences: TicketPreferences
  liquidating: Readonly<Ref<boolean>>
  reloadPositions(): Promise<void>
  reloadOrders(): Promise<void>
  /** Shows the position an order's answer carried before the reload brings the list. */
  showPlacedPosition?(position: AnsweredPosition): void
  hasSession(): Promise<boolean>
  toast: (input: ToastInput) => unknown
  t: Translate
}

export interface UseTicketOptions {
  now?: () => number
  /** How often the staleness of the quote is looked at again. */
  clockMs?: number
}

export type PriceField = 'price' | 'stopLimitPrice' | 'stopLoss' | 'takeProfit'

interface LastOrder {
  readonly symbol: string
  readonly side: Side
  readonly lots: number
  readonly type: OrderType
}

/**
 * An order fixed when its button was pressed. Confirmation and sending read
 * only this, so a change of the ticket's fields while a confirmation is open
 * or while the session is being checked cannot change what is sent.
 */
export interface PreparedOrder {
  readonly side: Side
  readonly symbol: string
  readonly instrument: TicketInstrument
  readonly draft: OrderDraft
  readonly comment: string
  /** Who pressed it when not the ticket itself (a chart cell), so that one confirmation shows there. */
  readonly origin?: string
}

const NO_PRICES = Object.freeze({ price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null })

const mark = (name: string) => globalThis.performance?.mark?.(name)

export function useTicket(inputs: UseTicketInputs, options: UseTicketOptions = {}) {
  const { market, account, t } = inputs
  const now = options.now ?? Date.now

  const symbol = shallowRef('EURUSD')
  const side = shallowRef<Side>('sell')
  const type = shallowRef<OrderType>('market')
  const volume = shallowRef(defaultVolume(inputs.preferences.get('defaultVolumePreset'), inputs.preferences.get('defaultVolumeCustom')))
  const prices = shallowRef<Record<PriceField, number | null>>({ price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null })
  const comment = shallowRef('')
  const submitting = shallowRef(false)
  const submitError = shallowRef<string | null>(null)
  const pendingConfirm = shallowRef<PreparedOrder | null>(null)
  const riskOn = shallowRef(false)
  const riskMode = shallowRef<RiskMode>('money')
  const riskAmount = shallowRef<number | null>(null)
  const clock = shallowRef(now())
  let lastOrder: LastOrder | null = null

  const timer = setInterval(() => (clock.value = now()), options.clockMs ?? 1000)
  onScopeDispose(() => clearInterval(timer))

  const instrument = computed(() => market.instrumentBySymbol(symbol.value))
  const params = computed<InstrumentParams>(() => instrument.value?.params ?? DEFAULT_PARAMS)
  const digits = computed(() => normaliseDigits(params.value.digits))
  const quote = computed(() => quoteOf(instrument.value))
  const marketClosed = computed(() => (instrument.value ? market.isMarketClosed(instrument.value.id) : false))
  // The engine's account updates carry the flag as it changes; the sub-account
  // list holds it from its last load. The newer of the two wins.
  const closeOnly = computed(() => {
    const live = account.summary.value
    const forActive = !live?.sub_account_id || live.sub_account_id === account.activeSubAccountId.value
    if (forActive && typeof live?.is_close_only === 'boolean') return live.is_close_only
    return account.activeSubAccount.value?.is_close_only === true
  })
  const leverage = computed(() => {
    const l = toFinite(account.activeSubAccount.value?.leverage)
    return l !== null && l > 0 ? l : null
  })
  const leverageEnforced = computed(() => account.activeSubAccount.value?.leverage_enforced === true)

  const risk = computed<RiskVolume | null>(() => {
    if (!riskOn.value) return null
    const ins = instrument.value
    const p = prices.value
    const entry = type.value === 'market'
      ? (side.value === 'buy' ? quote.value?.ask : quote.value?.bid) ?? null
      : type.value === 'stop_limit' ? p.stopLimitPrice : p.price
    return riskVolume({
      mode: riskMode.value,
      amount: riskAmount.value ?? 0,
      equity: toFinite(account.summary.value?.equity),
      entry,
      stopLoss: p.stopLoss,
      contractSize: ins?.contractSize ?? null,
      profitCurrency: ins?.profitCurrency ?? null,
      symbol: ins?.symbol ?? symbol.value,
      midOf: market.midOf,
      params: params.value,
    })
  })

  /** The volume sent: the risk-based one while that is on and computable, else the typed one. */
  const effectiveVolume = computed(() => {
    const r = risk.value
    if (riskOn.value) return r && r.ok ? r.volume : NaN
    return volume.value
  })

  const draft = computed<OrderDraft>(() => ({ type: type.value, volume: effectiveVolume.value, ...prices.value }))
  function quoteOf(ins: TicketInstrument | null): { bid: number; ask: number } | null {
    const q = ins ? market.quote(ins.id) : null
    return q && Number.isFinite(q.bid) && Number.isFinite(q.ask) ? { bid: q.bid as number, ask: q.ask as number } : null
  }
  function marketStateOf(ins: TicketInstrument | null, at: number): MarketState {
    return {
      closeOnly: closeOnly.value,
      marketClosed: ins ? market.isMarketClosed(ins.id) : false,
      streamStatus: market.streamStatus.value,
      quote: quoteOf(ins),
      quoteTime: ins ? market.quoteTime(ins.id) : null,
      now: at,
    }
  }
  const marketState = computed<MarketState>(() => marketStateOf(instrument.value, clock.value))
  const buyReason = computed(() => validateNewOrder('buy', draft.value, params.value, marketState.value))
  const sellReason = computed(() => validateNewOrder('sell', draft.value, params.value, marketState.value))
  const buyEnabled = computed(() => !!instrument.value && sideEnabled(draft.value, buyReason.value, submitting.value))
  const sellEnabled = computed(() => !!instrument.value && sideEnabled(draft.value, sellReason.value, submitting.value))
  /** The reason of the selected side, as a user text; null when it may be sent. */
  const reason = computed<Reason | null>(() => (side.value === 'buy' ? buyReason.value : sellReason.value))

  const margin = computed(() => {
    const ins = instrument.value
    if (!ins || closeOnly.value) return null
    return estimateMargin({
      lots: effectiveVolume.value,
      ask: quote.value?.ask ?? null,
      contractSize: ins.contractSize,
      marginRate: ins.marginRate,
      leverage: leverage.value,
      leverageEnforced: leverageEnforced.value,
      calculationType: ins.calculationType,
      marginCurrency: ins.marginCurrency,
      profitCurrency: ins.profitCurrency,
      symbol: ins.symbol,
      midOf: market.midOf,
    })
  })
  const leverageWarning = computed(
    () => !closeOnly.value && leverageCapExceeded(instrument.value?.marginRate ?? null, leverage.value, leverageEnforced.value),
  )

  // A new non-empty submit error is also an error toast (synchronously, so a
  // refusal repeated within one tick is still said).
  watch(submitError, (message) => {
    if (!message) return
    const o = lastOrder
    inputs.toast({
      kind: 'error',
      tone: o?.side ?? 'neutral',
      category: 'order',
      title: t(o && o.type !== 'market' ? 'tr.order.pendingRejected' : 'tr.order.marketRejected'),
      symbol: o?.symbol ?? symbol.value,
      action: o ? actionText(o.side, o.lots) : '',
      message,
      key: `submit|${o?.symbol}|${o?.side}|${o?.lots}|${message}`,
    })
  }, { flush: 'sync' })

  function actionText(s: Side, lots: number): string {
    return `${t(s === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(lots)}`
  }

  /** The four price fields are cleared on a change of symbol or account; the rest stays. */
  function clearPrices(): void {
    prices.value = { price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null }
  }

  function setSymbol(next: string): void {
    if (!next || next === symbol.value) return
    symbol.value = next
    clearPrices()
  }

  watch(account.activeSubAccountId, () => clearPrices())

  function setPrice(field: PriceField, value: number | null): void {
    prices.value = { ...prices.value, [field]: value }
  }

  /** A keystroke in a price field: the sanitised text to show, the parsed number stored. */
  function typePrice(field: PriceField, raw: string): string {
    const s = sanitisePrice(raw, digits.value, field === 'stopLoss' || field === 'takeProfit')
    setPrice(field, s.value)
    return s.text
  }

  function stepPriceField(field: PriceField, direction: 1 | -1): void {
    const q = quote.value
    const mid = q ? (q.bid + q.ask) / 2 : null
    const next = stepPrice(prices.value[field], mid, direction, { tickSize: params.value.tickSize, digits: digits.value }, field === 'stopLoss' || field === 'takeProfit')
    if (next !== undefined) setPrice(field, next)
  }

  function setVolume(v: number): void {
    volume.value = v
  }

  /** One lot step of the ticket's instrument, or of `forSymbol`'s (a chart cell's steppers). */
  function stepVolumeBy(direction: 1 | -1, forSymbol?: string): void {
    const p = forSymbol ? market.instrumentBySymbol(forSymbol)?.params ?? DEFAULT_PARAMS : params.value
    volume.value = stepVolume(volume.value, direction, p)
  }

  /** Whether `symbol`'s market is in the closed set (false for an unknown symbol). */
  function marketClosedFor(symbol: string): boolean {
    const ins = market.instrumentBySymbol(symbol)
    return ins ? market.isMarketClosed(ins.id) : false
  }

  function applyDefaultVolume(): void {
    volume.value = defaultVolume(inputs.preferences.get('defaultVolumePreset'), inputs.preferences.get('defaultVolumeCustom'))
  }

  function needsConfirmation(orderType: OrderType): boolean {
    if (orderType === 'market' && inputs.preferences.get('oneClickTrading')) return false
    return inputs.preferences.get('orderConfirmation')
  }

  /** The ticket's own order as it stands now. */
  function prepareFromTicket(s: Side): PreparedOrder | null {
    const ins = instrument.value
    return ins ? { side: s, symbol: symbol.value, instrument: ins, draft: draft.value, comment: comment.value } : null
  }

  function refuse(order: { symbol: string; side: Side; lots: number; type: OrderType }, message: string): void {
    lastOrder = order
    submitError.value = null
    submitError.value = message
  }

  /** Asks first or sends at once, per the confirmation settings. */
  function dispatch(order: PreparedOrder): void {
    mark('kv-order-click')
    if (needsConfirmation(order.draft.type)) pendingConfirm.value = order
    else void submitPrepared(order)
  }

  /** Buy or Sell pressed: ignored while that side is disabled or a submission runs. */
  function press(pressed: Side): void {
    if (submitting.value) return
    side.value = pressed
    if (!(pressed === 'buy' ? buyEnabled.value : sellEnabled.value)) return
    const order = prepareFromTicket(pressed)
    if (order) dispatch(order)
  }

  /**
   * The ticket's order on that side shown for confirmation whatever the
   * confirmation settings (an order someone else proposed is always confirmed
   * by hand); false while the side cannot be pressed.
   */
  function openConfirmation(pressed: Side): boolean {
    if (submitting.value) return false
    side.value = pressed
    if (!(pressed === 'buy' ? buyEnabled.value : sellEnabled.value)) return false
    const order = prepareFromTicket(pressed)
    if (!order) return false
    mark('kv-order-click')
    pendingConfirm.value = order
    return true
  }

  /**
   * A market order for `forSymbol` at the ticket's shared volume, as a chart
   * cell's Buy and Sell place it: the ticket's type, prices and levels are
   * neither used nor changed. The symbol becomes the current one.
   */
  function pressMarket(pressed: Side, forSymbol: string, origin = 'chart'): void {
    if (submitting.value) return
    const ins = market.instrumentBySymbol(forSymbol)
    setSymbol(forSymbol)
    side.value = pressed
    const lots = volume.value
    const shown = { symbol: ins?.symbol ?? forSymbol, side: pressed, lots, type: 'market' as const }
    if (!ins) return refuse(shown, t('trading.ticket.invalidInstrument'))
    const order: PreparedOrder = { side: pressed, symbol: ins.symbol, instrument: ins, draft: { type: 'market', volume: lots, ...NO_PRICES }, comment: '', origin }
    const failing = validateNewOrder(pressed, order.draft, ins.params, marketStateOf(ins, now()))
    if (failing) return refuse(shown, reasonText(t, failing) || t('tr.err.orderValidationFailed'))
    dispatch(order)
  }

  function confirm(): void {
    const order = pendingConfirm.value
    if (!order || submitting.value) return
    pendingConfirm.value = null
    void submitPrepared(order)
  }

  function cancelConfirm(): void {
    pendingConfirm.value = null
  }

  /** Sends the ticket's own order for side `s` as it stands now. */
  async function submit(s: Side): Promise<void> {
    const order = prepareFromTicket(s)
    if (!order) {
      submitError.value = null
      submitError.value = t('trading.ticket.invalidInstrument')
      return
    }
    await submitPrepared(order)
  }

  async function submitPrepared(order: PreparedOrder): Promise<void> {
    submitError.value = null
    if (inputs.liquidating.value) {
      submitError.value = t('tr.order.accountLiquidating')
      return
    }
    if (submitting.value) return
    submitting.value = true
    try {
      const message = await place(order)
      if (message) submitError.value = message
    } catch (e) {
      submitError.value = e instanceof Error && e.message ? e.message : 'Order failed'
    } finally {
      submitting.value = false
    }
  }

  /** One order from click to reloaded lists; the failure text, or null. */
  async function place(prepared: PreparedOrder): Promise<string | null> {
    const { side: s, instrument: ins, draft: order } = prepared
    lastOrder = { symbol: prepared.symbol, side: s, lots: order.volume, type: order.type }
    if (!(await inputs.hasSession())) return t('trading.ticket.noSession')
    const sub = account.activeSubAccountId.value
    if (!sub) return t('trading.ticket.noSubAccount')
    const failing = validateNewOrder(s, order, ins.params, marketStateOf(ins, now()))
    if (failing) return reasonText(t, failing) || t('tr.err.orderValidationFailed')
    mark('kv-order-send')
    const r = await inputs.client.createOrder({
      subAccountId: sub,
      instrumentId: ins.id,
      symbol: prepared.symbol,
      side: s,
      type: order.type,
      volume: order.volume,
      price: order.price,
      stopLimitPrice: order.stopLimitPrice,
      stopLoss: order.stopLoss,
      takeProfit: order.takeProfit,
      comment: prepared.comment,
    })
    mark('kv-order-answered')
    if (!r.ok) {
      // An order whose outcome is unknown may have been filled: the lists say which.
      if (r.uncertain) void Promise.all([inputs.reloadPositions(), inputs.reloadOrders(), account.loadSummary()])
      return r.message
    }
    if (r.position) inputs.showPlacedPosition?.(r.position)
    await Promise.all([
      inputs.reloadPositions().then(() => mark('kv-order-reloaded')),
      inputs.reloadOrders(),
      account.loadSummary(),
    ])
    inputs.toast({
      kind: 'success',
      tone: s,
      category: 'order',
      title: t(order.type === 'market' ? 'tr.order.marketPlaced' : 'tr.order.pendingPlaced'),
      symbol: prepared.symbol,
      action: actionText(s, order.volume),
    })
    return null
  }

  return {
    symbol: computed(() => symbol.value),
    side: computed(() => side.value),
    type: computed(() => type.value),
    volume: computed(() => volume.value),
    effectiveVolume,
    prices: computed(() => prices.value),
    comment: computed(() => comment.value),
    submitting: computed(() => submitting.value),
    submitError: computed(() => submitError.value),
    /** The side awaiting confirmation, or null. */
    confirming: computed(() => pendingConfirm.value?.side ?? null),
    /** The order awaiting confirmation, fixed when it was pressed. */
    pendingOrder: computed(() => pendingConfirm.value),
    /** The live quote of the order awaiting confirmation. */
    pendingQuote: computed(() => quoteOf(pendingConfirm.value?.instrument ?? null)),
    instrument,
    params,
    digits,
    quote,
    marketClosed,
    closeOnly,
    buyEnabled,
    sellEnabled,
    reason,
    margin,
    leverageWarning,
    riskOn: computed(() => riskOn.value),
    riskMode: computed(() => riskMode.value),
    riskAmount: computed(() => riskAmount.value),
    risk,
    setSymbol,
    setSide: (s: Side) => (side.value = s),
    setType: (next: OrderType) => (type.value = next),
    setVolume,
    stepVolume: stepVolumeBy,
    typePrice,
    setPrice,
    stepPrice: stepPriceField,
    setComment: (text: string) => (comment.value = text),
    setRiskOn: (on: boolean) => (riskOn.value = on),
    setRiskMode: (m: RiskMode) => (riskMode.value = m),
    setRiskAmount: (v: number | null) => (riskAmount.value = v),
    /** Takes the risk-based volume as the typed volume and leaves risk mode. */
    useRiskVolume(): void {
      const r = risk.value
      if (r && r.ok) volume.value = r.volume
      riskOn.value = false
    },
    applyDefaultVolume,
    clearPrices,
    marketClosedFor,
    press,
    openConfirmation,
    pressMarket,
    confirm,
    cancelConfirm,
    submit,
  }
}

export type Ticket = ReturnType<typeof useTicket>
export { TicketKey, injectTicket } from './key'

export type { ComputedRef }
