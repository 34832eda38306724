import { afterEach, describe, expect, it } from 'vitest'
import {
  applyMarketStatus,
  chartLogoPath,
  clearMarketStatus,
  cryptoAssetIconUrl,
  cryptoNetworkIconUrl,
  displayDescription,
  displaySymbol,
  fmtPriceByInstrumentId,
  formatPrice,
  getDigitsForInstrumentId,
  getTickSizeForInstrumentId,
  instrumentById,
  instrumentBySymbol,
  instrumentLogoPath,
  instrumentMetaById,
  isMarketClosed,
  isMarketClosedBySymbol,
  isPriceOnTick,
  isVolumeOnStep,
  letterAvatar,
  marketClosedIds,
  sessionTimeZone,
  setCatalogueRows,
  symbolKey,
  tradingSessionString,
  watchlistLabel,
  type InstrumentRow,
  type SessionRow,
} from './index'

const row = (over: Partial<InstrumentRow> & { id: string; symbol: string }): InstrumentRow => ({
  description: null,
  asset_class: 'forex',
  digits: 5,
  tick_size: 0.00001,
  is_trading_enabled: true,
  ...over,
})

afterEach(() => {
  setCatalogueRows([])
  clearMarketStatus()
})

describe('symbol keys', () => {
  it.each([
    [' eur/usd ', 'EURUSD'],
    ['#aapl', '#AAPL'],
    ['EUR/USD/', 'EURUSD'],
    [null, ''],
    [undefined, ''],
  ])('%j → %j', (input, key) => expect(symbolKey(input)).toBe(key))
})

describe('lookups', () => {
  it('finds by id and by trimmed upper-cased symbol; a later row with the same symbol wins; rows without id or symbol are skipped', () => {
    setCatalogueRows([
      row({ id: '1', symbol: 'EURUSD', description: 'first' }),
      row({ id: '2', symbol: 'EURUSD', description: 'second' }),
      { id: null, symbol: 'NOID' },
      { id: '3', symbol: null },
    ])
    expect(instrumentById('1')?.description).toBe('first')
    expect(instrumentBySymbol(' eurusd ')?.id).toBe('2')
    expect(instrumentBySymbol('NOID')).toBeNull()
    expect(instrumentById('3')).toBeNull()
    expect(instrumentById('')).toBeNull()
  })

  it.each([
    [{ digits: 11 }, 5],
    [{ digits: -1 }, 5],
    [{ digits: 0 }, 0],
    [{ digits: null }, 0],
    [{ digits: '3' }, 3],
  ])('digits of %j read as %i', (over, digits) => {
    setCatalogueRows([row({ id: 'x', symbol: 'X', ...over })])
    expect(getDigitsForInstrumentId('x')).toBe(digits)
  })

  it('normalises the meta and answers defaults for unknown ids', () => {
    setCatalogueRows([row({ id: 'x', symbol: 'X', tick_size: 0, min_lot: null, lot_step: -1, max_lot: 50, stops_level: null, is_trading_enabled: null })])
    expect(instrumentMetaById('x')).toMatchObject({ tick_size: null, min_lot: null, lot_step: null, max_lot: 50, stops_level: 0, is_trading_enabled: false })
    expect(instrumentMetaById('nope')).toMatchObject({ digits: 5, tick_size: null, is_trading_enabled: true })
    expect(getTickSizeForInstrumentId('nope')).toBeNull()
    expect(fmtPriceByInstrumentId('nope', 1.2)).toBe('1.20000')
  })
})

describe('price formatting', () => {
  it.each([
    [1.23456789, 5, '1.23457'],
    [' 42 ', 0, '42'],
    ['—', 2, '—'],
    ['', 2, '—'],
    [null, 2, '—'],
    ['abc', 2, '—'],
    [Infinity, 2, '—'],
    [3.5, -2, '4'],
  ])('%j with %i digits → %j', (value, digits, text) => expect(formatPrice(value, digits)).toBe(text))
})

describe('tick and lot-step rules', () => {
  it.each([
    [1.23456, 0.00001, true],
    [1.234565, 0.00001, false],
    [1.234565, 0, true],
    [1.234565, null, true],
    [null, 0.01, true],
    ['', 0.01, true],
    [Number.NaN, 0.01, false],
    ['abc', 0.01, false],
    [2050.35, 0.05, true],
  ])('price %j on tick %j: %j', (price, tick, ok) => expect(isPriceOnTick(price, tick)).toBe(ok))

  it.each([
    [0.03, 0.01, 0.01, true],
    [0.035, 0.01, 0.01, false],
    [1.5, 0.5, 1, true],
    [1.2, 0.5, 1, false],
    [1.2, null, 1, true],
    [0.3, 0.1, null, true],
    [Infinity, 0.01, 0.01, false],
    [null, 0.01, 0.01, false],
  ])('volume %j, step %j from %j: %j', (volume, step, min, ok) => expect(isVolumeOnStep(volume, step, min)).toBe(ok))
})

