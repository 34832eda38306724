import { describe, expect, it } from 'vitest'
import type { MasterAccount, SubAccount } from '../../accounts/accounts'
import {
  entryTicket, historyRows, intentRow, pairTransfers, periodProfit, scopeBalance, shownPending, tabRows, ticketDigits, ticketHash, totalsOf,
  type LedgerEntry,
} from './rules'

const ctx = {
  master: { id: 'M', account_number: '900' } as MasterAccount,
  subAccounts: [
    { id: 'A', login_number: 1001, account_type: 'real' },
    { id: 'B', login_number: 1002, account_type: 'real' },
    { id: 'D', login_number: 2001, account_type: 'demo' },
  ] as unknown as SubAccount[],
}
let n = 0
const entry = (over: Partial<LedgerEntry>): LedgerEntry => ({
  id: `e${++n}`, sub_account_id: null, type: 'deposit', amount: 0, currency: 'USD', ticket: null, reference_id: null, comment: '', created_at: '2026-01-01T12:00:00.000Z', ...over,
})
const out = (sub: string | null, amount: number, at: string, comment = 'Internal transfer') =>
  entry({ type: 'internal_transfer_out', sub_account_id: sub, amount: -amount, created_at: at, comment })
const inn = (sub: string | null, amount: number, at: string, comment = 'Internal transfer') =>
  entry({ type: 'internal_transfer_in', sub_account_id: sub, amount, created_at: at, comment })

describe('tickets', () => {
  it.each([
    ['123456789012', '56789012'],
    ['42', '00000042'],
    ['T-7/9', '00000079'],
    ['abc', null],
    [null, null],
  ])('digits of %j → %j', (text, ticket) => expect(ticketDigits(text)).toBe(ticket))

  it('takes the first source with digits, else a hash of the reference', () => {
    expect(entryTicket(entry({ ticket: null, reference_id: 'ref-77' }), { id: 'x', provider: 'atlos', provider_reference: 'pay_123' })).toBe('00000123')
    expect(entryTicket(entry({ reference_id: 'abc' }), undefined)).toBe(ticketHash('abc'))
    expect(ticketHash('abc')).toBe('00096354')
  })
})

describe('transfer pairing', () => {
  it('pairs within 5 s and leaves entries 5.1 s apart unpaired', () => {
    const close = pairTransfers([out('A', 10, '2026-01-01T12:00:00.000Z'), inn('B', 10, '2026-01-01T12:00:04.900Z')])
    expect(close.pairs).toHaveLength(1)
    const far = pairTransfers([out('A', 10, '2026-01-01T12:00:00.000Z'), inn('B', 10, '2026-01-01T12:00:05.100Z')])
    expect(far.pairs).toHaveLength(0)
    expect(far.unpaired).toHaveLength(2)
  })

  it('pairs two identical transfers a minute apart each with its own partner', () => {
    const o1 = out('A', 10, '2026-01-01T12:00:00.000Z')
    const i1 = inn('B', 10, '2026-01-01T12:00:01.000Z')
    const o2 = out('A', 10, '2026-01-01T12:01:00.000Z')
    const i2 = inn('B', 10, '2026-01-01T12:01:00.500Z')
    const { pairs } = pairTransfers([i2, o2, i1, o1])
    expect(pairs.map((p) => [p.out.id, p.in.id])).toEqual([[o2.id, i2.id], [o1.id, i1.id]])
  })

  it('does not pair different amounts or comments', () => {
    expect(pairTransfers([out('A', 10, '2026-01-01T12:00:00Z'), inn('B', 11, '2026-01-01T12:00:00Z')]).pairs).toHaveLength(0)
    expect(pairTransfers([out('A', 10, '2026-01-01T12:00:00Z', 'x'), inn('B', 10, '2026-01-01T12:00:00Z', 'y')]).pairs).toHaveLength(0)
  })
})

