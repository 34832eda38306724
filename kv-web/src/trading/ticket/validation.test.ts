import { describe, expect, it } from 'vitest'
import { DEFAULT_PARAMS, type InstrumentParams } from './numbers'
import { validateNewOrder, sideEnabled, type MarketState, type OrderDraft, type Reason } from './validation'

const NOW = Date.parse('2026-03-02T10:00:00Z')
const FX: InstrumentParams = { digits: 5, tickSize: 0.00001, minLot: 0.01, lotStep: 0.01, maxLot: 50, stopsLevel: 20, tradingEnabled: true }
const LIVE: MarketState = {
  closeOnly: false,
  marketClosed: false,
  streamStatus: 'connected',
  quote: { bid: 1.1, ask: 1.10012 },
  quoteTime: NOW - 1000,
  now: NOW,
}
const MARKET: OrderDraft = { type: 'market', volume: 0.1, price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null }

type Case = [string, 'buy' | 'sell', Partial<OrderDraft>, Partial<MarketState>, Partial<InstrumentParams>, string | null, Record<string, string>?]

// Each case breaks one rule (and, where two rules collide, shows which wins).
const cases: Case[] = [
  ['close-only wins over everything', 'buy', { volume: 0 }, { closeOnly: true, marketClosed: true }, { tradingEnabled: false }, 'tr.val.dailyLossClose'],
  ['trading disabled before market closed', 'buy', {}, { marketClosed: true }, { tradingEnabled: false }, 'tr.val.tradingDisabled'],
  ['market closed', 'buy', {}, { marketClosed: true }, {}, 'tr.err.marketClosed'],
  ['zero volume', 'buy', { volume: 0 }, {}, {}, 'tr.val.volumeGtZero'],
  ['NaN volume', 'buy', { volume: NaN }, {}, {}, 'tr.val.volumeGtZero'],
  ['below the minimum', 'buy', { volume: 0.005 }, {}, {}, 'tr.val.volumeBelowMin', { value: '0.01' }],
  ['just under the minimum within 1e-12', 'buy', { volume: 0.01 - 1e-13 }, {}, {}, null],
  ['above the maximum', 'sell', { volume: 50.01 }, {}, {}, 'tr.val.volumeExceedsMax', { value: '50' }],
  ['off the lot step', 'buy', { volume: 0.015 }, {}, {}, 'tr.val.volumeLotStep', { value: '0.01' }],
  ['on the lot step', 'buy', { volume: 0.02 }, {}, {}, null],
  ['stream reconnecting', 'buy', {}, { streamStatus: 'connecting' }, {}, 'tr.val.waitingMarket'],
  ['no quote', 'buy', {}, { quote: null }, {}, 'tr.val.noQuote'],
  ['quote 15 s old is still fresh', 'buy', {}, { quoteTime: NOW - 15_000 }, {}, null],
  ['quote 15.001 s old is stale', 'buy', {}, { quoteTime: NOW - 15_001 }, {}, 'tr.val.staleData'],
  ['an unreadable tick time is not stale', 'buy', {}, { quoteTime: 'soon' }, {}, null],
  ['SL off the tick grid', 'buy', { stopLoss: 1.099995 }, {}, {}, 'tr.val.sltpTick'],
  ['buy SL exactly the stops distance below the ask', 'buy', { stopLoss: 1.09992 }, {}, {}, null],
  ['buy SL one tick closer', 'buy', { stopLoss: 1.09993 }, {}, {}, 'tr.val.slBuyTooClose'],
  ['buy SL at the ask without stops level', 'buy', { stopLoss: 1.10012 }, {}, { stopsLevel: null }, 'tr.val.slBuyBelow'],
  ['buy TP too close', 'buy', { takeProfit: 1.1003 }, {}, {}, 'tr.val.tpBuyTooClose'],
  ['buy TP below the ask', 'buy', { takeProfit: 1.1 }, {}, { stopsLevel: 0 }, 'tr.val.tpBuyAbove'],
  ['sell SL below the bid', 'sell', { stopLoss: 1.09 }, {}, { stopsLevel: null }, 'tr.val.slSellAbove'],
  ['sell SL too close', 'sell', { stopLoss: 1.1001 }, {}, {}, 'tr.val.slSellTooClose'],
  ['sell TP above the bid', 'sell', { takeProfit: 1.2 }, {}, { stopsLevel: null }, 'tr.val.tpSellBelow'],
  ['sell TP too close', 'sell', { takeProfit: 1.0999 }, {}, {}, 'tr.val.tpSellTooClose'],
  // pending orders ignore the stream and staleness, and skip market checks without a quote
  ['limit without price', 'buy', { type: 'limit' }, {}, {}, 'tr.val.priceMissing'],
  ['limit price off the grid', 'buy', { type: 'limit', price: 1.090001 }, {}, {}, 'tr.val.priceSltpTick'],
  ['buy limit above the ask', 'buy', { type: 'limit', price: 1.2 }, {}, {}, 'tr.val.buyLimit'],
  ['sell limit below the bid', 'sell', { type: 'limit', price: 1.05 }, {}, {}, 'tr.val.sellLimit'],
  ['buy stop below the ask', 'buy', { type: 'stop', price: 1.05 }, {}, {}, 'tr.val.buyStop'],
  ['sell stop above the bid', 'sell', { type: 'stop', price: 1.2 }, {}, {}, 'tr.val.sellStop'],
  ['buy limit with a stale, disconnected feed', 'buy', { type: 'limit', price: 1.09 }, { streamStatus: 'disconnected', quoteTime: NOW - 60_000 }, {}, null],
  ['buy limit without a quote', 'buy', { type: 'limit', price: 1.3 }, { quote: null }, {}, null],
  ['buy limit SL against the order price', 'buy', { type: 'limit', price: 1.09, stopLoss: 1.0899 }, {}, {}, 'tr.val.slBuyTooClose'],
  ['stop-limit without price', 'buy', { type: 'stop_limit', stopLimitPrice: 1.2 }, {}, {}, 'tr.val.priceStopMissing'],
  ['stop-limit without limit price', 'buy', { type: 'stop_limit', price: 1.2 }, {}, {}, 'tr.val.stopLimitPriceMissing'],
  ['stop-limit prices off the grid', 'buy', { type: 'stop_limit', price: 1.2, stopLimitPrice: 1.1999999 }, {}, {}, 'tr.val.priceStopLimitSltpTick'],
  ['buy stop-limit below the ask', 'buy', { type: 'stop_limit', price: 1.05, stopLimitPrice: 1.05 }, {}, {}, 'tr.val.buyStopLimit'],
  ['sell stop-limit above the bid', 'sell', { type: 'stop_limit', price: 1.2, stopLimitPrice: 1.2 }, {}, {}, 'tr.val.sellStopLimit'],
  ['buy stop-limit with limit equal to price', 'buy', { type: 'stop_limit', price: 1.2, stopLimitPrice: 1.2 }, {}, {}, null],
  ['buy stop-limit with limit one tick above', 'buy', { type: 'stop_limit', price: 1.2, stopLimitPrice: 1.20001 }, {}, {}, 'tr.val.stopLimitLePrice'],
  ['sell stop-limit with limit below price', 'sell', { type: 'stop_limit', price: 1.05, stopLimitPrice: 1.04999 }, {}, {}, 'tr.val.stopLimitGePrice'],
  ['stop-limit SL measured from the limit price', 'buy', { type: 'stop_limit', price: 1.2, stopLimitPrice: 1.19, stopLoss: 1.1899 }, {}, {}, 'tr.val.slBuyTooClose'],
]

describe('new-order validation', () => {
  it.each(cases)('%s', (_name, side, order, market, params, key, values) => {
    const reason: Reason | null = validateNewOrder(side, { ...MARKET, ...order }, { ...FX, ...params }, { ...LIVE, ...market })
    expect(reason?.key ?? null).toBe(key)
    if (values) expect(reason?.values).toEqual(values)
  })

  it('treats an instrument without meta as unlimited and tradable', () => {
    expect(validateNewOrder('buy', { ...MARKET, volume: 0.0037 }, DEFAULT_PARAMS, LIVE)).toBeNull()
  })
})

describe('side buttons', () => {
  it.each<[string, Partial<OrderDraft>, boolean, boolean]>([
    ['market order, valid', {}, false, true],
    ['while submitting', {}, true, false],
    ['limit without price', { type: 'limit' }, false, false],
    ['stop-limit without its limit price', { type: 'stop_limit', price: 1.2 }, false, false],
  ])('%s', (_name, order, submitting, enabled) => {
    expect(sideEnabled({ ...MARKET, ...order }, null, submitting)).toBe(enabled)
  })
})
