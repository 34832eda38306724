import { describe, expect, it } from 'vitest'
import { defaultVolume, estimateMargin, leverageCapExceeded, type MarginInputs } from './margin'
import { riskVolume, type RiskVolumeInputs } from './riskVolume'
import type { InstrumentParams } from './numbers'
import shared from './margin-cases.json'

const MIDS: Record<string, number> = { EURUSD: 1.1, USDJPY: 150 }
const midOf = (k: string) => MIDS[k] ?? null

const EURUSD: MarginInputs = {
  lots: 1, ask: 1.2, contractSize: 100000, marginRate: 0.01, leverage: 100, leverageEnforced: false,
  calculationType: 'forex', marginCurrency: 'EUR', profitCurrency: 'USD', symbol: 'EURUSD', midOf,
}

describe('margin estimate', () => {
  it.each<[string, Partial<MarginInputs>, number | null]>([
    ['forex, margin currency is the pair base: notional × own price', {}, 1200],
    ['forex quoted against USD as base', { symbol: 'USDJPY', marginCurrency: 'USD', ask: 150 }, 1000],
    ['forex with a third currency converted through its USD pair', { symbol: 'EURGBP', marginCurrency: 'EUR', ask: 0.85 }, 1100],
    ['CFD in USD: lots × contract × price', { calculationType: 'CFD', contractSize: 1, ask: 5000, profitCurrency: 'USD', symbol: 'US500' }, 50],
    ['CFD quoted in EUR uses the EURUSD mid', { calculationType: null, contractSize: 1, ask: 18000, profitCurrency: 'EUR', symbol: 'DE40' }, 198],
    ['CFD quoted in JPY uses 1 / USDJPY', { calculationType: 'cfd', contractSize: 1, ask: 39000, profitCurrency: 'JPY', symbol: 'JP225' }, 2.6],
    ['CFD in a currency nobody quotes: hidden', { calculationType: 'cfd', contractSize: 1, ask: 100, profitCurrency: 'CHF', symbol: 'CH20' }, null],
    ['leverage floor raises the rate', { leverageEnforced: true, leverage: 50 }, 2400],
    ['leverage floor below the rate keeps it', { leverageEnforced: true, leverage: 500 }, 1200],
    ['no ask', { ask: null }, null],
    ['zero margin rate', { marginRate: 0 }, null],
    ['no contract size', { contractSize: null }, null],
  ])('%s', (_name, patch, expected) => {
    const m = estimateMargin({ ...EURUSD, ...patch })
    if (expected === null) expect(m).toBeNull()
    else expect(m).toBeCloseTo(expected, 6)
  })

  it.each<[number, boolean, boolean]>([
    [500, true, true],
    [50, true, false],
    [100, true, false],
    [500, false, false],
  ])('leverage %i (enforced %s) over a 1%% rate warns: %s', (leverage, enforced, warns) => {
    expect(leverageCapExceeded(0.01, leverage, enforced)).toBe(warns)
  })

  it.each<[string, unknown, number]>([
    ['0.01', null, 0.01], ['0.10', null, 0.1], ['1.00', null, 1],
    ['custom', 0.256, 0.26], ['custom', 0.001, 0.01], ['custom', 'x', 0.01],
  ])('default volume %s / %j → %s', (preset, custom, v) => expect(defaultVolume(preset, custom)).toBe(v))
})

// The table the engine's margin rule is tested against too, so the two cannot drift apart.
describe('margin estimate, table shared with the engine', () => {
  const quotes = shared.quotes as Record<string, [number, number]>
  const sharedMidOf = (k: string) => {
    const q = quotes[k]
    return q ? (q[0] + q[1]) / 2 : null
  }
  it.each(shared.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const m = estimateMargin({
      lots: c.lots, ask: c.ask, contractSize: c.contract_size, marginRate: c.margin_rate, leverage: c.leverage,
      leverageEnforced: c.leverage_enforced, calculationType: c.calculation_type, marginCurrency: c.margin_currency,
      profitCurrency: c.profit_currency, symbol: c.symbol, midOf: sharedMidOf,
    })
    if (c.margin_usd === null) expect(m).toBeNull()
    else expect(m).toBeCloseTo(c.margin_usd, 2)
  })
})

const GRID: InstrumentParams = { digits: 5, tickSize: 0.00001, minLot: 0.01, lotStep: 0.01, maxLot: 5, stopsLevel: null, tradingEnabled: true }
const BASE: RiskVolumeInputs = {
  mode: 'money', amount: 100, equity: 10000, entry: 1.1, stopLoss: 1.095, contractSize: 100000,
  profitCurrency: 'USD', symbol: 'EURUSD', midOf, params: GRID,
}

describe('risk-based volume', () => {
  // equity, risk, stop distance and lot grid → volume on the grid, rounded down
  it.each<[string, Partial<RiskVolumeInputs>, number, number]>([
    ['$100 over 50 pips on EURUSD', {}, 0.2, 100],
    ['1% of 10,000 equity', { mode: 'percent', amount: 1 }, 0.2, 100],
    ['rounded down, never up', { amount: 129 }, 0.25, 125],
    ['a lot step of 0.1 from a min of 0.1', { amount: 290, params: { ...GRID, minLot: 0.1, lotStep: 0.1 } }, 0.5, 250],
    ['capped at the maximum lot', { amount: 100000 }, 5, 2500],
    ['a sell stop above entry', { stopLoss: 1.105 }, 0.2, 100],
    ['JPY profit converted with the pair itself', { symbol: 'USDJPY', entry: 150, stopLoss: 149.25, profitCurrency: 'JPY' }, 0.2, 100],
    ['gold: contract 100, $2 stop', { symbol: 'XAUUSD', entry: 2000, stopLoss: 1998, contractSize: 100, params: { ...GRID, tickSize: 0.01 } }, 0.5, 100],
  ])('%s', (_name, patch, volume, risk) => {
    const r = riskVolume({ ...BASE, ...patch })
    expect(r.ok).toBe(true)
    if (r.ok) {
      expect(r.volume).toBe(volume)
      expect(r.risk).toBeCloseTo(risk, 6)
    }
  })

  it.each<[string, Partial<RiskVolumeInputs>, string]>([
    ['no stop loss', { stopLoss: null }, 'noStop'],
    ['stop at entry', { stopLoss: 1.1 }, 'noStop'],
    ['no amount', { amount: 0 }, 'noAmount'],
    ['percent without equity', { mode: 'percent', amount: 1, equity: null }, 'noEquity'],
    ['risk too small for the minimum lot', { amount: 2 }, 'belowMinLot'],
    ['profit currency without a quote', { profitCurrency: 'CHF', symbol: 'EURCHF' }, 'noConversion'],
  ])('%s → %s', (_name, patch, reason) => {
    expect(riskVolume({ ...BASE, ...patch })).toEqual({ ok: false, reason })
  })
})
