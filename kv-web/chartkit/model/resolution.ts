// Resolutions: the fifteen the kit offers, how long each lasts, which base
// resolution the datafeed serves for it and how base bars are folded into it.
import { type KitBar, type UnixTime, price, unixTime } from './units'

export type Resolution = '1' | '2' | '3' | '5' | '10' | '15' | '30' | '45' | '60' | '120' | '180' | '240' | '1D' | '1W' | '1M'

export const RESOLUTIONS: readonly Resolution[] = ['1', '2', '3', '5', '10', '15', '30', '45', '60', '120', '180', '240', '1D', '1W', '1M']

const DAY_MINUTES = 1440

/** Length in minutes, counting a day as 1440, a week as 7 days and a month as 30 (for ordering only). */
export function resolutionMinutes(r: Resolution): number {
  if (r === '1D') return DAY_MINUTES
  if (r === '1W') return 7 * DAY_MINUTES
  if (r === '1M') return 30 * DAY_MINUTES
  return Number(r)
}

export function isResolution(value: unknown): value is Resolution {
  return typeof value === 'string' && (RESOLUTIONS as readonly string[]).includes(value)
}

/** Accepts the spellings datafeeds use for the same resolution ("D", "1D", "W", "M"). */
export function normaliseResolution(value: string): Resolution | null {
  const v = value.trim().toUpperCase()
  const alias: Record<string, Resolution> = { D: '1D', W: '1W', M: '1M' }
  const r = alias[v] ?? v
  return isResolution(r) ? r : null
}

/** What the datafeed says it serves: intraday minute multipliers and daily multipliers. */
export interface ServedResolutions {
  readonly intraday: readonly number[]
  readonly daily: readonly number[]
}

/**
 * The served resolution a wanted one is built from: itself when served, else
 * the longest served one that divides it (days for weeks and months).
 * Null when nothing served fits.
 */
export function baseResolution(r: Resolution, served: ServedResolutions): Resolution | null {
  if (r === '1W' || r === '1M' || r === '1D') {
    return served.daily.includes(1) ? '1D' : null
  }
  const minutes = Number(r)
  const fits = served.intraday.filter((m) => m > 0 && minutes % m === 0).sort((a, b) => b - a)
  const m = fits[0]
  if (m === undefined) return null
  const base = String(m)
  return isResolution(base) ? base : null
}

/** How many base bars make one bar of the wanted resolution, roughly (for request sizes). */
export function baseBarsPerBar(r: Resolution, base: Resolution): number {
  return Math.max(1, Math.round(resolutionMinutes(r) / resolutionMinutes(base)))
}

/** Open time of the bar of resolution `r` that contains `t` (UTC; weeks start on Monday). */
export function bucketStart(t: UnixTime, r: Resolution): UnixTime {
  if (r === '1M') {
    const d = new Date(t * 1000)
    return unixTime(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000)
  }
  if (r === '1W') {
    const day = Math.floor(t / 86400)
    // 1970-01-01 was a Thursday: day 0 is weekday 3 counting Monday as 0.
    const weekday = (day + 3) % 7
    return unixTime((day - weekday) * 86400)
  }
  const seconds = resolutionMinutes(r) * 60
  return unixTime(Math.floor(t / seconds) * seconds)
}

/** Folds one base bar into the bar being built (or starts it). */
export function foldBar(into: KitBar | null, bar: KitBar, r: Resolution): KitBar {
  const start = bucketStart(bar.time, r)
  if (!into || into.time !== start) return { ...bar, time: start }
  return {
    time: start,
    open: into.open,
    high: price(Math.max(into.high, bar.high)),
    low: price(Math.min(into.low, bar.low)),
    close: bar.close,
    volume: into.volume + bar.volume,
  }
}

/** Folds base bars (oldest first) into bars of resolution `r`. */
export function aggregate(bars: readonly KitBar[], r: Resolution): KitBar[] {
  const out: KitBar[] = []
  let current: KitBar | null = null
  for (const bar of bars) {
    const next = foldBar(current, bar, r)
    if (current && next.time !== current.time) out.push(current)
    current = next
  }
  if (current) out.push(current)
  return out
}

/**
 * A live bar builder for built resolutions. Base bars arrive repeatedly (the
 * forming one many times); the built bar is the fold of the closed base bars
 * of its bucket plus the latest version of the forming one.
 */
export class LiveAggregator {
  private fixed: KitBar | null = null
  private forming: KitBar | null = null

  constructor(private readonly resolution: Resolution) {}

  /** Seeds from the history's base bars (oldest first); only the last bucket matters. */
  seed(baseBars: readonly KitBar[]): void {
    this.fixed = null
    this.forming = null
    const last = baseBars[baseBars.length - 1]
    if (!last) return
    const start = bucketStart(last.time, this.resolution)
    let first = baseBars.length - 1
    while (first > 0 && bucketStart(baseBars[first - 1]!.time, this.resolution) === start) first--
    for (let i = first; i < baseBars.length - 1; i++) this.fixed = foldBar(this.fixed, baseBars[i]!, this.resolution)
    this.forming = last
  }

  /** The built bar after this base bar, or null for a late update of an older base bar. */
  push(base: KitBar): KitBar | null {
    if (this.forming && base.time < this.forming.time) return null
    if (this.forming && base.time > this.forming.time) {
      const sameBucket = bucketStart(base.time, this.resolution) === bucketStart(this.forming.time, this.resolution)
      this.fixed = sameBucket ? foldBar(this.fixed, this.forming, this.resolution) : null
    }
    this.forming = base
    return this.fixed ? foldBar(this.fixed, base, this.resolution) : { ...base, time: bucketStart(base.time, this.resolution) }
  }
}
