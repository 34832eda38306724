import { describe, expect, it } from 'vitest'
import { calendarMonths, customRange, parseReport, presetRange, type CurvePoint } from './rules'
import { rawReport } from './fixture'

describe('the broker report', () => {
  it('maps every figure, the trades and the curve, and fills the weekday and hour slots', () => {
    const r = parseReport(rawReport())!
    expect(r).toMatchObject({ subAccountId: 'S1', currency: 'EUR', from: '2026-02-27', to: '2026-03-02', timeZone: 'Asia/Tokyo' })
    expect(r.summary).toMatchObject({ returnPct: 2.84, maxDrawdownPct: 4.59, profitFactor: 1.47, avgHoldingSeconds: 6750, moneyIn: 5000, moneyOut: 2000 })
    expect(r.summary.best).toEqual({ ticket: 7, symbol: 'USDJPY', side: 'buy', net: 590, closedAt: '2026-03-01T20:00:00+00:00' })
    expect(r.curve[1]).toEqual({ day: '2026-02-28', balance: 14695, flow: 5000, result: -305, dayReturnPct: -2.03, returnPct: -2.03 })
    expect(r.weekdays.map((b) => [b.key, b.net])).toEqual([[1, 0], [2, 0], [3, 0], [4, 0], [5, 0], [6, -305], [7, 590]])
    expect(r.hours).toHaveLength(24)
    expect(r.hours[5]).toEqual({ key: 5, trades: 1, net: 590 })
  })

  it('keeps the figures that have no value as null (no trades, no losing trade)', () => {
    const summary = { ...rawReport().summary, trades: 0, wins: 0, losses: 0, win_rate_pct: null, profit_factor: null, expectancy: null, avg_holding_seconds: null, best_trade: null, worst_trade: null }
    const r = parseReport(rawReport({ summary, instruments: [], weekdays: [], hours: [] }))!
    expect(r.summary).toMatchObject({ winRatePct: null, profitFactor: null, expectancy: null, avgHoldingSeconds: null, best: null, worst: null })
    expect(r.weekdays.every((b) => b.trades === 0)).toBe(true)
  })

  it.each([
    ['not an object', null],
    ['a list', []],
    ['no summary', rawReport({ summary: undefined })],
    ['a figure that is not a number', rawReport({ summary: { ...rawReport().summary, return_pct: 'lots' } })],
    ['a curve that is not a list', rawReport({ curve: {} })],
    ['a curve point without its balance', rawReport({ curve: [{ day: '2026-03-01', flow: 0, result: 0, day_return_pct: 0, return_pct: 0 }] })],
    ['no sub-account', rawReport({ sub_account_id: null })],
  ])('is refused whole when %s', (_what, raw) => {
    expect(parseReport(raw)).toBeNull()
  })
})

describe('periods', () => {
  const today = new Date('2026-03-10T23:30:00Z')

  it.each([
    ['7d', '2026-03-04'],
    ['30d', '2026-02-09'],
    ['90d', '2025-12-11'],
    ['ytd', '2026-01-01'],
    ['all', null],
  ] as const)('%s starts on %s and runs to today', (key, from) => {
    expect(presetRange(key, today)).toEqual({ from, to: null })
  })

  it.each([
    ['2026-03-01', '2026-03-05', { from: '2026-03-01', to: '2026-03-05' }],
    ['2026-03-10', '2026-03-10', { from: '2026-03-10', to: '2026-03-10' }],
    ['2026-03-01', '2026-04-30', { from: '2026-03-01', to: '2026-04-30' }],
    ['', '2026-03-05', { problem: 'missingDay' }],
    ['2026-02-30', '2026-03-05', { problem: 'missingDay' }],
    ['2026-03-06', '2026-03-05', { problem: 'startsAfterEnd' }],
    ['2026-03-11', '2026-03-12', { problem: 'startsInFuture' }],
  ])('custom %s to %s', (from, to, want) => {
    expect(customRange(from, to, today)).toEqual(want)
  })
})

describe('the calendar', () => {
  const point = (day: string, result = 0): CurvePoint => ({ day, balance: 0, flow: 0, result, dayReturnPct: 0, returnPct: 0 })

  it('lays days out in month grids, Monday first, the newest month on top, days outside the period empty', () => {
    const months = calendarMonths([point('2026-02-27'), point('2026-02-28', 5), point('2026-03-01', -2)])
    expect(months.map((m) => m.month)).toEqual(['2026-03', '2026-02'])
    // 1 March 2026 is a Sunday, 1 February 2026 too.
    expect(months.map((m) => m.lead)).toEqual([6, 6])
    expect(months[1]!.days).toHaveLength(28)
    expect(months[0]!.days[0]!.point?.result).toBe(-2)
    expect(months[0]!.days[1]!.point).toBeNull()
    expect(months[1]!.days[25]!.point).toBeNull()
  })
})
