import { describe, expect, it } from 'vitest'
import { historyRow, moneyTotals, readTotals, totalsFromRows, type HistoryRecord } from './rows'

const digitsOf = () => 5
const CLOSED: HistoryRecord = {
  id: 'h1', instrument_id: 'i1', ticket: 12, symbol: 'EURUSD', side: 'buy', status: 'closed', quantity_lots: 0,
  original_quantity_lots: 1, avg_entry_price: 1.1, close_price: 1.105, stop_loss: null, take_profit: 1.2,
  commission_accrued: 7, swap_accrued: -2, pnl_closed: 500, closed_at: '2026-03-02T10:00:00Z', updated_at: null,
}

describe('history rows', () => {
  it('shows a full close with its opening volume and close price', () => {
    const row = historyRow(CLOSED, digitsOf)
    expect(row).toMatchObject({ volume: '1', price: '1.10500', open: '1.10000', tp: '1.20000', sl: '', commission: '7', swap: '-2', profit: 500 })
  })

  it('shows a partial close as closed / opening volume, without a close price', () => {
    const row = historyRow({ ...CLOSED, status: 'open', quantity_lots: 0.7, close_price: null, closed_at: null, updated_at: '2026-03-02T11:00:00Z', pnl_closed: 30 }, digitsOf)
    expect(row).toMatchObject({ volume: '0.3 / 1', price: '', profit: 30 })
    expect(row.time).not.toBe('')
  })

  it('takes the commission from the ledger view when known', () => {
    expect(historyRow(CLOSED, digitsOf, 9.5).commission).toBe('9.5')
  })
})

describe('history totals', () => {
  it('computes net = profit + swap − commission from the rows when the procedure fails', () => {
    expect(totalsFromRows([{ profit: 100, commission: '7', swap: '-2' }])).toEqual({ total_profit: 100, total_commission: 7, total_swap: -2, total_net: 91 })
  })

  it.each<[unknown, ReturnType<typeof readTotals>]>([
    [[{ total_profit: '10', total_commission: 1, total_swap: null, total_net: 9 }], { total_profit: 10, total_commission: 1, total_swap: 0, total_net: 9 }],
    [{ total_profit: 5, total_commission: 0, total_swap: 0, total_net: 5 }, { total_profit: 5, total_commission: 0, total_swap: 0, total_net: 5 }],
    [[], null],
    [null, null],
  ])('reads the procedure answer %j', (data, totals) => expect(readTotals(data)).toEqual(totals))

  it('sums deposits and withdrawals as absolute values and credit with its sign', () => {
    expect(moneyTotals([
      { type: 'deposit', amount: 100 }, { type: 'withdrawal', amount: -40 }, { type: 'credit', amount: -50 },
      { type: 'bonus', amount: 20 }, { type: 'fee', amount: -3 },
    ])).toEqual({ deposit: 100, withdrawal: 40, credit: -30 })
  })
})
