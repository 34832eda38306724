import { describe, expect, it, vi } from 'vitest'
import type { ServiceRequest } from '../../platform/engine'
import { createPreviousCloses, percentChange, percentText } from './index'

function engineAnswering(answers: Record<string, unknown>) {
  const calls: string[] = []
  const engine = vi.fn(async (_path: string, options?: { query?: Record<string, unknown> }) => {
    const symbol = String(options?.query?.symbol)
    calls.push(symbol)
    const a = answers[symbol]
    if (a instanceof Error) return { ok: false, failure: { type: 'network', message: a.message } }
    if (a === undefined) return { ok: false, failure: { type: 'http', status: 404, text: '', json: null } }
    return { ok: true, status: 200, data: a }
  }) as unknown as ServiceRequest
  return { engine, calls }
}

const candles = (...closes: number[]) => ({ candles: closes.map((close) => ({ close })) })

describe('previous closes', () => {
  it('takes the second-to-last close, caches it for 30 minutes, and backs off 60 s after a failure', async () => {
    let now = 0
    const { engine, calls } = engineAnswering({ EURUSD: candles(1.1, 1.2), XAUUSD: candles(2000), BAD: new Error('down') })
    const p = createPreviousCloses({ engine }, { now: () => now })
    expect(await p.getPreviousClose(' EURUSD ')).toBe(1.1)
    expect(await p.getPreviousClose('XAUUSD')).toBeNull()
    expect(await p.getPreviousClose('BAD')).toBeNull()
    now = 59_000
    expect(await p.getPreviousClose('EURUSD')).toBe(1.1)
    expect(await p.getPreviousClose('XAUUSD')).toBeNull()
    expect(calls).toEqual(['EURUSD', 'XAUUSD', 'BAD'])
    now = 61_000
    await p.getPreviousClose('XAUUSD')
    now = 30 * 60_000 + 1
    await p.getPreviousClose('EURUSD')
    expect(calls).toEqual(['EURUSD', 'XAUUSD', 'BAD', 'XAUUSD', 'EURUSD'])
  })

  it.each([[candles(0, 5)], [candles(-1, 5)], [{ candles: 'x' }], [{}]])('a close that is not positive or a bad body (%j) gives none', async (body) => {
    const { engine } = engineAnswering({ A: body })
    expect(await createPreviousCloses({ engine }).getPreviousClose('A')).toBeNull()
  })

  it('warms at most 24 symbols into their cells, skips fresh and backed-off ones, and drops a second warm-up while one runs', async () => {
    const answers: Record<string, unknown> = {}
    const symbols = Array.from({ length: 30 }, (_, i) => `S${i}`)
    for (const s of symbols) answers[s] = candles(i(s), 9)
    function i(s: string) {
      return Number(s.slice(1)) + 1
    }
    const { engine, calls } = engineAnswering(answers)
    const p = createPreviousCloses({ engine })
    const cell = p.previousCloseCell('s3')
    const first = p.warmPreviousCloses([...symbols, 's0', ' S1 '])
    await p.warmPreviousCloses(['S29'])
    await first
    expect(calls).toHaveLength(24)
    expect(cell.value).toBe(4)
    await p.warmPreviousCloses(symbols)
    expect(calls).toHaveLength(30)
  })

  it.each([
    [110, 100, '10.00%'],
    [99, 100, '-1.00%'],
    [0, 100, '—'],
    [110, null, '—'],
  ])('change of %j against %j reads %s', (last, prev, text) => expect(percentText(percentChange(last, prev))).toBe(text))
})
