import { describe, expect, it } from 'vitest'
import type { Bar, IDatafeedChartApi, LibrarySymbolInfo } from '../api'
import type { Resolution } from '../model/resolution'
import { BarSource } from './barSource'

/** A datafeed with one bar of history whose live callback the test calls. */
function feed() {
  let live: (bar: Bar) => void = () => undefined
  const datafeed = {
    getBars: (_i: unknown, _r: unknown, _p: unknown, onResult: (bars: Bar[], meta: { noData: boolean }) => void) =>
      onResult([{ time: 60_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }], { noData: false }),
    subscribeBars: (_i: unknown, _r: unknown, onTick: (bar: Bar) => void) => void (live = onTick),
    unsubscribeBars: () => undefined,
  } as unknown as IDatafeedChartApi
  return { datafeed, push: (bar: Bar) => live(bar) }
}

describe('BarSource live bars', () => {
  it.each([
    ['the same forming bar again', { time: 60_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }, 0],
    ['a new close of the forming bar', { time: 60_000, open: 1, high: 2, low: 0.5, close: 1.6, volume: 10 }, 1],
    ['only more volume', { time: 60_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 11 }, 1],
    ['the next bar with the same prices', { time: 120_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }, 1],
    ['an older bar', { time: 0, open: 1, high: 2, low: 0.5, close: 1.7, volume: 10 }, 0],
  ])('%s: %i redraw(s)', (_name, bar, redraws) => {
    const f = feed()
    const live: unknown[] = []
    const source = new BarSource(f.datafeed, { name: 'X' } as LibrarySymbolInfo, '1' as Resolution, '1' as Resolution, {
      history: () => undefined,
      live: (b) => live.push(b),
      failed: () => undefined,
    }, () => 200_000)
    source.start()
    f.push(bar)
    expect(live).toHaveLength(redraws)
  })
})
