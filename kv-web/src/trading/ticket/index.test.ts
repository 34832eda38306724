import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import type { ToastInput } from '../../session/toasts'
import type { NewOrder, PlacedResult, TradingClient } from '../operations'
import { answeredPosition } from '../operations/placed'
import { useTicket, type TicketInstrument, type UseTicketInputs } from '.'

const EURUSD: TicketInstrument = {
  id: 'eurusd-id',
  symbol: 'EURUSD',
  params: { digits: 5, tickSize: 0.00001, minLot: 0.01, lotStep: 0.01, maxLot: 100, stopsLevel: 10, tradingEnabled: true },
  contractSize: 100000,
  marginRate: 0.002,
  calculationType: 'FOREX',
  marginCurrency: 'EUR',
  profitCurrency: 'USD',
}

const XAUUSD: TicketInstrument = {
  ...EURUSD,
  id: 'xauusd-id',
  symbol: 'XAUUSD',
  params: { digits: 2, tickSize: 0.01, minLot: 0.1, lotStep: 0.1, maxLot: 50, stopsLevel: 0, tradingEnabled: true },
}
const INSTRUMENTS: Record<string, TicketInstrument> = { EURUSD, XAUUSD }

/** A ticket on EURUSD with a live quote, every collaborator a recording fake. */
function setup(opts: {
  answer?: () => Promise<PlacedResult>
  confirm?: boolean
  summary?: Record<string, unknown> | null
  listCloseOnly?: boolean
  hasSession?: () => Promise<boolean>
  closed?: ReadonlySet<string>
} = {}) {
  const calls: string[] = []
  const orders: NewOrder[] = []
  const toasts: ToastInput[] = []
  const summary = shallowRef<Record<string, unknown> | null>(opts.summary ?? { equity: 10_000, currency: 'USD' })
  const client = {
    createOrder: vi.fn(async (o: NewOrder) => {
      orders.push(o)
      calls.push('create')
      return (await opts.answer?.()) ?? { ok: true }
    }),
  } as unknown as TradingClient
  const inputs: UseTicketInputs = {
    client,
    market: {
      instrumentBySymbol: (s) => INSTRUMENTS[s] ?? null,
      quote: (id) => (id === XAUUSD.id ? { bid: 2400.1, ask: 2400.4 } : { bid: 1.1, ask: 1.10012 }),
      quoteTime: () => new Date().toISOString(),
      isMarketClosed: (id) => opts.closed?.has(id) ?? false,
      midOf: () => 1.1,
      streamStatus: shallowRef('connected'),
    },
    account: {
      activeSubAccountId: shallowRef('sub-1'),
      activeSubAccount: shallowRef({ is_close_only: opts.listCloseOnly ?? false, leverage: 100 }),
      summary,
      loadSummary: async () => void calls.push('summary'),
    },
    preferences: {
      get: ((name: string) =>
        name === 'orderConfirmation' ? (opts.confirm ?? false) : name === 'oneClickTrading' ? false : name === 'defaultVolumePreset' ? 'min' : 0) as never,
    },
    liquidating: shallowRef(false),
    reloadPositions: async () => void calls.push('positions'),
    reloadOrders: async () => void calls.push('orders'),
    showPlacedPosition: (p) => void calls.push(`shown ${p.record.id}`),
    hasSession: opts.hasSession ?? (async () => true),
    toast: (t) => void toasts.push(t),
    t: (key) => key,
  }
  const scope = effectScope()
  const ticket = scope.run(() => useTicket(inputs))!
  return { ticket, calls, orders, toasts, summary, stop: () => scope.stop() }
}

