// The number rules of the two edit forms: changing the levels and trailing
// stop of an open position, closing part of it, and changing the prices of a
// pending order. Each validation yields the first failing rule as a
// catalogue key, or null.
import { onTickGrid, decimalsOf, lotLimits, type InstrumentParams, type Side } from '../ticket/numbers'
import { lotsText, pendingSideReason, slTpDistanceReason, type Reason } from '../ticket/validation'
import type { PendingOrder, PositionRow } from '../positions/rows'

const r = (key: string, values?: Record<string, string>): Reason => (values ? { key, values } : { key })

export type ReferenceLabel = 'ask' | 'bid' | 'entry'

/** The catalogue key of each reference label, given to the messages as {label}. */
export const REFERENCE_LABEL_KEYS: Record<ReferenceLabel, string> = {
  ask: 'trading.edit.ref.ask',
  bid: 'trading.edit.ref.bid',
  entry: 'trading.edit.ref.entry',
}

export interface Reference {
  readonly price: number | null
  readonly label: ReferenceLabel
}

/** The live closing side when the position is on the current symbol and quoted, else its open price. */
export function positionReference(
  side: Side,
  openPrice: number | null,
  quote: { bid: number; ask: number } | null,
  isCurrentSymbol: boolean,
): Reference {
  if (isCurrentSymbol && quote) return side === 'buy' ? { price: quote.ask, label: 'ask' } : { price: quote.bid, label: 'bid' }
  return { price: openPrice, label: 'entry' }
}

export type TrailingType = 'pips' | 'percent'

export interface PositionEdit {
  readonly stopLoss: number | null
  readonly takeProfit: number | null
  readonly trailingOn: boolean
  readonly trailingType: TrailingType
  /** As typed: points for pips, percent for percent. */
  readonly distance: string
}

/** The form's starting values: levels from the row, a stored pips distance turned back into points. */
export function initialEdit(row: PositionRow, tickSize: number | null): PositionEdit {
  const on = row.trailing_type !== null && row.trailing_value_raw !== null
  let distance = ''
  if (on) {
    const raw = row.trailing_value_raw!
    distance = row.trailing_type === 'pips' && tickSize !== null && tickSize > 0 ? String(Math.round((raw / tickSize) * 100) / 100) : String(raw)
  }
  return {
    stopLoss: row.stopLoss,
    takeProfit: row.takeProfit,
    trailingOn: on,
    trailingType: on ? row.trailing_type! : 'pips',
    distance,
  }
}

function distanceNumber(text: string): number {
  const t = text.trim().replace(',', '.')
  return t === '' ? NaN : Number(t)
}

export function validatePositionEdit(side: Side, edit: PositionEdit, ref: Reference, p: InstrumentParams): Reason | null {
  if (!onTickGrid(edit.stopLoss, p.tickSize)) return r('trading.edit.slTick')
  if (!onTickGrid(edit.takeProfit, p.tickSize)) return r('trading.edit.tpTick')
  if (ref.price === null || !Number.isFinite(ref.price)) return trailingReason(edit, p)
  const label = REFERENCE_LABEL_KEYS[ref.label]
  const R = ref.price
  if (side === 'buy') {
    if (edit.stopLoss !== null && edit.stopLoss >= R) return { key: 'trading.edit.slBelowBuy', keyValues: { label } }
    if (edit.takeProfit !== null && edit.takeProfit <= R) return { key: 'trading.edit.tpAboveBuy', keyValues: { label } }
  } else {
    if (edit.stopLoss !== null && edit.stopLoss <= R) return { key: 'trading.edit.slAboveSell', keyValues: { label } }
    if (edit.takeProfit !== null && edit.takeProfit >= R) return { key: 'trading.edit.tpBelowSell', keyValues: { label } }
  }
  return slTpDistanceReason(side, R, edit.stopLoss, edit.takeProfit, p) ?? trailingReason(edit, p)
}

function trailingReason(edit: PositionEdit, p: InstrumentParams): Reason | null {
  if (!edit.trailingOn) return null
  const d = distanceNumber(edit.distance)
  if (!(Number.isFinite(d) && d > 0)) return r('trading.edit.trailingGtZero')
  if (edit.trailingType === 'pips' && p.stopsLevel !== null && p.stopsLevel > 0 && d < p.stopsLevel) {
    return r('tr.val.trailingDistance', { pts: String(p.stopsLevel) })
  }
  if (edit.trailingType === 'percent' && d >= 100) return r('tr.val.trailingPctMax')
  return null
}

/** The trailing change a Modify sends: undefined (unchanged), null (remove) or type and distance. */
export function trailingChange(edit: PositionEdit, row: PositionRow): undefined | null | { type: TrailingType; value: number } {
  const had = row.trailing_type !== null && row.trailing_value_raw !== null
  const differs = edit.trailingOn !== had
  const retyped = edit.trailingOn && had && (edit.trailingType !== row.trailing_type || edit.distance.trim() !== '')
  if (!differs && !retyped) return undefined
  if (!edit.trailingOn) return null
  return { type: edit.trailingType, value: distanceNumber(edit.distance) }
}

