// Where chart cells get their bars, made when the first cell needs it (it
// loads with the first chart, not with the page): one datafeed per cell over
// the page's early first requests and the bars the page's charts already hold.
import type { IDatafeedChartApi } from 'charting_library'
import { createFirstBars } from './firstBars'
import { type DatafeedInputs, type LiveCandle, createDatafeed, isFollowed } from './index'
import { SERVED_BAR_SECONDS, createRecentBars } from './recentBars'

export type CellFeedsInputs = Pick<DatafeedInputs, 'fetchCandles' | 'findInstrument' | 'sessionOf' | 'exchange' | 'onLastClose'>

export interface CellFeeds {
  /** Starts the first request of a symbol and grid timeframe unless the page holds its bars or one is recent. */
  prefetch(symbol: string, tf: string): void
  newDatafeed(): IDatafeedChartApi
  /** A candle from the stream, for the bars the page holds. */
  live(symbol: string, tf: string, candle: LiveCandle): void
  /** The stream stopped or started again. */
  clear(): void
}

export function createCellFeeds(inputs: CellFeedsInputs): CellFeeds {
  const recent = createRecentBars({ barSeconds: (tf) => SERVED_BAR_SECONDS[tf] ?? null, isFollowed })
  const firstBars = createFirstBars(inputs.fetchCandles, undefined, recent)
  return {
    prefetch: (symbol, tf) => firstBars.prefetch(symbol, tf),
    newDatafeed: () => createDatafeed({ ...inputs, fetchCandles: firstBars.request, onUnfollowed: (symbol, tf) => recent.forget(symbol, tf) }),
    live: (symbol, tf, candle) => recent.live(symbol, tf, candle),
    clear: () => recent.clear(),
  }
}
