import { describe, expect, it } from 'vitest'
import type { InstrumentParams } from '../ticket/numbers'
import type { PendingOrder, PositionRow } from '../positions/rows'
import {
  followsStep, initialEdit, orderEditEnabled, positionEditChanged, positionReference, stepCloseLots, trailingChange,
  validateOrderEdit, validatePartialClose, validatePositionEdit, type OrderEdit, type PositionEdit,
} from './rules'

const FX: InstrumentParams = { digits: 5, tickSize: 0.00001, minLot: 0.01, lotStep: 0.01, maxLot: 50, stopsLevel: 20, tradingEnabled: true }
const ROW = {
  id: 'p1', instrument_id: 'i1', symbol: 'EURUSD', ticket: '7', side: 'buy', time: '', volume: '1', lots: 1,
  open: '1.10000', openPrice: 1.1, price: '', sl: '', tp: '', stopLoss: null, takeProfit: null, commission: '0', swap: '0',
  profit: 0, ccy: 'USD', trailing_type: null, trailing_value_raw: null,
} as PositionRow
const EDIT: PositionEdit = { stopLoss: null, takeProfit: null, trailingOn: false, trailingType: 'pips', distance: '' }

describe('edit-position validation', () => {
  const quote = { bid: 1.2, ask: 1.20012 }
  it.each<[string, 'buy' | 'sell', Partial<PositionEdit>, boolean, string | null, Record<string, string>?]>([
    ['SL off the grid', 'buy', { stopLoss: 1.0000001 }, true, 'trading.edit.slTick'],
    ['TP off the grid', 'buy', { takeProfit: 1.3000001 }, true, 'trading.edit.tpTick'],
    ['buy SL above the ask', 'buy', { stopLoss: 1.21 }, true, 'trading.edit.slBelowBuy'],
    ['buy on another symbol: checked against the entry price', 'buy', { stopLoss: 1.15 }, false, 'trading.edit.slBelowBuy'],
    ['sell TP above the bid', 'sell', { takeProfit: 1.25 }, true, 'trading.edit.tpBelowSell'],
    ['buy SL inside the stops distance', 'buy', { stopLoss: 1.19995 }, true, 'tr.val.slBuyTooClose'],
    ['trailing with no distance', 'buy', { trailingOn: true, distance: '' }, true, 'trading.edit.trailingGtZero'],
    ['pips trailing under the stops level', 'buy', { trailingOn: true, distance: '15' }, true, 'tr.val.trailingDistance', { pts: '20' }],
    ['percent trailing of 100', 'buy', { trailingOn: true, trailingType: 'percent', distance: '100' }, true, 'tr.val.trailingPctMax'],
    ['a valid set', 'buy', { stopLoss: 1.19, takeProfit: 1.25, trailingOn: true, distance: '25' }, true, null],
  ])('%s', (_n, side, patch, current, key, values) => {
    const ref = positionReference(side, 1.1, quote, current)
    const reason = validatePositionEdit(side, { ...EDIT, ...patch }, ref, FX)
    expect(reason?.key ?? null).toBe(key)
    if (values) expect(reason?.values).toEqual(values)
  })

  it('names the entry price when the position is not on the current symbol', () => {
    const reason = validatePositionEdit('buy', { ...EDIT, stopLoss: 1.15 }, positionReference('buy', 1.1, quote, false), FX)
    expect(reason?.keyValues).toEqual({ label: 'trading.edit.ref.entry' })
  })

  it('shows a stored pips trailing value as points, and compares it back as a price distance', () => {
    const row = { ...ROW, trailing_type: 'pips', trailing_value_raw: 0.0015 } as PositionRow
    const edit = initialEdit(row, 0.00001)
    expect(edit).toMatchObject({ trailingOn: true, trailingType: 'pips', distance: '150' })
    expect(positionEditChanged(edit, row, 0.00001)).toBe(false)
    expect(positionEditChanged({ ...edit, distance: '160' }, row, 0.00001)).toBe(true)
    expect(trailingChange({ ...edit, trailingOn: false }, row)).toBeNull()
    expect(trailingChange(EDIT, ROW)).toBeUndefined()
    expect(trailingChange({ ...EDIT, trailingOn: true, distance: '30' }, ROW)).toEqual({ type: 'pips', value: 30 })
  })
})

