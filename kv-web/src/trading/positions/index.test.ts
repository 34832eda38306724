import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import type { ToastInput } from '../../session/toasts'
import { answeredPosition } from '../operations/placed'
import { usePositions, type PendingOrder, type PositionRecord } from '.'

function setup() {
  const toasts: ToastInput[] = []
  const reads: string[] = []
  const lost: string[] = []
  let open: PositionRecord[] = []
  let clock = 0
  const summary = shallowRef<Record<string, unknown> | null>({ margin_level: 500, margin_call_level: 100 })
  const scope = effectScope()
  const positions = scope.run(() =>
    usePositions(
      {
        source: {
          readOpenPositions: async (sub) => (reads.push(`positions:${sub}`), { data: open, error: null }),
          readPendingOrders: async (sub) => (reads.push(`orders:${sub}`), { data: [] as PendingOrder[], error: null }),
        },
        accounts: {
          activeSubAccountId: shallowRef('sub-1'),
          activeSubAccount: shallowRef({ login_number: 1001 }),
          summary,
          loadSummary: async () => void reads.push('summary'),
        },
        digitsOf: () => 5,
        toast: (t) => void toasts.push(t),
        t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
        onPositionLost: () => void lost.push('lost'),
      },
      { now: () => clock, marginWarningEveryMs: 30_000 },
    ),
  )!
  const setOpen = (rows: PositionRecord[]) => (open = rows)
  return { positions, toasts, reads, lost, summary, setOpen, tick: (ms: number) => (clock += ms), stop: () => scope.stop() }
}

describe('margin call and liquidation', () => {
  it('a margin call of the active account is a persistent error toast; another account is ignored', () => {
    const { positions, toasts, stop } = setup()
    positions.onMarginCall({ sub_account_id: 'sub-2', margin_level: 80, margin_call_level: 100 })
    expect(toasts).toHaveLength(0)
    positions.onMarginCall({ sub_account_id: 'sub-1', margin_level: 80.04, margin_call_level: 100 })
    expect(toasts).toHaveLength(1)
    expect(toasts[0]).toMatchObject({ kind: 'error', persistent: true, title: 'tr.toast.marginCall' })
    expect(toasts[0]!.action).toContain('"level":"80.0"')
    stop()
  })

  it('a pending liquidation flags the account, says so once and reloads the positions; a switch of account clears it', async () => {
    const { positions, toasts, reads, stop } = setup()
    positions.onLiquidationPending({ sub_account_id: 'sub-1', quote_status: 'ok' })
    expect(positions.liquidating.value).toBe(true)
    expect(toasts.map((t) => t.title)).toEqual(['tr.order.liquidationTitle'])
    expect(reads).toContain('positions:sub-1')
    await positions.switchAccount()
    expect(positions.liquidating.value).toBe(false)
    stop()
  })

  it.each([
    ['INSUFFICIENT_MARGIN', 'trading.positions.orderCancelledMargin'],
    ['insufficient_margin', 'trading.positions.orderCancelledMargin'],
    ['SOMETHING_NEW', 'trading.positions.orderCancelledOther {"reason":"SOMETHING_NEW"}'],
    ['', 'trading.positions.orderCancelledOther {"reason":"—"}'],
  ])('a pending order cancelled at its trigger (%s) is said with its reason and the orders reload', (reason, message) => {
    const { positions, toasts, reads, stop } = setup()
    positions.onOrderCancelled({ sub_account_id: 'sub-2', order_id: 'o-1', reason })
    expect(toasts).toHaveLength(0)
    positions.onOrderCancelled({ sub_account_id: 'sub-1', order_id: 'o-1', reason })
    expect(toasts).toEqual([expect.objectContaining({ kind: 'warning', title: 'trading.positions.orderCancelledTitle', message })])
    expect(reads).toEqual(['orders:sub-1'])
    stop()
  })

  it('the margin level at the call level warns, at most once per 30 s', async () => {
    const { toasts, summary, tick, stop } = setup()
    const level = async (margin_level: number) => {
      summary.value = { margin_level, margin_call_level: 100 }
      await nextTick()
    }
    await level(150)
    expect(toasts).toHaveLength(0)
    await level(100)
    expect(toasts).toHaveLength(1)
    expect(toasts[0]).toMatchObject({ kind: 'warning', category: 'margin', symbol: '1001' })
    tick(10_000)
    await level(90)
    expect(toasts).toHaveLength(1)
    tick(20_000)
    await level(85)
    expect(toasts).toHaveLength(2)
    stop()
  })
})