describe('display rules', () => {
  it.each([
    ['#ABBOTT', 'Abbott Laboratories (ABT)', 'ABT', 'Abbott Laboratories'],
    ['#BRK', 'Berkshire ( BRK.B )', 'BRK.B', 'Berkshire'],
    ['#ABBOTT', undefined, 'ABBOTT', 'ABBOTT'],
    ['#ONLY', '(ONLY)', 'ONLY', '(ONLY)'],
    ['#LONG', 'Too long (ABCDEFGHI)', 'LONG', 'Too long (ABCDEFGHI)'],
    ['BRENT_OIL', 'Brent crude', 'BRENT OIL', 'Brent crude'],
    ['eurusd', ' Euro vs US Dollar ', 'EURUSD', 'Euro vs US Dollar'],
    ['XAUUSD', '', 'XAUUSD', 'XAUUSD'],
  ])('%s / %j → %j, %j', (symbol, description, shown, described) => {
    expect(displaySymbol(symbol, description ?? null)).toBe(shown)
    expect(displayDescription(symbol, description ?? null)).toBe(described)
  })

  it('takes the description from the catalogue when none is given', () => {
    setCatalogueRows([row({ id: 'a', symbol: '#AAPL', description: 'Apple Inc. (AAPL)' })])
    expect(displaySymbol('#AAPL')).toBe('AAPL')
    expect(displayDescription('#aapl')).toBe('Apple Inc.')
    expect(watchlistLabel('#AAPL')).toBe('AAPL')
    expect(watchlistLabel('EURUSD')).toBeUndefined()
    expect(letterAvatar('AAPL')).toBe('AA')
  })
})

describe('trading session string', () => {
  const rows = (...list: Array<[string, string, string]>): SessionRow[] =>
    list.map(([day_of_week, start_time, end_time]) => ({ day_of_week, start_time, end_time, timezone: 'UTC' }))
  const days = (names: string[], start: string, end: string) => names.map((d) => [d, start, end] as [string, string, string])
  const MON_THU = ['monday', 'tuesday', 'wednesday', 'thursday']
  const MON_FRI = [...MON_THU, 'friday']
  const WEEK = ['sunday', ...MON_FRI, 'saturday']

  it.each([
    ['forex week', rows(['sunday', '22:00', '24:00'], ...days(MON_THU, '00:00', '24:00'), ['Friday', '0:00', '22:00']), '2200-2200:23456'],
    ['stock hours', rows(...days(MON_FRI, '14:30', '21:00:00')), '1430-2100:23456'],
    ['daily break', rows(...days(WEEK, '00:00', '23:00')), '0000-2300:1234567'],
    ['over the week boundary', rows(['saturday', '20:00', '24:00'], ['sunday', '00:00', '02:00'], ['monday', '09:00', '17:00']), '0900-1700:2|2000-0200:1'],
    ['no rows', [], '24x7'],
    ['always open', rows(...days(WEEK, '00:00', '24:00')), '24x7'],
    ['duplicates', rows(['monday', '09:00', '17:00'], ['MONDAY', '09:00', '17:00']), '0900-1700:2'],
    ['end before start skipped', rows(['friday', '22:00', '02:00']), '24x7'],
    ['invalid rows skipped', rows(['funday', '09:00', '17:00'], ['monday', '25:00', '26:00'], ['monday', '9:60', '10:00'], ['monday', '24:30', '24:45']), '24x7'],
  ])('%s', (_name, input, expected) => expect(tradingSessionString(input)).toBe(expected))

  it.each([
    [[{ timezone: 'Europe/London' }, { timezone: ' Europe/London ' }], 'Europe/London'],
    [[{ timezone: 'Europe/London' }, { timezone: 'America/New_York' }], 'UTC'],
    [[{ timezone: '' }], 'UTC'],
  ])('time zone of %j is %s', (input, zone) => expect(sessionTimeZone(input)).toBe(zone))
})

describe('logos and icons', () => {
  it.each([
    ['#ABBOTT', '/img/instruments/eq-abbott.svg'],
    ['EURUSD', '/img/instruments/eurusd.svg'],
    ['BRENT OIL', '/img/instruments/brent-oil.svg'],
  ])('logo of %s', (symbol, path) => expect(instrumentLogoPath(symbol)).toBe(path))

  it('maps crypto codes and falls back to the generic icons', () => {
    expect(chartLogoPath('#AAPL')).toBe('/img/instruments/#aapl.svg')
    expect(cryptoAssetIconUrl(' USDCE ')).toBe('/crypto-icons/assets/usdc.svg')
    expect(cryptoAssetIconUrl('pol')).toBe('/crypto-icons/assets/matic.svg')
    expect(cryptoAssetIconUrl('shib')).toBe('/crypto-icons/assets/generic.svg')
    expect(cryptoNetworkIconUrl('ARB')).toBe('/crypto-icons/networks/arb.svg')
    expect(cryptoNetworkIconUrl('matic')).toBe('/crypto-icons/networks/generic.svg')
  })
})

describe('market-closed set', () => {
  it('applies full snapshots to an empty set and partial updates to a copy', () => {
    setCatalogueRows([row({ id: 'a', symbol: 'EURUSD' }), row({ id: 'b', symbol: 'US500' })])
    applyMarketStatus({ a: true, b: true }, false)
    const before = marketClosedIds.value
    applyMarketStatus({}, true)
    expect(marketClosedIds.value).toBe(before)
    applyMarketStatus({ b: false }, true)
    expect([...marketClosedIds.value]).toEqual(['a'])
    expect(before.has('b')).toBe(true)
    expect(isMarketClosedBySymbol('eur/usd')).toBe(true)
    expect(isMarketClosedBySymbol('UNKNOWN')).toBe(false)
    applyMarketStatus({}, false)
    expect(isMarketClosed('a')).toBe(false)
    expect(isMarketClosed('')).toBe(false)
  })
})
