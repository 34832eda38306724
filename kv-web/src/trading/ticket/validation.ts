// The new-order validation: the first rule an order breaks, checked in a
// fixed order for one side, as a catalogue key with its values. The ticket
// runs it for both sides on every change and enables each side's button from
// its result.
import { minStopDistance, onLotGrid, onTickGrid, type InstrumentParams, type OrderType, type Side } from './numbers'

/** A failing rule: its catalogue key and the values of its placeholders. */
export interface Reason {
  readonly key: string
  readonly values?: Readonly<Record<string, string>>
  /** Placeholders whose value is itself a catalogue key (translated first). */
  readonly keyValues?: Readonly<Record<string, string>>
}

/** The user text of a reason. */
export function reasonText(t: (key: string, values?: Record<string, unknown>) => string, reason: Reason): string {
  const values: Record<string, unknown> = { ...(reason.values ?? {}) }
  for (const [name, key] of Object.entries(reason.keyValues ?? {})) values[name] = t(key)
  return t(reason.key, values)
}

export type StreamStatus = 'disconnected' | 'connecting' | 'connected'

/** Quotes older than this are stale for market orders. */
export const STALE_QUOTE_MS = 15_000

export interface OrderDraft {
  readonly type: OrderType
  readonly volume: number
  readonly price: number | null
  readonly stopLimitPrice: number | null
  readonly stopLoss: number | null
  readonly takeProfit: number | null
}

export interface MarketState {
  readonly closeOnly: boolean
  readonly marketClosed: boolean
  readonly streamStatus: StreamStatus
  /** Both sides finite, or null. */
  readonly quote: { readonly bid: number; readonly ask: number } | null
  /** The engine's time stamp of the last tick (text or epoch ms), or null. */
  readonly quoteTime: string | number | null
  readonly now: number
}

import { lotsText } from './lots'

export { lotsText }

const r = (key: string, values?: Record<string, string>): Reason => (values ? { key, values } : { key })

/**
 * The SL/TP distance rule against the reference price R. With a minimum
 * distance D a level exactly D away passes; without one (D = 0) a level equal
 * to R fails, since a stop at the reference price would trigger at once.
 */
export function slTpDistanceReason(
  side: Side,
  reference: number,
  stopLoss: number | null,
  takeProfit: number | null,
  p: Pick<InstrumentParams, 'tickSize' | 'stopsLevel'>,
): Reason | null {
  const d = minStopDistance(p)
  const far = d > 0
  const eps = far ? 1e-12 : -1e-12
  if (side === 'buy') {
    if (stopLoss !== null && stopLoss >= reference - d + eps) return r(far ? 'tr.val.slBuyTooClose' : 'tr.val.slBuyBelow')
    if (takeProfit !== null && takeProfit <= reference + d - eps) return r(far ? 'tr.val.tpBuyTooClose' : 'tr.val.tpBuyAbove')
  } else {
    if (stopLoss !== null && stopLoss <= reference + d - eps) return r(far ? 'tr.val.slSellTooClose' : 'tr.val.slSellAbove')
    if (takeProfit !== null && takeProfit >= reference - d + eps) return r(far ? 'tr.val.tpSellTooClose' : 'tr.val.tpSellBelow')
  }
  return null
}

/** The pending-order side rules against the live quote (shared with the edit-order form). */
export function pendingSideReason(side: Side, type: OrderType, price: number, quote: { bid: number; ask: number }): Reason | null {
  switch (type) {
    case 'limit':
      if (side === 'buy' && !(price < quote.ask)) return r('tr.val.buyLimit')
      if (side === 'sell' && !(price > quote.bid)) return r('tr.val.sellLimit')
      return null
    case 'stop':
      if (side === 'buy' && !(price > quote.ask)) return r('tr.val.buyStop')
      if (side === 'sell' && !(price < quote.bid)) return r('tr.val.sellStop')
      return null
    case 'stop_limit':
      if (side === 'buy' && !(price > quote.ask)) return r('tr.val.buyStopLimit')
      if (side === 'sell' && !(price < quote.bid)) return r('tr.val.sellStopLimit')
      return null
    case 'market':
      return null
  }
}

