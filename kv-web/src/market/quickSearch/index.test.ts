import { describe, expect, it } from 'vitest'
import type { InstrumentRow } from '../catalogue/rules'
import { groupByClass, rankInstruments } from './rank'

const catalogue: InstrumentRow[] = [
  ['EURUSD', 'Euro vs US Dollar', 'forex'],
  ['GBPUSD', 'British Pound vs US Dollar', 'forex'],
  ['USDJPY', 'US Dollar vs Japanese Yen', 'forex'],
  ['EURGBP', 'Euro vs British Pound', 'forex'],
  ['XAUUSD', 'Gold vs US Dollar', 'metals'],
  ['XAUEUR', 'Gold vs Euro', 'metals'],
  ['XAGUSD', 'Silver vs US Dollar', 'metals'],
  ['US500', 'S&P 500', 'indices'],
  ['EU50', 'Euro Stoxx 50', 'indices'],
  ['USOIL', 'WTI Crude Oil', 'commodities'],
  ['BTCUSD', 'Bitcoin vs US Dollar', 'crypto'],
  ['BCHUSD', 'Bitcoin Cash vs US Dollar', 'crypto'],
  ['#AAPL', 'Apple Inc. (AAPL)', 'shares'],
  ['#HIDDEN', 'Hidden Corp (HID)', 'shares'],
].map(([symbol, description, asset_class], i) => ({
  id: String(i + 1),
  symbol: symbol!,
  description: description!,
  asset_class: asset_class!,
  is_visible: symbol !== '#HIDDEN',
}))

describe('quick search ranking', () => {
  it.each([
    ['eur', 'EURUSD'],
    ['EUR/USD', 'EURUSD'],
    ['gold', 'XAUUSD'],
    ['btc', 'BTCUSD'],
    ['bitcoin cash', 'BCHUSD'],
    ['aapl', '#AAPL'],
    ['apple', '#AAPL'],
    ['eu50', 'EU50'],
    ['s&p', 'US500'],
    ['silver', 'XAGUSD'],
    ['xgu', 'XAGUSD'],
    ['oil', 'USOIL'],
    ['jpy', 'USDJPY'],
  ])('%j → %s first', (query, symbol) => expect(rankInstruments(query, catalogue)[0]?.row.symbol).toBe(symbol))

  it('finds nothing for blank or unmatched text, and never hidden instruments', () => {
    expect(rankInstruments('  ', catalogue)).toEqual([])
    expect(rankInstruments('zzzz', catalogue)).toEqual([])
    expect(rankInstruments('hidden', catalogue)).toEqual([])
  })

  it('groups hits by class in the order of each class’s best hit', () => {
    const groups = groupByClass(rankInstruments('usd', catalogue))
    expect(groups.map((g) => g.assetClass)).toEqual(['forex', 'metals', 'crypto'])
    expect(groups[0]!.hits[0]!.row.symbol).toBe('USDJPY')
  })
})
