import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createToastQueue, type GatedCategory, type ToastQueueOptions } from './index'
import { toneFrequency } from '../../platform/sound'

let seq = 0
function queue(options: ToastQueueOptions = {}) {
  const playTone = vi.fn()
  const q = createToastQueue({ playTone, isSoundEnabled: () => true, isCategoryEnabled: () => true, now: Date.now, newId: () => `t${++seq}`, ...options })
  return { q, playTone, titles: () => q.toasts.value.map((t) => t.title) }
}

beforeEach(() => {
  vi.useFakeTimers()
  seq = 0
})
afterEach(() => {
  vi.useRealTimers()
  localStorage.clear()
})

describe('toast queue', () => {
  it('keeps the last three of four quick pushes', () => {
    const { q, titles } = queue()
    for (const title of ['a', 'b', 'c', 'd']) q.push({ title })
    expect(titles()).toEqual(['b', 'c', 'd'])
  })

  it('cancels the timer of a toast pushed out, so it cannot remove a later one', () => {
    const { q, titles } = queue()
    q.push({ title: 'a', kind: 'success' })
    vi.advanceTimersByTime(5000)
    for (const title of ['b', 'c', 'd']) q.push({ title, kind: 'error' })
    vi.advanceTimersByTime(4000) // a's 9 s are over
    expect(titles()).toEqual(['b', 'c', 'd'])
    expect(vi.getTimerCount()).toBe(3)
  })

  it.each([
    ['success', 9000],
    ['warning', 14000],
    ['error', 14000],
  ] as const)('closes a %s toast after %i ms', (kind, ms) => {
    const { q } = queue()
    q.push({ title: 'x', kind })
    vi.advanceTimersByTime(ms - 1)
    expect(q.toasts.value).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(q.toasts.value).toHaveLength(0)
  })

  it('keeps a persistent toast until it is dismissed', () => {
    const { q } = queue()
    const id = q.push({ title: 'x', kind: 'warning', persistent: true })!
    vi.advanceTimersByTime(60_000)
    expect(q.toasts.value.map((t) => t.id)).toEqual([id])
    q.dismiss(id)
    expect(q.toasts.value).toHaveLength(0)
  })

  it('dismiss removes the toast and its timer', () => {
    const { q } = queue()
    const id = q.push({ title: 'x' })!
    q.dismiss(id)
    expect(q.toasts.value).toHaveLength(0)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('drops a keyed toast repeated within 700 ms and shows it again after', () => {
    const { q, titles } = queue()
    expect(q.push({ title: '1', key: 'order:1' })).not.toBeNull()
    vi.advanceTimersByTime(699)
    expect(q.push({ title: '2', key: 'order:1' })).toBeNull()
    vi.advanceTimersByTime(1)
    expect(q.push({ title: '3', key: 'order:1' })).not.toBeNull()
    expect(titles()).toEqual(['1', '3'])
  })

  it('remembers only the most recent key', () => {
    const { q, titles } = queue()
    q.push({ title: 'a', key: 'A' })
    q.push({ title: 'b', key: 'B' })
    q.push({ title: 'a again', key: 'A' })
    q.push({ title: 'unkeyed' })
    q.push({ title: 'a thrice', key: 'A' })
    expect(titles()).toEqual(['b', 'a again', 'unkeyed'])
  })

  it('replaces a toast pushed again under the same id', () => {
    const { q } = queue()
    q.push({ id: 'disc:7', title: 'old', persistent: true })
    q.push({ id: 'disc:7', title: 'new', persistent: true })
    expect(q.toasts.value.map((t) => `${t.id}=${t.title}`)).toEqual(['disc:7=new'])
  })

  it('fills defaults', () => {
    const { q } = queue()
    q.push({ title: 'x' })
    expect(q.toasts.value[0]).toMatchObject({
      id: 't1', kind: 'success', tone: 'neutral', symbol: '', action: '', message: '', persistent: false, category: null, disconnect: null,
    })
  })

  it('clear removes everything and every timer', () => {
    const { q } = queue()
    q.push({ title: 'a' })
    q.push({ title: 'b', persistent: true })
    q.clear()
    expect(q.toasts.value).toHaveLength(0)
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('notification switches and sound', () => {
  it.each<[string | undefined, GatedCategory | 'system' | undefined, boolean]>([
    ['false', 'order', false],
    ['false', 'system', true],
    ['false', undefined, true],
    ['true', 'order', true],
    [undefined, 'order', true],
  ])('kv_notif_order %j: a %s toast shown = %s', (stored, category, shown) => {
    if (stored !== undefined) localStorage.setItem('kv_notif_order', stored)
    const playTone = vi.fn()
    const q = createToastQueue({ playTone, isSoundEnabled: () => true })
    q.push({ title: 'x', category })
    expect(q.toasts.value.length === 1).toBe(shown)
    expect(playTone).toHaveBeenCalledTimes(shown ? 1 : 0)
  })

  it.each(['copy', 'funds', 'margin'] as const)('reads the %s switch', (category) => {
    localStorage.setItem(`kv_notif_${category}`, 'false')
    const q = createToastQueue({ playTone: () => {} })
    expect(q.push({ title: 'x', category })).toBeNull()
  })

  it('beeps only when sound is on, and a failing beep loses no toast', () => {
    localStorage.setItem('kv_notif_sound', 'false')
    const silent = vi.fn()
    createToastQueue({ playTone: silent }).push({ title: 'x' })
    expect(silent).not.toHaveBeenCalled()

    const broken = createToastQueue({ isSoundEnabled: () => true, playTone: () => { throw new Error('no audio') } })
    expect(broken.push({ title: 'x', kind: 'error' })).not.toBeNull()
    expect(broken.toasts.value).toHaveLength(1)
  })

  it.each([['success', 880], ['error', 440], ['warning', 660]] as const)('a %s beep is %i Hz', (kind, hz) => {
    expect(toneFrequency(kind)).toBe(hz)
  })
})

describe('beep', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('plays a 0.12 s sine through a gain of 0.1 on one shared, resumed context', async () => {
    const made: FakeContext[] = []
    class FakeContext {
      state = 'suspended'
      currentTime = 5
      destination = {}
      resume = vi.fn(async () => { this.state = 'running' })
      oscillators: { type: string; frequency: { value: number }; start: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn> }[] = []
      gains: { gain: { value: number } }[] = []
      constructor() { made.push(this) }
      createOscillator() {
        const o = { type: '', frequency: { value: 0 }, connect: vi.fn(), disconnect: vi.fn(), start: vi.fn(), stop: vi.fn(), onended: null }
        this.oscillators.push(o)
        return o
      }
      createGain() {
        const g = { gain: { value: 0 }, connect: vi.fn(), disconnect: vi.fn() }
        this.gains.push(g)
        return g
      }
    }
    vi.stubGlobal('AudioContext', FakeContext)
    vi.resetModules()
    const { playToastTone } = await import('../../platform/sound')
    playToastTone('success')
    playToastTone('error')
    expect(made).toHaveLength(1)
    const ctx = made[0]!
    expect(ctx.resume).toHaveBeenCalledTimes(1)
    expect(ctx.oscillators.map((o) => [o.type, o.frequency.value])).toEqual([['sine', 880], ['sine', 440]])
    expect(ctx.gains.map((g) => g.gain.value)).toEqual([0.1, 0.1])
    expect(ctx.oscillators[0]!.start).toHaveBeenCalledWith(5)
    expect(ctx.oscillators[0]!.stop).toHaveBeenCalledWith(5.12)
  })

  it('ignores a platform without audio', async () => {
    vi.stubGlobal('AudioContext', class { constructor() { throw new Error('no device') } })
    vi.resetModules()
    const { playToastTone } = await import('../../platform/sound')
    expect(() => playToastTone('success')).not.toThrow()
  })
})