function quoteAgeMs(time: string | number | null, now: number): number | null {
  if (time === null || time === '') return null
  const t = typeof time === 'number' ? time : Date.parse(time)
  return Number.isFinite(t) ? now - t : null
}

/** The first rule the order breaks for `side`, or null when it may be sent. */
export function validateNewOrder(side: Side, order: OrderDraft, p: InstrumentParams, m: MarketState): Reason | null {
  if (m.closeOnly) return r('tr.val.dailyLossClose')
  if (!p.tradingEnabled) return r('tr.val.tradingDisabled')
  if (m.marketClosed) return r('tr.err.marketClosed')

  const v = order.volume
  if (!Number.isFinite(v) || v <= 0) return r('tr.val.volumeGtZero')
  if (p.minLot !== null && p.minLot > 0 && v < p.minLot - 1e-12) return r('tr.val.volumeBelowMin', { value: lotsText(p.minLot) })
  if (p.maxLot !== null && p.maxLot > 0 && v > p.maxLot + 1e-12) return r('tr.val.volumeExceedsMax', { value: lotsText(p.maxLot) })
  if (p.lotStep !== null && p.lotStep > 0 && !onLotGrid(v, p.lotStep, p.minLot)) {
    return r('tr.val.volumeLotStep', { value: lotsText(p.lotStep) })
  }

  const tick = p.tickSize
  switch (order.type) {
    case 'market': {
      if (m.streamStatus !== 'connected') return r('tr.val.waitingMarket')
      if (!m.quote) return r('tr.val.noQuote')
      const age = quoteAgeMs(m.quoteTime, m.now)
      if (age !== null && age > STALE_QUOTE_MS) return r('tr.val.staleData')
      if (!onTickGrid(order.stopLoss, tick) || !onTickGrid(order.takeProfit, tick)) return r('tr.val.sltpTick')
      const reference = side === 'buy' ? m.quote.ask : m.quote.bid
      return slTpDistanceReason(side, reference, order.stopLoss, order.takeProfit, p)
    }
    case 'limit':
    case 'stop': {
      const price = order.price
      if (price === null) return r('tr.val.priceMissing')
      if (![price, order.stopLoss, order.takeProfit].every((x) => onTickGrid(x, tick))) return r('tr.val.priceSltpTick')
      if (m.quote) {
        const side_ = pendingSideReason(side, order.type, price, m.quote)
        if (side_) return side_
      }
      return slTpDistanceReason(side, price, order.stopLoss, order.takeProfit, p)
    }
    case 'stop_limit': {
      const price = order.price
      const limit = order.stopLimitPrice
      if (price === null) return r('tr.val.priceStopMissing')
      if (limit === null || !Number.isFinite(limit)) return r('tr.val.stopLimitPriceMissing')
      if (![price, limit, order.stopLoss, order.takeProfit].every((x) => onTickGrid(x, tick))) {
        return r('tr.val.priceStopLimitSltpTick')
      }
      if (m.quote) {
        const side_ = pendingSideReason(side, 'stop_limit', price, m.quote)
        if (side_) return side_
      }
      if (side === 'buy' && limit > price) return r('tr.val.stopLimitLePrice')
      if (side === 'sell' && limit < price) return r('tr.val.stopLimitGePrice')
      return slTpDistanceReason(side, limit, order.stopLoss, order.takeProfit, p)
    }
  }
}

/** A side's button is enabled when not submitting, the needed fields are set and its validation passes. */
export function sideEnabled(order: OrderDraft, reason: Reason | null, submitting: boolean): boolean {
  if (submitting || reason) return false
  if (!(Number.isFinite(order.volume) && order.volume > 0)) return false
  if (order.type !== 'market' && order.price === null) return false
  if (order.type === 'stop_limit' && order.stopLimitPrice === null) return false
  return true
}
