import { describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import { useHistory, type HistorySource, type LedgerMovement } from '.'

function setup(ledger: () => Promise<{ data: LedgerMovement[] | null; error: unknown }>) {
  const readLedger = vi.fn(ledger)
  const source: HistorySource = {
    readHistory: async () => ({ data: [], error: null }),
    readCommissions: async () => ({ data: [], error: null }),
    historyTotals: async () => ({ data: { total_profit: 5, total_commission: 1, total_swap: 0, total_net: 4 }, error: null }),
    readClosedTrades: async () => ({ data: [], error: null }),
    readLedger,
  }
  const history = useHistory({ source, activeSubAccountId: shallowRef('sub-1'), digitsOf: () => 5, tabShowing: () => true, masterId: () => 'm1' })
  return { history, readLedger }
}

describe('the History tab totals', () => {
  it.each([
    {
      name: 'the ledger of the active sub-account',
      ledger: async () => ({
        data: [{ type: 'deposit', amount: 500 }, { type: 'withdrawal', amount: -120 }, { type: 'credit', amount: -50 }, { type: 'bonus', amount: 20 }, { type: 'internal_transfer_in', amount: 9 }],
        error: null,
      }),
      money: { deposit: 500, withdrawal: 120, credit: -30 },
    },
    { name: 'a failed ledger read', ledger: async () => ({ data: null, error: new Error('down') }), money: { deposit: 0, withdrawal: 0, credit: 0 } },
  ])('deposit, withdrawal and credit from $name', async ({ ledger, money }) => {
    const { history, readLedger } = setup(ledger)
    await history.loadHistoryRows()
    expect(readLedger).toHaveBeenCalledWith('m1', ['sub-1'], null, null)
    expect(history.money.value).toEqual(money)
    expect(history.totals.value.total_net).toBe(4)
  })
})