describe('ticket submission', () => {
  it('sends one order for a double click while the first is on its way', async () => {
    let release!: (r: PlacedResult) => void
    const { ticket, orders, stop } = setup({ answer: () => new Promise((done) => (release = done)) })
    ticket.press('buy')
    ticket.press('buy')
    await nextTick()
    expect(ticket.submitting.value).toBe(true)
    expect(ticket.buyEnabled.value).toBe(false)
    ticket.press('buy')
    release({ ok: true })
    await vi.waitFor(() => expect(ticket.submitting.value).toBe(false))
    expect(orders).toHaveLength(1)
    stop()
  })

  it.each([
    ['confirmation off', false],
    ['confirmation on', true],
  ])('a proposed order always asks for confirmation first (%s) and sends nothing until confirmed', async (_case, confirm) => {
    const { ticket, orders, stop } = setup({ confirm })
    expect(ticket.openConfirmation('buy')).toBe(true)
    expect(ticket.confirming.value).toBe('buy')
    await nextTick()
    expect(orders).toHaveLength(0)
    ticket.confirm()
    await vi.waitFor(() => expect(orders).toHaveLength(1))
    stop()
  })

  it('a confirmed order is sent once, however often Confirm is pressed', async () => {
    const { ticket, orders, stop } = setup({ confirm: true })
    ticket.press('sell')
    expect(ticket.confirming.value).toBe('sell')
    ticket.confirm()
    ticket.confirm()
    await vi.waitFor(() => expect(ticket.submitting.value).toBe(false))
    expect(orders).toHaveLength(1)
    expect(orders[0]).toMatchObject({ side: 'sell', type: 'market', volume: 0.01, subAccountId: 'sub-1', instrumentId: 'eurusd-id' })
    stop()
  })

  it.each([
    { name: 'accepted', answer: { ok: true } as PlacedResult, after: ['create', 'positions', 'orders', 'summary'], toast: 'success' },
    {
      name: 'accepted with its position',
      answer: { ok: true, position: answeredPosition({ position: { id: 'p9', symbol: 'EURUSD', side: 'buy', sub_account_id: 'sub-1' } })! } as PlacedResult,
      after: ['create', 'shown p9', 'positions', 'orders', 'summary'],
      toast: 'success',
    },
    { name: 'refused', answer: { ok: false, message: 'Not enough margin' } as PlacedResult, after: ['create'], toast: 'error' },
  ])('an order $name: the answered position shows first, the lists reload only after a success; one toast says how it went', async ({ answer, after, toast }) => {
    const { ticket, calls, toasts, stop } = setup({ answer: async () => answer })
    ticket.press('buy')
    await vi.waitFor(() => expect(toasts).toHaveLength(1))
    expect(calls).toEqual(after)
    expect(toasts[0]!.kind).toBe(toast)
    if (!answer.ok) expect(ticket.submitError.value).toBe('Not enough margin')
    stop()
  })
})

describe('close-only', () => {
  it.each([
    { name: 'the engine says so in its account update', summary: { is_close_only: true }, list: false, closeOnly: true },
    { name: 'the engine lifted it, the list is older', summary: { is_close_only: false }, list: true, closeOnly: false },
    { name: 'only the list knows', summary: { equity: 1 }, list: true, closeOnly: true },
    { name: 'an update of another sub-account', summary: { sub_account_id: 'sub-2', is_close_only: true }, list: false, closeOnly: false },
  ])('$name', ({ summary, list, closeOnly }) => {
    const { ticket, stop } = setup({ summary, listCloseOnly: list })
    expect(ticket.closeOnly.value).toBe(closeOnly)
    expect(ticket.buyEnabled.value).toBe(!closeOnly)
    if (closeOnly) expect(ticket.reason.value?.key).toBe('tr.val.dailyLossClose')
    stop()
  })
})

