// Bars of one symbol at one resolution: history from the datafeed (in the
// served base resolution, folded when the wanted one is built), older pages
// on demand, and live base bars folded into the last built bar.
import type { Bar, IDatafeedChartApi, LibrarySymbolInfo } from '../api'
import { LiveAggregator, type Resolution, aggregate, baseBarsPerBar, resolutionMinutes } from '../model/resolution'
import { type KitBar, type UnixTime, millisToTime, price } from '../model/units'

export interface BarSourceEvents {
  /** The whole history changed (first load, an older page, a reset). */
  history(bars: readonly KitBar[]): void
  /** The last bar changed or a new one started. */
  live(bar: KitBar): void
  /** No bars at all for the first request, or the datafeed refused. */
  failed(reason: 'no_data' | string): void
}

/** Target bars asked for on first load, and per older page. */
export const FIRST_LOAD_BARS = 400
export const PAGE_BARS = 300
/** Base bars asked for in one request at most. */
export const MAX_BASE_REQUEST = 6000

export function toKitBar(bar: Bar): KitBar | null {
  if (![bar.time, bar.open, bar.high, bar.low, bar.close].every((v) => typeof v === 'number' && Number.isFinite(v))) return null
  return {
    time: millisToTime(bar.time),
    open: price(bar.open),
    high: price(bar.high),
    low: price(bar.low),
    close: price(bar.close),
    volume: typeof bar.volume === 'number' && Number.isFinite(bar.volume) ? bar.volume : 0,
  }
}

/** Sorted by time, one bar per time (a later copy wins). */
export function mergeBars(older: readonly KitBar[], newer: readonly KitBar[]): KitBar[] {
  const byTime = new Map<number, KitBar>()
  for (const b of older) byTime.set(b.time, b)
  for (const b of newer) byTime.set(b.time, b)
  return [...byTime.values()].sort((a, b) => a.time - b.time)
}

function sameBar(a: KitBar, b: KitBar): boolean {
  return a.open === b.open && a.high === b.high && a.low === b.low && a.close === b.close && a.volume === b.volume
}

let guidCounter = 0

export class BarSource {
  private base: KitBar[] = []
  private built: KitBar[] = []
  private readonly aggregator: LiveAggregator | null
  private generation = 0
  private listenerGuid: string | null = null
  private loadingOlder = false
  private exhausted = false

  constructor(
    private readonly datafeed: IDatafeedChartApi,
    private readonly symbolInfo: LibrarySymbolInfo,
    readonly resolution: Resolution,
    readonly baseResolution: Resolution,
    private readonly events: BarSourceEvents,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.aggregator = resolution === baseResolution ? null : new LiveAggregator(resolution)
  }

  get bars(): readonly KitBar[] {
    return this.built
  }

  get hasMoreHistory(): boolean {
    return !this.exhausted
  }

  /** The length of one bar in seconds (months counted as 30 days). */
  get barSeconds(): number {
    return resolutionMinutes(this.resolution) * 60
  }

  start(): void {
    const generation = ++this.generation
    const to = Math.floor(this.now() / 1000) + 1
    this.request(to, FIRST_LOAD_BARS, true, (bars) => {
      if (generation !== this.generation) return
      if (bars.length === 0) {
        this.events.failed('no_data')
        this.subscribe(generation)
        return
      }
      this.setBase(bars)
      this.subscribe(generation)
    }, (reason) => {
      if (generation === this.generation) this.events.failed(reason)
    })
  }

  /** Asks for older bars; resolves with how many base bars arrived. */
  loadOlder(): Promise<number> {
    const oldest = this.base[0]
    if (!oldest || this.loadingOlder || this.exhausted) return Promise.resolve(0)
    this.loadingOlder = true
    const generation = this.generation
    return new Promise((resolve) => {
      this.request(oldest.time, PAGE_BARS, false, (bars) => {
        this.loadingOlder = false
        if (generation !== this.generation) return resolve(0)
        const older = bars.filter((b) => b.time < oldest.time)
        if (older.length === 0) {
          this.exhausted = true
          return resolve(0)
        }
        this.setBase(mergeBars(older, this.base))
        resolve(older.length)
      }, () => {
        this.loadingOlder = false
        resolve(0)
      })
    })
  }

  stop(): void {
    this.generation++
    if (this.listenerGuid) {
      try {
        this.datafeed.unsubscribeBars(this.listenerGuid)
      } catch {
        // A datafeed that fails to unsubscribe must not keep the chart alive.
      }
      this.listenerGuid = null
    }
  }

  private request(to: number, targetBars: number, first: boolean, done: (bars: KitBar[]) => void, failed: (reason: string) => void): void {
    const countBack = Math.min(MAX_BASE_REQUEST, targetBars * baseBarsPerBar(this.resolution, this.baseResolution))
    const baseSeconds = resolutionMinutes(this.baseResolution) * 60
    const period = { from: to - countBack * baseSeconds * 3, to, countBack, firstDataRequest: first }
    let answered = false
    try {
      this.datafeed.getBars(this.symbolInfo, this.baseResolution, period, (bars, meta) => {
        if (answered) return
        answered = true
        const kitBars = meta.noData ? [] : bars.map(toKitBar).filter((b): b is KitBar => b !== null)
        done(mergeBars([], kitBars))
      }, (reason) => {
        if (answered) return
        answered = true
        failed(reason)
      })
    } catch {
      failed('datafeed_error')
    }
  }

  private setBase(bars: KitBar[]): void {
    this.base = bars
    this.built = this.aggregator ? aggregate(bars, this.resolution) : bars.slice()
    this.aggregator?.seed(bars)
    this.events.history(this.built)
  }

  private subscribe(generation: number): void {
    if (generation !== this.generation || this.listenerGuid) return
    const guid = `kit-${++guidCounter}`
    this.listenerGuid = guid
    try {
      this.datafeed.subscribeBars(this.symbolInfo, this.baseResolution, (bar) => {
        if (generation !== this.generation) return
        this.onBaseBar(bar)
      }, guid, () => {
        if (generation === this.generation) this.restart()
      })
    } catch {
      this.listenerGuid = null
    }
  }

  private restart(): void {
    this.stop()
    this.exhausted = false
    this.start()
  }

  private onBaseBar(raw: Bar): void {
    const bar = toKitBar(raw)
    if (!bar) return
    const last = this.base[this.base.length - 1]
    if (last && bar.time < last.time) return
    // A feed repeats the forming bar when only its time was refreshed: nothing to redraw.
    if (last && bar.time === last.time && sameBar(last, bar)) return
    if (last && bar.time === last.time) this.base[this.base.length - 1] = bar
    else this.base.push(bar)
    const built = this.aggregator ? this.aggregator.push(bar) : bar
    if (!built) return
    const lastBuilt = this.built[this.built.length - 1]
    if (lastBuilt && built.time < lastBuilt.time) return
    if (lastBuilt && built.time === lastBuilt.time) this.built[this.built.length - 1] = built
    else this.built.push(built)
    this.events.live(built)
  }

  /** Time of the newest base bar, for tests and the legend. */
  get lastTime(): UnixTime | null {
    return this.built[this.built.length - 1]?.time ?? null
  }
}
