// Time ↔ bar index on a series with gaps (weekends, closed sessions). Inside
// the data a time maps to its bar (fractional between two bars); beyond either
// end it is extrapolated by the resolution's length, so drawings may reach
// into the future or past the loaded history.
import { type BarIndex, type UnixTime, barIndex, unixTime } from './units'

export class TimeIndex {
  constructor(
    private readonly times: readonly UnixTime[],
    private readonly stepSeconds: number,
  ) {}

  get length(): number {
    return this.times.length
  }

  indexOf(t: UnixTime): BarIndex {
    const times = this.times
    const n = times.length
    if (n === 0) return barIndex(0)
    const first = times[0]!
    const last = times[n - 1]!
    if (t <= first) return barIndex((t - first) / this.stepSeconds)
    if (t >= last) return barIndex(n - 1 + (t - last) / this.stepSeconds)
    let lo = 0
    let hi = n - 1
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1
      if (times[mid]! <= t) lo = mid
      else hi = mid
    }
    const a = times[lo]!
    const b = times[hi]!
    return barIndex(lo + (b === a ? 0 : (t - a) / (b - a)))
  }

  timeOf(i: BarIndex): UnixTime {
    const times = this.times
    const n = times.length
    if (n === 0) return unixTime(0)
    if (i <= 0) return unixTime(Math.round(times[0]! + i * this.stepSeconds))
    if (i >= n - 1) return unixTime(Math.round(times[n - 1]! + (i - (n - 1)) * this.stepSeconds))
    const lo = Math.floor(i)
    const a = times[lo]!
    const b = times[lo + 1]!
    return unixTime(Math.round(a + (i - lo) * (b - a)))
  }

  /** The bar nearest to an index, or -1 without data. */
  nearestBar(i: BarIndex): number {
    if (this.times.length === 0) return -1
    return Math.min(this.times.length - 1, Math.max(0, Math.round(i)))
  }
}
