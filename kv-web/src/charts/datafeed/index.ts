// The datafeed each chart cell hands to the kit: symbol descriptions from the
// catalogue, history from the engine in the six served timeframes, and live
// candles pushed from the stream to the listeners of a symbol and resolution.
import type { Bar, DatafeedConfiguration, IDatafeedChartApi, LibrarySymbolInfo } from 'charting_library'
import { BASE_BY_RESOLUTION, KIT_RESOLUTIONS, RESOLUTION_BY_BASE, resolutionOf } from '../grid/layouts'
import { type CandleFetcher, fetchBars } from './bars'

export { candlesOf, fetchBars, type CandleFetcher, type EngineCandle } from './bars'

/** What the datafeed knows of an instrument to describe it. */
export interface InstrumentInfo {
  readonly id: string
  readonly symbol: string
  readonly description: string | null
  readonly digits: number | null
  readonly asset_class: string | null
}

export interface DatafeedInputs {
  fetchCandles: CandleFetcher
  /** The catalogue first, the backend otherwise; null when unknown. */
  findInstrument(symbol: string): Promise<InstrumentInfo | null>
  /** The trading session string and its time zone (Part of the catalogue). */
  sessionOf(instrumentId: string): Promise<{ session: string; timezone: string }>
  /** The logo path when one exists (probed once per symbol). */
  logoOf?(symbol: string): Promise<string | null>
  exchange?: string
  onLastClose?(symbol: string, close: number, timeMs: number): void
  /** The last chart following a symbol in a served timeframe ('1m', …) stopped. */
  onUnfollowed?(symbol: string, timeframe: string): void
}

export interface LiveCandle {
  readonly ts_ms: number
  readonly o: number
  readonly h: number
  readonly l: number
  readonly c: number
  readonly v: number
}

type Listener = { key: string; onBar: (bar: Bar) => void; feed: IDatafeedChartApi }

// One table for the page: every cell's datafeed registers here, the stream pushes here.
const listeners = new Map<string, Listener>()

/**
 * Hands a live candle to the charts following that symbol and timeframe; with
 * `feed`, only to the charts of that datafeed (one cell), so that cells on the
 * same symbol each keep their own pace.
 */
export function pushLiveCandle(symbol: string, timeframe: string, candle: LiveCandle, feed?: IDatafeedChartApi): number {
  const resolution = RESOLUTION_BY_BASE[timeframe]
  if (!resolution) return 0
  const key = `${symbol}|${resolution}`
  const bar: Bar = { time: candle.ts_ms, open: candle.o, high: candle.h, low: candle.l, close: candle.c, volume: candle.v }
  let n = 0
  for (const l of listeners.values()) {
    if (l.key !== key || (feed && l.feed !== feed)) continue
    n++
    try {
      l.onBar(bar)
    } catch (e) {
      console.error('[tvDatafeed] listener failed', e)
    }
  }
  return n
}

export function listenerCount(): number {
  return listeners.size
}

/** Whether a chart of the page follows the live bars of a symbol in a served timeframe ('1m', …). */
export function isFollowed(symbol: string, timeframe: string): boolean {
  const resolution = RESOLUTION_BY_BASE[timeframe]
  if (!resolution) return false
  const key = `${symbol.trim().toUpperCase()}|${resolution}`
  for (const l of listeners.values()) if (l.key.toUpperCase() === key) return true
  return false
}

export function pricescaleOf(digits: unknown): number {
  return typeof digits === 'number' && Number.isFinite(digits) && digits >= 0 ? 10 ** Math.round(digits) : 1
}

export function createDatafeed(inputs: DatafeedInputs): IDatafeedChartApi {
  const exchange = inputs.exchange ?? 'CFD'
  const resolved = new Map<string, LibrarySymbolInfo>()
  const configuration: DatafeedConfiguration = {
    supported_resolutions: [...KIT_RESOLUTIONS],
    supports_marks: false,
    supports_timescale_marks: false,
    supports_time: true,
  }
  const feed: IDatafeedChartApi = {
    onReady(callback) {
      setTimeout(() => callback(configuration), 0)
    },
    resolveSymbol(name, onResolve, onError) {
      const key = name.trim().toUpperCase()
      const cached = resolved.get(key)
      if (cached) return onResolve(cached)
      void (async () => {
        const inst = await inputs.findInstrument(key).catch(() => null)
        if (!inst) {
          console.warn('[tvDatafeed]', 'SYMBOL_NOT_FOUND', key)
          return onError('symbol_not_found')
        }
        const [{ session, timezone }, logo] = await Promise.all([
          inputs.sessionOf(inst.id).catch(() => ({ session: '24x7', timezone: 'Etc/UTC' })),
          inputs.logoOf ? inputs.logoOf(inst.symbol).catch(() => null) : Promise.resolve(null),
        ])
        const info: LibrarySymbolInfo = {
          name: inst.symbol,
          ticker: inst.symbol,
          description: inst.description || inst.symbol,
          type: inst.asset_class === 'forex' ? 'forex' : 'cfd',
          session,
          timezone,
          exchange,
          listed_exchange: exchange,
          format: 'price',
          pricescale: pricescaleOf(inst.digits),
          minmov: 1,
          has_intraday: true,
          supported_resolutions: [...KIT_RESOLUTIONS],
          intraday_multipliers: ['1', '5', '15', '60', '240'],
          has_daily: true,
          daily_multipliers: ['1'],
          has_weekly_and_monthly: false,
          volume_precision: 0,
          data_status: 'streaming',
          ...(logo ? { logo_urls: [logo] } : {}),
        }
        resolved.set(key, info)
        onResolve(info)
      })()
    },
    getBars(symbolInfo, resolution, period, onResult, onError) {
      const tf = BASE_BY_RESOLUTION[String(resolution)]
      if (!tf) {
        console.warn('[tvDatafeed]', 'UNSUPPORTED_RESOLUTION', resolution)
        return onError('unsupported_resolution')
      }
      void fetchBars(inputs.fetchCandles, symbolInfo.name, tf, period).then((candles) => {
        if (candles.length === 0) return onResult([], { noData: true })
        const bars: Bar[] = candles.map((c) => ({ time: c.ts * 1000, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume }))
        const last = bars[bars.length - 1]!
        inputs.onLastClose?.(symbolInfo.name, last.close, last.time)
        onResult(bars, { noData: false })
      })
    },
    subscribeBars(symbolInfo, resolution, onTick, listenerGuid) {
      listeners.set(listenerGuid, { key: `${symbolInfo.name}|${resolution}`, onBar: onTick, feed })
    },
    unsubscribeBars(listenerGuid) {
      const gone = listeners.get(listenerGuid)
      listeners.delete(listenerGuid)
      if (!gone || !inputs.onUnfollowed) return
      const [symbol = '', resolution] = gone.key.split('|')
      const timeframe = BASE_BY_RESOLUTION[resolution ?? '']
      if (timeframe && !isFollowed(symbol, timeframe)) inputs.onUnfollowed(symbol, timeframe)
    },
  }
  return feed
}

export { resolutionOf }