describe('Transactions tab rows', () => {
  it('shows a master → active transfer as a Deposit whose note starts with Transfer In and names the master first', () => {
    const rows = tabRows([out(null, 50, '2026-01-01T12:00:00Z'), inn('A', 50, '2026-01-01T12:00:01Z')], new Map(), ctx, 'A')
    expect(rows).toHaveLength(1)
    expect(rows[0]).toMatchObject({ type: 'Deposit', amount: 50 })
    expect(rows[0]!.note).toBe('Transfer In, master_account 900 > sub_account 1001')
  })

  it('shows a sub → sub transfer as Transfer, negative on the paying side, and hides other accounts', () => {
    const entries = [out('A', 20, '2026-01-01T12:00:00Z'), inn('B', 20, '2026-01-01T12:00:01Z'), entry({ sub_account_id: 'B', amount: 5 })]
    expect(tabRows(entries, new Map(), ctx, 'A').map((r) => [r.type, r.amount])).toEqual([['Transfer', -20]])
  })

  it('counts a credit of −50 as bonus money, not as a withdrawal', () => {
    const rows = tabRows([entry({ sub_account_id: 'A', type: 'credit', amount: -50 }), entry({ sub_account_id: 'A', type: 'deposit', amount: 100 }), entry({ sub_account_id: 'A', type: 'withdrawal', amount: -30 })], new Map(), ctx, 'A')
    expect(rows.find((r) => r.ledgerType === 'credit')).toMatchObject({ type: 'Withdrawal', isCredit: true })
    expect(totalsOf(rows)).toEqual({ deposits: 100, withdrawals: 30, credit: -50, amount: 20 })
  })

  it('ignores movement types outside the ledger views (commission, swap)', () => {
    expect(tabRows([entry({ sub_account_id: 'A', type: 'commission', amount: -3 })], new Map(), ctx, 'A')).toEqual([])
  })
})

describe('Transaction history', () => {
  it('shows a pair as two Transfer rows with one ticket and the arrow note', () => {
    const o = out('A', 20, '2026-01-01T12:00:00Z', 'Welcome bonus')
    const i = inn('B', 20, '2026-01-01T12:00:01Z', 'Welcome bonus')
    const rows = historyRows([o, i], new Map(), ctx)
    expect(rows.map((r) => [r.amount, r.accountLabel, r.note, r.isCredit])).toEqual([
      [20, '1002', '1001 → 1002, Bonus', true],
      [-20, '1001', '1001 → 1002, Bonus', true],
    ])
    expect(rows[0]!.ticket).toBe(rows[1]!.ticket)
  })

  it.each([
    ['__master_only__', 100],
    ['__all_master_real__', 160],
    ['__all_real__', 60],
    ['__all_demo__', 0],
    ['B', null],
  ])('balance of scope %s', (scope, balance) => expect(scopeBalance(scope, ctx.subAccounts, 100, { A: 60 })).toBe(balance))

  it('period profit is P&L plus swap minus commission, non-numbers as 0', () => {
    expect(periodProfit([{ pnl_closed: 10, swap_accrued: -1, commission_accrued: 2 }, { pnl_closed: 'x', swap_accrued: null, commission_accrued: '0.5' }])).toBeCloseTo(6.5)
    expect(periodProfit([])).toBe(0)
  })
})

describe('pending rows', () => {
  it('drops an expired intent at the next clock tick and filters by type and day', () => {
    const intent = intentRow({ intentId: 'i1', paymentId: 'p9', assetCode: 'usdt', blockchainCode: 'trn', amountUsd: 25, expiresAt: '2026-01-01T12:10:00Z', createdAt: '2026-01-01T12:00:00Z' }, ctx)
    expect(intent).toMatchObject({ id: 'intent:i1', account: 'Master 900', ticket: '00000009', method: 'Crypto · USDT · TRN', amount: 25 })
    const before = Date.parse('2026-01-01T12:09:59Z')
    const after = Date.parse('2026-01-01T12:10:01Z')
    expect(shownPending([intent], before, 'all', '', '')).toHaveLength(1)
    expect(shownPending([intent], after, 'all', '', '')).toHaveLength(0)
    expect(shownPending([intent], before, 'withdrawal', '', '')).toHaveLength(0)
    expect(shownPending([intent], before, 'all', '2026-01-02', '')).toHaveLength(0)
  })
})
