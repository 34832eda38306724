import { describe, expect, it } from 'vitest'
import { LiveAggregator, RESOLUTIONS, aggregate, baseResolution, bucketStart, resolutionMinutes, type Resolution } from './resolution'
import { type KitBar, price, unixTime } from './units'

const SERVED = { intraday: [1, 5, 15, 60, 240], daily: [1] }

const bar = (t: number, o: number, h: number, l: number, c: number, v = 1): KitBar => ({
  time: unixTime(t), open: price(o), high: price(h), low: price(l), close: price(c), volume: v,
})

describe('resolutions', () => {
  it('are offered in ascending order of length', () => {
    const minutes = RESOLUTIONS.map(resolutionMinutes)
    expect(minutes).toEqual([...minutes].sort((a, b) => a - b))
    expect(RESOLUTIONS).toHaveLength(15)
  })

  it.each([
    ['1', '1'], ['2', '1'], ['3', '1'], ['5', '5'], ['10', '5'], ['15', '15'], ['30', '15'], ['45', '15'],
    ['60', '60'], ['120', '60'], ['180', '60'], ['240', '240'], ['1D', '1D'], ['1W', '1D'], ['1M', '1D'],
  ] as [Resolution, Resolution][])('%s is built from %s', (r, base) => {
    expect(baseResolution(r, SERVED)).toBe(base)
  })

  it('has no base when the datafeed serves nothing that divides it', () => {
    expect(baseResolution('45', { intraday: [60], daily: [] })).toBeNull()
  })

  it.each([
    ['30', Date.UTC(2024, 0, 3, 10, 44) / 1000, Date.UTC(2024, 0, 3, 10, 30) / 1000],
    ['240', Date.UTC(2024, 0, 3, 10, 44) / 1000, Date.UTC(2024, 0, 3, 8, 0) / 1000],
    // 2024-01-03 is a Wednesday; its week opens on Monday the 1st.
    ['1W', Date.UTC(2024, 0, 3, 10) / 1000, Date.UTC(2024, 0, 1) / 1000],
    ['1W', Date.UTC(2024, 0, 7, 23) / 1000, Date.UTC(2024, 0, 1) / 1000],
    ['1M', Date.UTC(2024, 1, 29, 12) / 1000, Date.UTC(2024, 1, 1) / 1000],
  ] as [Resolution, number, number][])('%s bucket of %i opens at %i', (r, t, start) => {
    expect(bucketStart(unixTime(t), r)).toBe(start)
  })
})

describe('aggregation of built resolutions', () => {
  const m15 = 15 * 60
  const base = [
    bar(0, 1, 3, 0.5, 2, 10),
    bar(m15, 2, 4, 1.5, 3.5, 20),
    bar(2 * m15, 3.5, 3.6, 1, 1.2, 5),
  ]

  it('folds 15m bars into 30m bars: open of the first, extremes, close of the last, summed volume', () => {
    expect(aggregate(base, '30')).toEqual([bar(0, 1, 4, 0.5, 3.5, 30), bar(2 * m15, 3.5, 3.6, 1, 1.2, 5)])
  })

  it('builds the same live bar as aggregating the history would', () => {
    const live = new LiveAggregator('30')
    live.seed(base.slice(0, 1))
    // The forming 15m bar ticks, then closes and a new one starts.
    expect(live.push(bar(m15, 2, 2.5, 1.9, 2.2, 4))).toEqual(bar(0, 1, 3, 0.5, 2.2, 14))
    expect(live.push(base[1]!)).toEqual(bar(0, 1, 4, 0.5, 3.5, 30))
    expect(live.push(base[2]!)).toEqual(bar(2 * m15, 3.5, 3.6, 1, 1.2, 5))
    expect(live.push(bar(0, 9, 9, 9, 9))).toBeNull()
  })

  it('keeps the closed part of a bucket seeded from history', () => {
    const live = new LiveAggregator('30')
    live.seed(base.slice(0, 2))
    expect(live.push({ ...base[1]!, close: price(3.9), high: price(4.2), volume: 25 })).toEqual(bar(0, 1, 4.2, 0.5, 3.9, 35))
  })
})
