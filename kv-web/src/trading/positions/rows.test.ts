import { describe, expect, it } from 'vitest'
import { applyProfits, drawdownLeft, lostPosition, parseDrawdownLimit, reloadRows, rowTotals, trailingText, type PositionRecord } from './rows'

const digitsOf = () => 5
const rec = (id: string, pnl: number): PositionRecord => ({
  id, instrument_id: 'i1', ticket: 1, symbol: 'EURUSD', side: 'buy', quantity_lots: 0.1, avg_entry_price: 1.1,
  stop_loss: null, take_profit: null, trailing_type: null, trailing_value: null, commission_accrued: '0.7',
  swap_accrued: null, pnl_floating: pnl, opened_at: '2026-03-02T10:00:00Z',
})

describe('position rows', () => {
  it('keeps the streamed profit of known ids on reload; new ids take the stored profit', () => {
    const first = reloadRows([rec('a', 1)], [], digitsOf)
    const streamed = applyProfits(first, [{ id: 'a', pnl_floating: 5 }])
    const again = reloadRows([rec('a', 1), rec('b', 2)], streamed, digitsOf)
    expect(again.map((r) => r.profit)).toEqual([5, 2])
  })

  it('ignores a partial update for ids not in the list', () => {
    const rows = reloadRows([rec('a', 1)], [], digitsOf)
    expect(applyProfits(rows, [{ id: 'zz', pnl_floating: 9 }])).toBe(rows)
  })

  it.each<[string[], string[], boolean]>([
    [['a', 'b'], ['a'], true],
    [['a', 'b'], ['a', 'c'], true],
    [['a'], ['a', 'b'], false],
    [['a'], ['a'], false],
  ])('list %j, snapshot %j: lost %s', (list, snap, lost) => {
    const rows = reloadRows(list.map((id) => rec(id, 0)), [], digitsOf)
    expect(lostPosition(rows, snap.map((id) => ({ id })))).toBe(lost)
  })

  it('sums profit, commission and swap', () => {
    const rows = reloadRows([rec('a', 1.5), rec('b', -4)], [], digitsOf)
    expect(rowTotals(rows)).toEqual({ profit: -2.5, commission: 1.4, swap: 0 })
  })

  it.each<['pips' | 'percent' | null, number | null, number | null, string | null]>([
    ['pips', 0.0015, 0.00001, '150.0 pts'],
    ['pips', 0.0015, null, '~'],
    ['percent', 0.5, 0.00001, '0.5%'],
    [null, null, 0.00001, null],
  ])('trailing %s %s → %s', (type, raw, tick, text) => expect(trailingText(type, raw, tick)).toBe(text))
})

describe('drawdown limit', () => {
  it.each<[number | null, number | null, number | null, string]>([
    [20, 10000, 9200, '12.00'],
    [20, 9000, 9500, '20.00'],
    [0, 10000, 9000, '0.00'],
    [5, 10000, 9000, '0.00'],
    [10, null, 9000, '10.00'],
  ])('limit %s, peak %s, equity %s → %s', (limit, peak, equity, left) => expect(drawdownLeft(limit, peak, equity)).toBe(left))

  it.each<[string, number | null]>([['12,5', 12.5], ['100,5', null], ['0', 0], ['', null], ['-1', null]])(
    'typed %j → %s', (text, v) => expect(parseDrawdownLimit(text)).toBe(v))
})
