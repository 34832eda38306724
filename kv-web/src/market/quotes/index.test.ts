import { describe, expect, it } from 'vitest'
import { effectScope, shallowRef, watch } from 'vue'
import {
  createQuoteStore,
  pctMoveDirection,
  quoteReadiness,
  quoteWhileLive,
  spreadDirection,
  spreadText,
  tickDirection,
  type FrameScheduler,
  type Quote,
} from './index'

function manualFrames() {
  const queue = new Map<number, () => void>()
  let next = 1
  const frames: FrameScheduler = {
    request(cb) {
      queue.set(next, cb)
      return next++
    },
    cancel: (h) => void queue.delete(h),
  }
  return {
    frames,
    pending: () => queue.size,
    run() {
      const cbs = [...queue.values()]
      queue.clear()
      cbs.forEach((cb) => cb())
    },
  }
}

const q = (bid: number, ask: number, last: number, timestamp = '2030-01-01T00:00:00Z') => ({ bid, ask, last, timestamp })

describe('quote store', () => {
  it('applies two ticks for one instrument in one frame as the second, with the previous values of the quote stored before', () => {
    const f = manualFrames()
    const store = createQuoteStore({ frames: f.frames })
    store.onTick({ a: q(1, 2, 1.5) })
    f.run()
    store.onTick({ a: q(3, 4, 3.5) })
    store.onTick({ a: q(5, 6, 5.5, '2030-01-01T00:00:01Z') })
    expect(f.pending()).toBe(1)
    expect(store.peek('a')?.bid).toBe(1)
    f.run()
    expect(store.peek('a')).toEqual({ bid: 5, ask: 6, last: 5.5, prevBid: 1, prevAsk: 2, prevLast: 1.5, prevPrevLast: null })
    expect(store.getTimeCell('a').value).toBe('2030-01-01T00:00:01Z')
  })

  it('keeps the stored quote (and its colouring) while repeated quotes bring the same prices', () => {
    const store = createQuoteStore({ frames: manualFrames().frames })
    const scope = effectScope()
    let renders = 0
    scope.run(() => watch(store.getCell('a'), () => renders++, { flush: 'sync' }))
    store.applyQuotes({ a: q(1, 2, 1.5) })
    store.applyQuotes({ a: q(1.1, 2, 1.5) })
    expect(renders).toBe(2)
    const changed = store.peek('a')
    expect(tickDirection(changed!.bid, changed!.prevBid)).toBe('up')
    store.applyQuotes({ a: q(1.1, 2, 1.5, '2030-01-01T00:00:05Z') })
    store.applyQuotes({ a: q(1.1, 2, 1.5, '2030-01-01T00:00:06Z') })
    expect(renders).toBe(2)
    expect(store.peek('a')).toBe(changed)
    expect(store.getTimeCell('a').value).toBe('2030-01-01T00:00:06Z')
    store.applyQuotes({ a: q(1.05, 2, 1.5) })
    expect(renders).toBe(3)
    expect(tickDirection(store.peek('a')!.bid, store.peek('a')!.prevBid)).toBe('down')
    scope.stop()
  })

  it('hands out a null cell before the first quote that fills in later, and clears everything', () => {
    const f = manualFrames()
    const store = createQuoteStore({ frames: f.frames })
    const cell = store.getCell('z')
    expect(cell.value).toBeNull()
    store.applyQuotes({ z: q(1, 2, 1.5) })
    expect(cell.value?.ask).toBe(2)
    store.onTick({ z: q(9, 9, 9) })
    store.clear()
    expect(f.pending()).toBe(0)
    expect(cell.value).toBeNull()
    expect(store.peek('z')).toBeNull()
  })
})

describe('colouring rules', () => {
  const quote = (over: Partial<Quote>): Quote => ({ bid: 1, ask: 1.0002, last: 1, prevBid: null, prevAsk: null, prevLast: null, prevPrevLast: null, ...over })

  it.each([
    [{ last: 102, prevLast: 101, prevPrevLast: 100 }, 'down'], // +0.990% after +1%
    [{ last: 104, prevLast: 102, prevPrevLast: 101 }, 'up'],
    [{ last: 100, prevLast: 100, prevPrevLast: 100 }, null],
    [{ last: 100, prevLast: 100, prevPrevLast: null }, null],
  ])('%% column of %j is %j', (over, dir) => expect(pctMoveDirection(quote(over))).toBe(dir))

  it('colours the spread by widening and narrowing and writes it by size', () => {
    expect(spreadDirection(quote({ bid: 1, ask: 1.0003, prevBid: 1, prevAsk: 1.0002 }), 0.00001)).toBe('up')
    expect(spreadDirection(quote({ bid: 1, ask: 1.0001, prevBid: 1, prevAsk: 1.0002 }), 0.00001)).toBe('down')
    expect(spreadText(12.4)).toBe('12')
    expect(spreadText(9.96)).toBe('10.0')
    expect(spreadText(2.345)).toBe('2.3')
    expect(spreadText(null)).toBe('—')
  })
})

describe('quote readiness for market orders', () => {
  const now = Date.parse('2030-01-01T00:00:16Z')
  const fresh = { bid: 1, ask: 2, last: 1.5, prevBid: null, prevAsk: null, prevLast: null, prevPrevLast: null }
  it.each([
    [false, fresh, '2030-01-01T00:00:15Z', 'waitingMarket'],
    [true, null, null, 'noQuote'],
    [true, { ...fresh, ask: null }, '2030-01-01T00:00:15Z', 'noQuote'],
    [true, fresh, '2030-01-01T00:00:00Z', 'staleData'],
    [true, fresh, '2030-01-01T00:00:01Z', 'ok'],
    [true, fresh, 'not a time', 'ok'],
  ] as const)('connected %j, quote %j at %j → %s', (connected, quote, ts, answer) =>
    expect(quoteReadiness(connected, quote, ts, now)).toBe(answer))
})

describe('quoteWhileLive', () => {
  it('follows the cell while live, holds the last quote without re-running while not, and catches up when live again', () => {
    const m = manualFrames()
    const store = createQuoteStore({ frames: m.frames })
    const live = shallowRef(true)
    const shown = quoteWhileLive(() => store.getCell('1'), () => live.value)
    const seen: (number | null | undefined)[] = []
    const scope = effectScope()
    scope.run(() => watch(shown, (q) => seen.push(q?.bid), { immediate: true, flush: 'sync' }))
    store.applyQuotes({ '1': { bid: 1, ask: 2 } })
    live.value = false
    store.applyQuotes({ '1': { bid: 3, ask: 4 } })
    store.applyQuotes({ '1': { bid: 5, ask: 6 } })
    expect(shown.value?.bid).toBe(1)
    live.value = true
    expect(seen).toEqual([undefined, 1, 5])
    scope.stop()
  })
})
