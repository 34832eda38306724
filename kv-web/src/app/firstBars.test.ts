import { describe, expect, it, vi } from 'vitest'
import { createFirstBars } from './firstBars'

function harness() {
  const frames: (() => void)[] = []
  const timers: { cb: () => void; ms: number; cleared: boolean }[] = []
  const bars = createFirstBars({
    nextFrame: (cb) => frames.push(cb),
    whenIdle: (cb) => frames.push(cb),
    setTimer: (cb, ms) => {
      const t = { cb, ms, cleared: false }
      timers.push(t)
      return t
    },
    clearTimer: (h) => ((h as { cleared: boolean }).cleared = true),
    fallbackMs: 5000,
  })
  const runFrame = () => frames.splice(0).forEach((f) => f())
  const work = vi.fn()
  bars.after(work)
  const flush = () => new Promise((r) => setTimeout(r, 0))
  return { bars, frames, timers, runFrame, work, flush }
}

describe('first bars', () => {
  it('settles two frames and an idle moment after the first bars arrive, once, and stops the fallback timer', async () => {
    const h = harness()
    h.bars.noteBars()
    h.bars.noteBars()
    expect(h.frames).toHaveLength(1)
    h.runFrame()
    h.runFrame()
    await h.flush()
    expect(h.work).not.toHaveBeenCalled()
    h.runFrame()
    await h.flush()
    expect(h.bars.settled()).toBe(true)
    expect(h.work).toHaveBeenCalledTimes(1)
    expect(h.timers[0]!.cleared).toBe(true)
  })

  it.each([
    ['the fallback timer fires (no bars ever come)', (h: ReturnType<typeof harness>) => h.timers[0]!.cb()],
    ['the start ends without a chart', (h: ReturnType<typeof harness>) => h.bars.settle()],
  ])('settles when %s', async (_name, act) => {
    const h = harness()
    expect(h.timers[0]!.ms).toBe(5000)
    act(h)
    await h.flush()
    expect(h.work).toHaveBeenCalledTimes(1)
    const late = vi.fn()
    h.bars.after(late)
    await h.flush()
    expect(late).toHaveBeenCalledTimes(1)
  })

  it('runs nothing for a terminal closed before its bars', async () => {
    const h = harness()
    h.bars.noteBars()
    h.bars.dispose()
    expect(h.timers[0]!.cleared).toBe(true)
    h.runFrame()
    h.runFrame()
    h.runFrame()
    h.timers[0]!.cb()
    await h.flush()
    expect(h.bars.settled()).toBe(false)
    expect(h.work).not.toHaveBeenCalled()
  })
})
