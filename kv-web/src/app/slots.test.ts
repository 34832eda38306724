import { describe, expect, it, vi } from 'vitest'
import type { Component } from 'vue'
import type { SlotContribution, SlotName } from '../session/frame/slots'
import { createLazyServices } from './lazyService'
import { frameSlots } from './slots'

function deferred() {
  let resolve!: () => void
  const promise = new Promise<void>((r) => (resolve = r))
  return { promise, resolve }
}

const panel = { name: 'Panel' } as Component
const flush = () => new Promise((r) => setTimeout(r, 0))

// Each start-time slot and what its code waits for: the late texts (panels
// whose screens use them) or nothing (the chart grid, which draws the first
// bars itself); none waits for the first bars (an overlay holds page-wide keys).
describe('frame slots at start', () => {
  it.each<[SlotName, { bars: boolean; texts: boolean }]>([
    ['centre', { bars: false, texts: false }],
    ['header:balance', { bars: false, texts: true }],
    ['right:watchlist', { bars: false, texts: true }],
    ['overlay', { bars: false, texts: true }],
  ])('%s', async (slot, waits) => {
    const bars = deferred()
    const texts = deferred()
    const loadLateTexts = vi.fn(() => texts.promise)
    const load = vi.fn(async () => ({ default: panel }))
    const registry = frameSlots(
      { services: createLazyServices(), firstBars: { drawn: bars.promise }, loadLateTexts },
      [{ slot, load } satisfies SlotContribution],
    )
    let done = false
    void registry.of(slot)[0]!.load().then((m) => {
      expect(m).toEqual({ default: panel })
      done = true
    })
    await flush()
    expect(load).toHaveBeenCalledTimes(waits.bars ? 0 : 1)
    if (waits.bars) {
      expect(loadLateTexts).not.toHaveBeenCalled()
      bars.resolve()
      await flush()
      expect(load).toHaveBeenCalledTimes(1)
    }
    expect(loadLateTexts).toHaveBeenCalledTimes(waits.texts ? 1 : 0)
    expect(done).toBe(!waits.texts)
    texts.resolve()
    await flush()
    expect(done).toBe(true)
  })
})