describe('partial close', () => {
  it.each<[string, number, string, Partial<InstrumentParams>, string | null]>([
    ['empty field', 1, '', {}, 'tr.val.enterLotsPartial'],
    ['not a number', 1, 'abc', {}, 'tr.val.enterValidLots'],
    ['the full volume', 1, '1', {}, 'trading.edit.useClosePosition'],
    ['off the step', 1, '0.995', {}, 'trading.edit.partialStep'],
    ['0.99 of 1 leaves 0.01', 1, '0.99', {}, null],
    ['below the minimum', 0.02, '0.01', { minLot: 0.02, lotStep: 0.01 }, 'trading.edit.minPartial'],
    ['remainder below the minimum', 0.03, '0.02', { minLot: 0.02, lotStep: 0.01 }, 'trading.edit.remainingMin'],
    ['remainder off the step', 1.05, '0.5', { minLot: 0.1, lotStep: 0.1 }, 'trading.edit.remainingStep'],
  ])('%s', (_n, open, text, patch, key) => {
    expect(validatePartialClose({ ...ROW, lots: open }, text, { ...FX, ...patch })?.key ?? null).toBe(key)
  })

  it('refuses without a position', () => {
    expect(validatePartialClose(null, '0.1', FX)?.key).toBe('tr.err.positionNotSelected')
  })

  it('steps the close lots between the minimum and one step under the open volume', () => {
    expect(stepCloseLots('', 1, 1, FX)).toBe('0.01')
    expect(stepCloseLots('0.98', 1, 1, FX)).toBe('0.99')
    expect(stepCloseLots('0.99', 1, 1, FX)).toBe('0.99')
    expect(stepCloseLots('0.01', -1, 1, FX)).toBe('0.01')
  })

  it.each<[number, number, boolean]>([[0.3, 0.1, true], [0.995, 0.01, false], [0.99, 0.01, true], [1, 0, false]])(
    '%s follows step %s: %s', (v, s, ok) => expect(followsStep(v, s)).toBe(ok))
})

describe('edit-order form', () => {
  const ORDER: PendingOrder = {
    id: 'o1', sub_account_id: 's', instrument_id: 'i1', symbol: 'EURUSD', ticket: 3, side: 'buy', status: 'pending',
    order_type: 'limit', quantity_lots: 0.1, price: 1.09, stop_limit_price: null, stop_loss: null, take_profit: null,
    placed_at: null, locked_at: null,
  }
  const same: OrderEdit = { price: 1.09, stopLimitPrice: null, stopLoss: null, takeProfit: null }
  const quote = { bid: 1.1, ask: 1.10012 }

  it.each<[string, Partial<OrderEdit>, Partial<PendingOrder>, string | null]>([
    ['no price', { price: null }, {}, 'tr.err.priceRequired'],
    ['price off the grid', { price: 1.090001 }, {}, 'tr.val.priceTick'],
    ['buy SL above the price', { stopLoss: 1.095 }, {}, 'trading.edit.slBelowBuyOrder'],
    ['sell TP above the price', { price: 1.2, takeProfit: 1.3 }, { side: 'sell' }, 'trading.edit.tpBelowSellOrder'],
    ['buy limit moved above the ask', { price: 1.2 }, {}, 'tr.val.buyLimit'],
    ['stop-limit prices off the grid', { price: 1.2, stopLimitPrice: 1.1999999 }, { order_type: 'stop_limit' }, 'trading.edit.stopLimitTick'],
    ['SL within the stops distance', { stopLoss: 1.0899 }, {}, 'tr.val.slBuyTooClose'],
    ['valid', { stopLoss: 1.08 }, {}, null],
  ])('%s', (_n, patch, orderPatch, key) => {
    expect(validateOrderEdit({ ...ORDER, ...orderPatch }, { ...same, ...patch }, FX, quote)?.key ?? null).toBe(key)
  })

  it('keeps Modify disabled while nothing changed or the order left the list', () => {
    expect(orderEditEnabled(ORDER, true, same, null)).toBe(false)
    expect(orderEditEnabled(ORDER, true, { ...same, stopLoss: 1.08 }, null)).toBe(true)
    expect(orderEditEnabled(ORDER, false, { ...same, stopLoss: 1.08 }, null)).toBe(false)
  })
})
