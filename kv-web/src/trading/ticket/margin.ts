// The required-margin estimate of the ticket and the leverage-cap warning.
// The amount is in US dollars: the notional is converted from its currency
// with the live quotes, and no estimate is shown rather than a wrong one.
import { symbolKey } from './numbers'

/** The mid of a symbol's live quote when bid and ask are both positive, else null. */
export type MidOf = (symbolKey: string) => number | null

export interface MarginInputs {
  readonly lots: number
  /** The instrument's current ask: the mark price for either side. */
  readonly ask: number | null
  readonly contractSize: number | null
  readonly marginRate: number | null
  readonly leverage: number | null
  readonly leverageEnforced: boolean
  /** "cfd" when absent. */
  readonly calculationType: string | null
  readonly marginCurrency: string | null
  readonly profitCurrency: string | null
  /** The instrument's own symbol. */
  readonly symbol: string
  readonly midOf: MidOf
}

const pos = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0

function currencyKey(c: string | null): string {
  const key = symbolKey(c)
  return key === '' ? 'USD' : key
}

/**
 * Factor that turns an amount in `currency` into US dollars: 1 for USD; the
 * instrument's own price when it is that currency's pair with USD; else the mid
 * of C+USD, else 1 / mid of USD+C; null without either quote.
 */
export function usdFactor(currency: string | null, symbol: string, mark: number, midOf: MidOf): number | null {
  const c = currencyKey(currency)
  if (c === 'USD') return 1
  const own = symbolKey(symbol)
  if (own === `${c}USD`) return mark
  if (own === `USD${c}`) return 1 / mark
  const direct = midOf(`${c}USD`)
  if (pos(direct)) return direct
  const inverse = midOf(`USD${c}`)
  if (pos(inverse)) return 1 / inverse
  return null
}

/** The margin rate after the leverage floor: max(rate, 1 / leverage) when leverage is enforced. */
export function effectiveMarginRate(rate: number, leverage: number | null, enforced: boolean): number {
  return enforced && pos(leverage) ? Math.max(rate, 1 / leverage) : rate
}

/** Required margin in US dollars, or null when it cannot be computed honestly. */
export function estimateMargin(i: MarginInputs): number | null {
  if (!pos(i.lots) || !pos(i.ask) || !pos(i.contractSize) || !pos(i.marginRate)) return null
  const rate = effectiveMarginRate(i.marginRate, i.leverage, i.leverageEnforced)
  const forex = (i.calculationType ?? 'cfd').toUpperCase() === 'FOREX'
  const notional = forex ? Math.abs(i.lots) * i.contractSize : Math.abs(i.lots) * i.contractSize * i.ask
  const factor = usdFactor(forex ? i.marginCurrency : i.profitCurrency, i.symbol, i.ask, i.midOf)
  if (factor === null || !Number.isFinite(factor)) return null
  return notional * factor * rate
}

/** The account's leverage is above what the instrument's margin rate allows. */
export function leverageCapExceeded(marginRate: number | null, leverage: number | null, enforced: boolean): boolean {
  return enforced && pos(marginRate) && pos(leverage) && leverage > 1 / marginRate + 1e-9
}

/** The default ticket volume of a preset; custom is max(0.01, value) with 2 decimals. */
export function defaultVolume(preset: string, custom: unknown): number {
  switch (preset) {
    case '0.01':
      return 0.01
    case '0.10':
      return 0.1
    case '1.00':
      return 1
    default: {
      const n = typeof custom === 'number' ? custom : Number(custom)
      return Number.isFinite(n) ? Math.max(0.01, Math.round(n * 100) / 100) : 0.01
    }
  }
}