describe('orders from a chart cell', () => {
  /** The ticket set up as a limit buy with levels, as a user may leave it. */
  function onLimit(t: ReturnType<typeof setup>['ticket']) {
    t.setType('limit')
    t.setPrice('price', 1.09)
    t.setPrice('stopLoss', 1.08)
  }
  const MARKET = { type: 'market', price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null }

  it('sends the market order pressed, even when the ticket changes while the session is checked', async () => {
    let session!: (ok: boolean) => void
    const { ticket, orders, stop } = setup({ hasSession: () => new Promise((done) => (session = done)) })
    onLimit(ticket)
    ticket.pressMarket('buy', 'EURUSD')
    ticket.setType('stop')
    ticket.setVolume(5)
    session(true)
    await vi.waitFor(() => expect(ticket.submitting.value).toBe(false))
    expect(orders).toEqual([expect.objectContaining({ ...MARKET, side: 'buy', volume: 0.01, instrumentId: 'eurusd-id' })])
    expect(ticket.type.value).toBe('stop')
    stop()
  })

  it("uses the cell's instrument and the shared volume, and leaves the ticket's type and levels alone", async () => {
    const { ticket, orders, toasts, stop } = setup()
    onLimit(ticket)
    ticket.setVolume(0.3)
    ticket.pressMarket('sell', 'XAUUSD')
    await vi.waitFor(() => expect(toasts).toHaveLength(1))
    expect(orders).toEqual([expect.objectContaining({ ...MARKET, side: 'sell', volume: 0.3, instrumentId: 'xauusd-id', symbol: 'XAUUSD' })])
    expect(toasts[0]).toMatchObject({ kind: 'success', symbol: 'XAUUSD', title: 'tr.order.marketPlaced' })
    expect(ticket.type.value).toBe('limit')
    expect(ticket.symbol.value).toBe('XAUUSD')
    stop()
  })

  it('a confirmation shows and sends the pressed market order; cancelling it leaves the ticket as it was', async () => {
    const { ticket, orders, stop } = setup({ confirm: true })
    onLimit(ticket)
    ticket.pressMarket('buy', 'EURUSD', 'cell:2')
    expect(ticket.pendingOrder.value).toMatchObject({ side: 'buy', origin: 'cell:2', draft: { type: 'market', volume: 0.01 } })
    expect(ticket.type.value).toBe('limit')
    ticket.setType('stop_limit')
    ticket.confirm()
    await vi.waitFor(() => expect(ticket.submitting.value).toBe(false))
    expect(orders).toEqual([expect.objectContaining({ ...MARKET, side: 'buy' })])

    ticket.pressMarket('sell', 'EURUSD', 'cell:2')
    ticket.cancelConfirm()
    expect(ticket.pendingOrder.value).toBeNull()
    expect(ticket.type.value).toBe('stop_limit')
    expect(orders).toHaveLength(1)
    stop()
  })

  it('a refused press says why in a toast and sends nothing', () => {
    const { ticket, orders, toasts, stop } = setup({ closed: new Set(['xauusd-id']) })
    ticket.pressMarket('buy', 'XAUUSD')
    ticket.pressMarket('buy', 'XAUUSD')
    expect(orders).toHaveLength(0)
    expect(toasts).toHaveLength(2)
    expect(toasts[0]).toMatchObject({ kind: 'error', symbol: 'XAUUSD', title: 'tr.order.marketRejected' })
    expect(ticket.marketClosedFor('XAUUSD')).toBe(true)
    expect(ticket.marketClosedFor('EURUSD')).toBe(false)
    stop()
  })

  it.each([
    { symbol: undefined, from: 0.5, direction: 1 as const, to: 0.51 },
    { symbol: 'XAUUSD', from: 0.5, direction: 1 as const, to: 0.6 },
    { symbol: 'XAUUSD', from: 0.1, direction: -1 as const, to: 0.1 },
  ])("volume steps by the lot step of $symbol (the ticket's instrument when none)", ({ symbol, from, direction, to }) => {
    const { ticket, stop } = setup()
    ticket.setVolume(from)
    ticket.stepVolume(direction, symbol)
    expect(ticket.volume.value).toBe(to)
    stop()
  })
})
