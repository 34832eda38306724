import { describe, expect, it } from 'vitest'
import { answeredPosition } from '../operations/placed'
import { applyProfits, drawdownLeft, lostPosition, marginLevelText, parseDrawdownLimit, reloadRows, rowTotals, trailingText, withAnswered, type PositionRecord } from './rows'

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

describe('a position from an order answer', () => {
  // The engine's answer to POST /orders: numbers as numbers, and fields the list does not use.
  const wire = (over: Record<string, unknown> = {}) => ({
    ok: true,
    id: 'ord-1',
    position: {
      id: 'p-new', sub_account_id: 'sub-1', instrument_id: 'i1', ticket: 7, symbol: 'EURUSD', side: 'sell', status: 'open',
      quantity_lots: 0.2, original_quantity_lots: 0.2, avg_entry_price: 1.10012, close_price: null, stop_loss: null,
      take_profit: 1.09, trailing_type: null, trailing_value: 0, commission_accrued: 1.4, swap_accrued: 0,
      pnl_floating: -2.4, margin_used: 44, opened_at: '2026-03-02T10:05:00.000Z', closed_at: null, ...over,
    },
  })

  it.each<[string, unknown]>([
    ['no position (a pending order)', { ok: true, id: 'o', order: { id: 'o' } }],
    ['no answer body', null],
    ['a position without an id', wire({ id: '' })],
    ['a position without a side', wire({ side: 'long' })],
  ])('%s gives nothing to show', (_, answer) => {
    expect(answeredPosition(answer)).toBeNull()
  })

  it('reads as the row the reload will bring', () => {
    const answered = answeredPosition(wire())!
    expect(answered).toMatchObject({ subAccountId: 'sub-1', open: true })
    const [row] = withAnswered([], answered, digitsOf)
    expect(row).toMatchObject({ id: 'p-new', ticket: '7', side: 'sell', volume: '0.2', open: '1.10012', tp: '1.09000', sl: '', profit: -2.4, trailing_type: null })
  })

  it.each<[string, Record<string, unknown>, string[]]>([
    ['a new position goes last (the list is in opening order)', {}, ['a', 'b', 'p-new']],
    ['a known position is replaced where it stands', { id: 'a' }, ['a', 'b']],
    ['a closed one leaves the list', { id: 'a', status: 'closed' }, ['b']],
  ])('%s', (_, over, ids) => {
    const rows = reloadRows([rec('a', 1), rec('b', 2)], [], digitsOf)
    const next = withAnswered(rows, answeredPosition(wire(over))!, digitsOf)
    expect(next.map((r) => r.id)).toEqual(ids)
    const shown = next.find((r) => r.id === (over.id ?? 'p-new'))
    if (over.status !== 'closed') expect(shown).toMatchObject({ profit: -2.4, volume: '0.2' })
  })

  it('an unknown closed position changes nothing', () => {
    const rows = reloadRows([rec('a', 1)], [], digitsOf)
    expect(withAnswered(rows, answeredPosition(wire({ status: 'closed' }))!, digitsOf)).toBe(rows)
  })
})

describe('drawdown limit', () => {
  it.each<[number | null, number | null, number | null, string]>([
    [20, 10000, 9200, '12.00'],
    [20, 9000, 9500, '20.00'],
    [0, 10000, 9000, '0.00'],
    [5, 10000, 9000, '0.00'],
    [10, null, 9000, '10.00'],
  ])('limit %s, peak %s, equity %s → %s', (limit, peak, equity, left) => expect(drawdownLeft(limit, peak, equity)).toBe(left))

  it.each<[unknown, string]>([[null, '0.00%'], [undefined, '0.00%'], ['', '0.00%'], [0, '0.00%'], [1523.456, '1523.46%'], ['87.5', '87.50%']])(
    'margin level %j is written %s', (level, text) => expect(marginLevelText(level)).toBe(text))

  it.each<[string, number | null]>([['12,5', 12.5], ['100,5', null], ['0', 0], ['', null], ['-1', null]])(
    'typed %j → %s', (text, v) => expect(parseDrawdownLimit(text)).toBe(v))
})
