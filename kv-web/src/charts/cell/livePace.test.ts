import { describe, expect, it } from 'vitest'
import { UNFOCUSED_PERIOD_MS, isDue, phaseOf } from './livePace'

describe('live pace of unfocused cells', () => {
  it.each([
    // now, last drawn, phase, due
    [1000, null, 0, true],
    [1100, 1000, 0, false],
    [1200, 1000, 0, true],
    [2399, 1200, 0, false],
    [1333, 1300, 133, true],
    [1332, 1300, 133, false],
    [5000, 1000, 400, true],
  ])('a candle at %i after a draw at %s with phase %i: due %s', (now, last, phase, due) => {
    expect(isDue(now, last, phase)).toBe(due)
  })

  it('spreads the nine cells of a grid over the period, so one stream of candles draws them in different frames', () => {
    const phases = Array.from({ length: 9 }, (_, i) => phaseOf(i))
    expect(new Set(phases).size).toBe(9)
    // Candles every 83 ms (12 a second) for a few periods: no candle is due in more than one cell.
    const last: (number | null)[] = phases.map(() => 0)
    for (let now = 83; now < 5 * UNFOCUSED_PERIOD_MS; now += 83) {
      const due = phases.map((p, i) => isDue(now, last[i]!, p))
      expect(due.filter(Boolean).length).toBeLessThanOrEqual(1)
      due.forEach((d, i) => d && (last[i] = now))
    }
    // Each cell still drew about once a period.
    expect(last.every((t) => t !== null && t > 3 * UNFOCUSED_PERIOD_MS)).toBe(true)
  })
})
