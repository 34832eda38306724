// Risk-based volume: with a stop loss set, the user names how much money (or
// which share of equity) the trade may lose, and the ticket proposes the
// largest volume on the lot grid whose loss at the stop stays within it.
import { lotLimits, type InstrumentParams } from './numbers'
import { usdFactor, type MidOf } from './margin'

export type RiskMode = 'money' | 'percent'

export interface RiskVolumeInputs {
  readonly mode: RiskMode
  /** Money in US dollars, or a percentage of equity. */
  readonly amount: number
  readonly equity: number | null
  /** The price the position would open at (ask for buy, bid for sell, or the pending price). */
  readonly entry: number | null
  readonly stopLoss: number | null
  readonly contractSize: number | null
  readonly profitCurrency: string | null
  readonly symbol: string
  readonly midOf: MidOf
  readonly params: InstrumentParams
}

export type RiskVolume =
  | { readonly ok: true; readonly volume: number; readonly risk: number; readonly capped: boolean }
  | { readonly ok: false; readonly reason: 'noStop' | 'noAmount' | 'noEquity' | 'noPrice' | 'noConversion' | 'belowMinLot' }

const pos = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0

/** The money one lot loses when the price moves from entry to the stop, in US dollars. */
export function lossPerLot(entry: number, stop: number, contractSize: number, factor: number): number {
  return Math.abs(entry - stop) * contractSize * factor
}

export function riskVolume(i: RiskVolumeInputs): RiskVolume {
  if (!pos(i.amount)) return { ok: false, reason: 'noAmount' }
  if (i.stopLoss === null || !Number.isFinite(i.stopLoss)) return { ok: false, reason: 'noStop' }
  if (!pos(i.entry) || !pos(i.contractSize)) return { ok: false, reason: 'noPrice' }
  if (Math.abs(i.entry - i.stopLoss) < 1e-12) return { ok: false, reason: 'noStop' }
  let money = i.amount
  if (i.mode === 'percent') {
    if (!pos(i.equity)) return { ok: false, reason: 'noEquity' }
    money = (i.equity * i.amount) / 100
  }
  const factor = usdFactor(i.profitCurrency, i.symbol, i.entry, i.midOf)
  if (factor === null || !Number.isFinite(factor) || factor <= 0) return { ok: false, reason: 'noConversion' }
  const perLot = lossPerLot(i.entry, i.stopLoss, i.contractSize, factor)
  const { min, step, max } = lotLimits(i.params)
  const base = pos(i.params.minLot) ? i.params.minLot : 0
  const raw = money / perLot
  // Rounded down onto the grid; the small epsilon keeps 0.3/0.1-style quotients whole.
  const steps = Math.floor((raw - base) / step + 1e-9)
  let volume = Math.round((base + steps * step) * 1e8) / 1e8
  if (volume < min - 1e-12) return { ok: false, reason: 'belowMinLot' }
  let capped = false
  if (max !== null && volume > max + 1e-12) {
    volume = max
    capped = true
  }
  return { ok: true, volume, risk: volume * perLot, capped }
}