/** Something differs from the row (a pips distance is compared as a price distance). */
export function positionEditChanged(edit: PositionEdit, row: PositionRow, tickSize: number | null): boolean {
  if (edit.stopLoss !== row.stopLoss || edit.takeProfit !== row.takeProfit) return true
  const had = row.trailing_type !== null && row.trailing_value_raw !== null
  if (edit.trailingOn !== had) return true
  if (!edit.trailingOn) return false
  if (edit.trailingType !== row.trailing_type) return true
  let d = distanceNumber(edit.distance)
  if (edit.trailingType === 'pips' && tickSize !== null && tickSize > 0) d *= tickSize
  return !(Math.abs(d - row.trailing_value_raw!) <= 1e-10)
}

/** value is a whole number of steps, compared at the step's own decimals. */
export function followsStep(value: number, step: number): boolean {
  if (!Number.isFinite(value) || !Number.isFinite(step) || step <= 0) return false
  const multiple = Number((Math.round(value / step) * step).toFixed(decimalsOf(step)))
  return Math.abs(value - multiple) < 1e-9
}

export function validatePartialClose(row: PositionRow | null, text: string, p: InstrumentParams): Reason | null {
  if (!row) return r('tr.err.positionNotSelected')
  if (text.trim() === '') return r('tr.val.enterLotsPartial')
  const lots = Number(text.trim().replace(',', '.'))
  if (!(Number.isFinite(lots) && lots > 0)) return r('tr.val.enterValidLots')
  const open = row.lots
  if (!(Number.isFinite(open) && open > 0)) return r('tr.val.invalidOpenLots')
  const { min, step } = lotLimits(p)
  if (lots >= open) return r('trading.edit.useClosePosition')
  if (lots < min) return r('trading.edit.minPartial', { min: lotsText(min) })
  if (!followsStep(lots, step)) return r('trading.edit.partialStep', { step: lotsText(step) })
  const rest = Math.round((open - lots) * 1e8) / 1e8
  if (rest < min) return r('trading.edit.remainingMin', { min: lotsText(min) })
  if (!followsStep(rest, step)) return r('trading.edit.remainingStep', { step: lotsText(step) })
  return null
}

/** "+"/"−" on the close lots: by the lot step between the minimum and one step below the open volume. */
export function stepCloseLots(text: string, direction: 1 | -1, open: number, p: InstrumentParams): string {
  const { min, step } = lotLimits(p)
  const current = Number(text.trim().replace(',', '.'))
  const ceiling = open - step > 0 ? open - step : step
  if (!(Number.isFinite(current) && current > 0)) return direction > 0 ? lotsPlain(min) : text
  let next = Math.round((current + direction * step) / step) * step
  next = Math.round(next * 1e8) / 1e8
  next = Math.min(ceiling, Math.max(min, next))
  return lotsPlain(Math.round(next * 1e8) / 1e8)
}

const lotsPlain = (v: number) => String(Number(v.toFixed(8)))

export interface OrderEdit {
  readonly price: number | null
  readonly stopLimitPrice: number | null
  readonly stopLoss: number | null
  readonly takeProfit: number | null
}

export function validateOrderEdit(order: PendingOrder, edit: OrderEdit, p: InstrumentParams, quote: { bid: number; ask: number } | null): Reason | null {
  const { price, stopLimitPrice: limit, stopLoss: sl, takeProfit: tp } = edit
  if (price === null) return r('tr.err.priceRequired')
  if (!onTickGrid(price, p.tickSize)) return r('tr.val.priceTick')
  if (!onTickGrid(sl, p.tickSize)) return r('trading.edit.slTick')
  if (!onTickGrid(tp, p.tickSize)) return r('trading.edit.tpTick')
  if (!onTickGrid(limit, p.tickSize)) return r('trading.edit.stopLimitTick')
  if (order.side === 'buy') {
    if (sl !== null && sl >= price) return r('trading.edit.slBelowBuyOrder')
    if (tp !== null && tp <= price) return r('trading.edit.tpAboveBuyOrder')
  } else {
    if (sl !== null && sl <= price) return r('trading.edit.slAboveSellOrder')
    if (tp !== null && tp >= price) return r('trading.edit.tpBelowSellOrder')
  }
  if (quote && quote.bid > 0 && quote.ask > 0) {
    const side = pendingSideReason(order.side, order.order_type, price, quote)
    if (side) return side
  }
  const reference = order.order_type === 'stop_limit' && limit !== null ? limit : price
  return slTpDistanceReason(order.side, reference, sl, tp, p)
}

/** Modify is possible: still pending, required prices set, something changed, valid, stop-limit on its side. */
export function orderEditEnabled(order: PendingOrder, stillPending: boolean, edit: OrderEdit, reason: Reason | null): boolean {
  if (!stillPending || reason) return false
  if (edit.price === null) return false
  if (order.order_type === 'stop_limit') {
    if (edit.stopLimitPrice === null) return false
    if (order.side === 'buy' && edit.stopLimitPrice > edit.price) return false
    if (order.side === 'sell' && edit.stopLimitPrice < edit.price) return false
  }
  return (
    edit.price !== order.price ||
    edit.stopLimitPrice !== (order.stop_limit_price ?? null) ||
    edit.stopLoss !== (order.stop_loss ?? null) ||
    edit.takeProfit !== (order.take_profit ?? null)
  )
}
