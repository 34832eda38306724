// What the trading area reads of the market: instruments with their trading
// parameters, live quotes and their age, the market-closed set and the stream
// state. The app builds it over the market area's catalogue, quote store and
// stream; tests pass a plain object.
import { inject, type InjectionKey } from 'vue'
import type { TicketMarket } from '../ticket'
import type { InstrumentParams } from '../ticket/numbers'

export interface TradingMarket extends TicketMarket {
  paramsOf(instrumentId: string): InstrumentParams
  digitsOf(instrumentId: string): number
  /** The label of a symbol as the lists show it. */
  displaySymbol(symbol: string): string
  /** Symbols a user can pick in the ticket's instrument picker. */
  symbols(): readonly string[]
}

export const TradingMarketKey: InjectionKey<TradingMarket> = Symbol('tradingMarket')

export function injectTradingMarket(): TradingMarket {
  const m = inject(TradingMarketKey)
  if (!m) throw new Error('trading market not provided')
  return m
}
