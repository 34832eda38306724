import { describe, expect, it } from 'vitest'
import { IncrementalIndicator, stepperFor, type IndicatorKind } from './indicators'
import { type KitBar, price, unixTime } from './units'

const bars = (closes: number[]): KitBar[] =>
  closes.map((c, i) => ({ time: unixTime(i * 60), open: price(c), high: price(c), low: price(c), close: price(c), volume: 10 + i }))

const run = (kind: IndicatorKind, inputs: number[], closes: number[]) => new IncrementalIndicator(stepperFor(kind, inputs)).reset(bars(closes))

describe('indicator values against a hand-checked table', () => {
  it.each([
    ['sma', [3], [1, 2, 3, 4, 5, 6], 'value', [null, null, 2, 3, 4, 5]],
    ['ema', [3], [1, 2, 3, 4, 5, 6], 'value', [null, null, 2, 3, 4, 5]],
    ['bb', [3, 2], [1, 2, 3], 'upper', [null, null, 2 + 2 * Math.sqrt(2 / 3)]],
    ['bb', [3, 2], [1, 2, 3], 'lower', [null, null, 2 - 2 * Math.sqrt(2 / 3)]],
    ['rsi', [3], [1, 2, 3, 2, 3], 'value', [null, null, null, 66.6667, 77.7778]],
    ['macd', [2, 3, 2], [1, 2, 4, 7, 11], 'macd', [null, null, 0.8333, 1.0556, 1.4074]],
    ['macd', [2, 3, 2], [1, 2, 4, 7, 11], 'signal', [null, null, null, 0.9444, 1.2531]],
    ['macd', [2, 3, 2], [1, 2, 4, 7, 11], 'histogram', [null, null, null, 0.1111, 0.1543]],
  ] as const)('%s %j over %j: %s', (kind, inputs, closes, line, expected) => {
    const got = run(kind, [...inputs], [...closes]).map((v) => v[line])
    expected.forEach((e, i) => {
      if (e === null) expect(got[i]).toBeNull()
      else expect(got[i]).toBeCloseTo(e, 3)
    })
  })

  it('RSI is 100 when prices only rise', () => {
    expect(run('rsi', [2], [1, 2, 3, 4]).at(-1)?.value).toBe(100)
  })
})

describe('live bar updates', () => {
  it.each(['sma', 'ema', 'bb', 'rsi', 'macd'] as const)('%s: updating the forming bar and starting a new one equals recomputing', (kind) => {
    const closes = [5, 6, 4, 7, 8, 6, 9, 10, 9, 11, 12, 10, 13, 14, 12, 15, 13, 16, 17, 15, 18, 19, 17, 20, 21, 19, 22, 23, 21, 24, 25, 22, 26, 27, 25, 28]
    const ind = new IncrementalIndicator(stepperFor(kind, []))
    ind.reset(bars(closes))
    // The forming bar ticks twice, then a new bar opens.
    const all = bars([...closes, 30])
    const lastIndex = closes.length - 1
    ind.update({ ...all[lastIndex]!, close: price(40) })
    ind.update({ ...all[lastIndex]!, close: price(29) })
    const live = ind.update(all[closes.length]!)
    const fresh = new IncrementalIndicator(stepperFor(kind, [])).reset(bars([...closes.slice(0, -1), 29, 30])).at(-1)
    for (const [k, v] of Object.entries(fresh!)) {
      if (v === null) expect(live?.[k]).toBeNull()
      else expect(live?.[k]).toBeCloseTo(v, 9)
    }
  })

  it('ignores a bar older than the last one', () => {
    const ind = new IncrementalIndicator(stepperFor('sma', [2]))
    ind.reset(bars([1, 2, 3]))
    expect(ind.update(bars([9])[0]!)).toBeNull()
  })
})
