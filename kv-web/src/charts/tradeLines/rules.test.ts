import { describe, expect, it } from 'vitest'
import { type PositionLineInput, checkLevel, dragLabel, levelToast, lineSpecs, snapToTick } from './rules'

const buy: PositionLineInput = { id: 'p1', entry: 1.1, sl: 1.09, tp: null, side: 'buy', digits: 5, tickSize: 0.00001, stopsLevel: 20, reference: 1.1, lots: '0.10' }
const sell: PositionLineInput = { ...buy, id: 'p2', side: 'sell', reference: null, entry: 1.2 }

describe('drag snap-back rules', () => {
  it.each([
    ['buy SL inside the minimum distance snaps back', buy, 'sl', 1.09985, { ok: false, key: 'tr.drag.minDistance', pts: 20 }],
    ['buy SL beyond the minimum distance is sent', buy, 'sl', 1.09975, { ok: true }],
    ['buy SL above the ask names the ask', buy, 'sl', 1.1001, { ok: false, key: 'tr.drag.slBelowBuy', ref: 'tr.drag.refAsk' }],
    ['buy TP below the ask', buy, 'tp', 1.0999, { ok: false, key: 'tr.drag.tpAboveBuy', ref: 'tr.drag.refAsk' }],
    ['sell TP above the entry without a quote names the entry', sell, 'tp', 1.21, { ok: false, key: 'tr.drag.tpBelowSell', ref: 'tr.drag.refEntry' }],
    ['sell SL below the entry', sell, 'sl', 1.19, { ok: false, key: 'tr.drag.slAboveSell', ref: 'tr.drag.refEntry' }],
    ['sell SL far above is sent', sell, 'sl', 1.21, { ok: true }],
    ['a level of zero is invalid', buy, 'tp', 0, { ok: false, key: 'tr.toast.invalidLevel' }],
    ['without stops level only the side matters', { ...buy, stopsLevel: null }, 'sl', 1.09999, { ok: true }],
  ] as const)('%s', (_name, position, role, level, expected) => {
    expect(checkLevel(position, role, level)).toEqual(expected)
  })

  it('snaps to the tick without float noise', () => {
    expect(snapToTick(1.234567, 0.0001)).toBe(1.2346)
    expect(snapToTick(0.30000000000000004, 0.1)).toBe(0.3)
    expect(snapToTick(5.5, null)).toBe(5.5)
  })

  it('labels a drag with the signed distance in points', () => {
    expect(dragLabel(buy, 1.09975)).toBe('1.09975  -25 pts')
    expect(dragLabel({ ...buy, tickSize: null }, 1.10012)).toBe('1.10012  +12 pts')
  })

  it('draws stop loss, take profit and entry per position, then alerts', () => {
    const specs = lineSpecs([{ ...buy, tp: 1.2 }], [{ alertId: 'a1', price: 1.15, digits: 5, tickSize: null }])
    expect(specs.map((s) => `${s.role}:${s.text}:${s.editable}`)).toEqual(['sl:SL:true', 'tp:TP:true', 'entry:Buy 0.10:false', 'alert::true'])
  })
})

describe('the toast of a dropped level', () => {
  const t = (k: string) => ({ 'tr.ticket.buy': 'Buy', 'tr.ticket.sell': 'Sell' })[k] ?? k
  it.each([
    { side: 'buy' as const, lots: '0.01', role: 'sl' as const, ok: true, message: null, expected: { kind: 'success', title: 'tr.toast.slUpdated', action: 'Buy 0.01', message: 'SL → 1.09500' } },
    { side: 'sell' as const, lots: 1.5, role: 'tp' as const, ok: false, message: 'Invalid TP', expected: { kind: 'error', title: 'tr.toast.tpNotUpdated', action: 'Sell 1.5', message: 'Invalid TP' } },
    { side: 'sell' as const, lots: '0.10', role: 'sl' as const, ok: false, message: null, expected: { kind: 'error', title: 'tr.toast.slNotUpdated', action: 'Sell 0.1', message: 'tr.err.requestFailed' } },
  ])('$role $side $lots, sent ok $ok: an order toast "$expected.action"', ({ side, lots, role, ok, message, expected }) => {
    const toast = levelToast({ symbol: 'EURUSD', side, lots, role, price: 1.095, digits: 5 }, { ok, message }, t)
    expect(toast).toEqual({ ...expected, category: 'order', tone: 'neutral', symbol: 'EURUSD' })
  })
})