describe('stream snapshots', () => {
  it('a full snapshot reloads both lists and reports a position that left', async () => {
    const { positions, reads, stop } = setup()
    reads.length = 0
    positions.onPositionsUpdate([], true)
    await nextTick()
    expect(reads.sort()).toEqual(['orders:sub-1', 'positions:sub-1'])
    stop()
  })
})

describe('the stream coming back', () => {
  it.each([
    { name: 'the first connection', statuses: ['connecting', 'connected'], reads: [] },
    { name: 'a reconnect after an outage', statuses: ['connecting', 'connected', 'disconnected', 'connecting', 'disconnected', 'connecting', 'connected'], reads: ['orders:sub-1', 'positions:sub-1', 'summary'] },
    { name: 'a second "connected" without an outage', statuses: ['connected', 'connected'], reads: [] },
  ] as const)('$name reads again: $reads', async ({ statuses, reads: expected }) => {
    const { positions, reads, stop } = setup()
    for (const s of statuses) positions.onStatus(s)
    await nextTick()
    expect(reads.sort()).toEqual([...expected])
    stop()
  })

  it('a position closed during the outage leaves the list and tells the history', async () => {
    const { positions, lost, setOpen, stop } = setup()
    setOpen([{
      id: 'p1', instrument_id: 'i1', ticket: 1, symbol: 'EURUSD', side: 'buy', quantity_lots: 0.1, avg_entry_price: 1.1, stop_loss: null, take_profit: null,
      trailing_type: null, trailing_value: null, commission_accrued: 0, swap_accrued: 0, pnl_floating: 0, opened_at: '2026-03-02T10:00:00Z',
    }])
    await positions.loadOpenPositions()
    setOpen([])
    for (const s of ['connected', 'disconnected', 'connected'] as const) positions.onStatus(s)
    await vi.waitFor(() => expect(positions.positions.value).toEqual([]))
    expect(lost).toEqual(['lost'])
    stop()
  })
})

describe('a placed position ahead of the reload', () => {
  const record = (id: string, entry: number): PositionRecord => ({
    id, instrument_id: 'i1', ticket: 1, symbol: 'EURUSD', side: 'buy', quantity_lots: 0.1, avg_entry_price: entry,
    stop_loss: null, take_profit: null, trailing_type: null, trailing_value: null, commission_accrued: 0,
    swap_accrued: 0, pnl_floating: 0, opened_at: '2026-03-02T10:00:00Z',
  })
  const answer = (sub: string) => answeredPosition({ ok: true, position: { ...record('p1', 1.1), sub_account_id: sub, status: 'open' } })!

  it('shows at once; a reload begun before the answer cannot take it away, the one after it is the truth', async () => {
    const reads: Array<(rows: PositionRecord[]) => void> = []
    const scope = effectScope()
    const positions = scope.run(() =>
      usePositions({
        source: {
          readOpenPositions: () => new Promise((done) => reads.push((rows) => done({ data: rows, error: null }))),
          readPendingOrders: async () => ({ data: [], error: null }),
        },
        accounts: { activeSubAccountId: shallowRef('sub-1'), activeSubAccount: shallowRef(null), summary: shallowRef(null), loadSummary: async () => undefined },
        digitsOf: () => 5,
        toast: () => undefined,
        t: (key) => key,
      }),
    )!
    const before = positions.loadOpenPositions()
    positions.showAnswered(answer('sub-2'))
    expect(positions.positions.value).toEqual([])
    positions.showAnswered(answer('sub-1'))
    expect(positions.positions.value.map((r) => r.id)).toEqual(['p1'])
    reads[0]!([])
    await before
    expect(positions.positions.value.map((r) => r.id)).toEqual(['p1'])
    const after = positions.loadOpenPositions()
    reads[1]!([record('p1', 1.2)])
    await after
    expect(positions.positions.value.map((r) => r.open)).toEqual(['1.20000'])
    scope.stop()
  })
})
