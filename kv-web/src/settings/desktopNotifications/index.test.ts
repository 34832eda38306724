import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import type { DesktopNotice } from '../../platform/notifications'
import { closeCause, useDesktopNotifications, type ClosedRow, type DesktopKind, type OrderRow } from './index'
import { openTarget } from './start'

describe('closeCause', () => {
  const row = (side: string, close: unknown, sl: unknown, tp: unknown, status = 'closed') =>
    ({ side, status, close_price: close, stop_loss: sl, take_profit: tp })
  it.each([
    ['buy at its stop loss', row('buy', 1.095, 1.095, 1.12), false, 'stopLoss'],
    ['buy slipped past its stop loss', row('buy', '1.0940', '1.0950', null), false, 'stopLoss'],
    ['buy at its take profit', row('buy', 1.12, 1.09, 1.12), false, 'takeProfit'],
    ['sell at its stop loss', row('sell', 1.11, 1.11, 1.05), false, 'stopLoss'],
    ['sell at its take profit', row('sell', 1.049, 1.11, 1.05), false, 'takeProfit'],
    ['closed between its levels by the user', row('buy', 1.1, 1.09, 1.12), false, null],
    ['closed between its levels during a stop-out', row('buy', 1.1, 1.09, 1.12), true, 'stopOut'],
    ['no levels, no stop-out', row('sell', 1.1, null, null), false, null],
    ['still open (a failed list read)', row('buy', null, 1.2, null, 'open'), true, null],
    ['no close price', row('buy', '', 1.2, null), false, null],
  ] as const)('%s', (_, r, stoppingOut, cause) => {
    expect(closeCause(r, stoppingOut)).toBe(cause)
  })
})

type Handler = (...args: never[]) => void

function setup(options: { away?: boolean; enabled?: Partial<Record<DesktopKind, boolean>>; account?: string } = {}) {
  const handlers = new Map<string, Handler>()
  const events = {
    on: (name: string, h: Handler) => {
      handlers.set(name, h)
      return () => handlers.delete(name)
    },
  }
  const emit = (name: string, payload: unknown) => (handlers.get(name) as (p: unknown) => void)(payload)
  const shown: Array<{ notice: DesktopNotice; click: () => void }> = []
  const notifier = {
    isAway: () => options.away ?? true,
    show: (notice: DesktopNotice, click: () => void) => (shown.push({ notice, click }), true),
    requestPermission: async () => true,
  }
  const account = shallowRef(options.account ?? 'sub-1')
  const positions = shallowRef<readonly { id: string; symbol: string; side: string }[]>([])
  const orders = shallowRef<readonly { id: string; symbol: string; side: string }[]>([])
  const toasts = shallowRef<readonly { id: string; title: string; disconnect: unknown }[]>([])
  const closedRows = new Map<string, ClosedRow>()
  const orderRows = new Map<string, OrderRow>()
  let supportHandler: ((r: { sender_name: string; content: string }) => void) | null = null
  const sources = {
    readClosedPosition: vi.fn(async (id: string) => closedRows.get(id) ?? null),
    readOrder: vi.fn(async (id: string) => orderRows.get(id) ?? null),
    onSupportReply: (h: typeof supportHandler) => ((supportHandler = h), () => (supportHandler = null)),
  }
  const open = vi.fn()
  const enabled = { alert: true, stopOut: true, fill: true, marginCall: true, copyDecision: true, supportReply: false, ...options.enabled }
  const scope = effectScope()
  scope.run(() =>
    useDesktopNotifications(
      {
        events: events as never,
        activeSubAccountId: () => account.value,
        positions,
        orders,
        toasts,
        sources,
        isEnabled: (kind) => enabled[kind],
        open,
        symbolOf: (id) => ({ 'inst-eur': 'EURUSD' })[id] ?? '',
        t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
      },
      { notifier },
    ),
  )
  const settle = async () => {
    await nextTick()
    await Promise.resolve()
    await Promise.resolve()
  }
  return { emit, shown, open, account, positions, orders, toasts, closedRows, orderRows, sources, scope, settle, support: (r: { sender_name: string; content: string }) => supportHandler?.(r) }
}

const pos = (id: string, symbol = 'EURUSD', side = 'buy') => ({ id, symbol, side })

describe('desktop notifications', () => {
  it('a price alert while away is shown with its symbol, and its click opens the alerts panel', () => {
    const s = setup()
    s.emit('onPriceAlertTriggered', { instrument_id: 'inst-eur', price: 1.1, direction: 'above' })
    expect(s.shown).toHaveLength(1)
    expect(s.shown[0]!.notice.title).toContain('EURUSD')
    expect(s.shown[0]!.notice.body).toContain('desktopNotify.alert.above')
    s.shown[0]!.click()
    expect(s.open).toHaveBeenCalledWith({ side: 'right', panel: 'alerts' })
  })

  it.each([
    ['the user is looking at the window', { away: false }],
    ['its switch is off', { enabled: { alert: false } }],
  ])('nothing is shown when %s', (_, options) => {
    const s = setup(options)
    s.emit('onPriceAlertTriggered', { instrument_id: 'inst-eur', price: 1.1, direction: 'below' })
    expect(s.shown).toHaveLength(0)
  })

  it('margin calls and stop-outs count for the active sub-account only', () => {
    const s = setup()
    s.emit('onMarginCall', { sub_account_id: 'sub-2', margin_level: 80, margin_call_level: 100 })
    s.emit('onLiquidationPending', { sub_account_id: 'sub-2' })
    expect(s.shown).toHaveLength(0)
    s.emit('onMarginCall', { sub_account_id: 'sub-1', margin_level: 80, margin_call_level: 100 })
    s.emit('onLiquidationPending', { sub_account_id: 'sub-1' })
    expect(s.shown.map((x) => x.notice.tag)).toEqual(['marginCall:sub-1', 'stopOut:started:sub-1'])
  })

  it('a position gone by its stop loss is told, one closed by hand is not', async () => {
    const s = setup()
    s.positions.value = [pos('p1'), pos('p2', 'GBPUSD', 'sell')]
    await s.settle()
    s.closedRows.set('p1', { symbol: 'EURUSD', side: 'buy', status: 'closed', close_price: 1.09, stop_loss: 1.09, take_profit: null })
    s.closedRows.set('p2', { symbol: 'GBPUSD', side: 'sell', status: 'closed', close_price: 1.25, stop_loss: 1.3, take_profit: 1.2 })
    s.positions.value = []
    await s.settle()
    expect(s.shown.map((x) => x.notice.tag)).toEqual(['stopOut:p1'])
    expect(s.shown[0]!.notice.title).toContain('desktopNotify.closed.stopLoss')
    s.shown[0]!.click()
    expect(s.open).toHaveBeenCalledWith({ side: 'bottom', tab: 'history' })
  })

  it('positions closed during a stop-out are told as such', async () => {
    const s = setup()
    s.positions.value = [pos('p1')]
    await s.settle()
    s.emit('onLiquidationPending', { sub_account_id: 'sub-1' })
    s.closedRows.set('p1', { symbol: 'EURUSD', side: 'buy', status: 'closed', close_price: 1.05, stop_loss: null, take_profit: null })
    s.positions.value = []
    await s.settle()
    expect(s.shown.map((x) => x.notice.tag)).toEqual(['stopOut:started:sub-1', 'stopOut:p1'])
    expect(s.shown[1]!.notice.title).toContain('desktopNotify.closed.stopOut')
  })

  it('a switch of sub-account empties the lists without reading anything', async () => {
    const s = setup()
    s.positions.value = [pos('p1')]
    s.orders.value = [pos('o1')]
    await s.settle()
    s.account.value = 'sub-2'
    s.positions.value = []
    s.orders.value = []
    await s.settle()
    expect(s.sources.readClosedPosition).not.toHaveBeenCalled()
    expect(s.sources.readOrder).not.toHaveBeenCalled()
  })

  it('a pending order that left the list filled is told; a cancelled one is not', async () => {
    const s = setup()
    s.orders.value = [pos('o1'), pos('o2')]
    await s.settle()
    s.orderRows.set('o1', { symbol: 'EURUSD', side: 'buy', status: 'filled', quantity_lots: '0.10' })
    s.orderRows.set('o2', { symbol: 'EURUSD', side: 'buy', status: 'cancelled', quantity_lots: '0.10' })
    s.orders.value = []
    await s.settle()
    expect(s.shown.map((x) => x.notice.tag)).toEqual(['fill:o1'])
    expect(s.shown[0]!.notice.body).toContain('0.10')
    s.shown[0]!.click()
    expect(s.open).toHaveBeenCalledWith({ side: 'bottom', tab: 'positions' })
  })

  it('a copy decision is told once while its toast stays up', async () => {
    const s = setup()
    const decision = { id: 'disc:r1', title: 'Action required in copy of Ann', disconnect: { relationshipId: 'r1' } }
    s.toasts.value = [{ id: 't1', title: 'Order placed', disconnect: null }, decision]
    await s.settle()
    s.toasts.value = [decision, { id: 't2', title: 'Other', disconnect: null }]
    await s.settle()
    expect(s.shown.map((x) => x.notice.tag)).toEqual(['copyDecision:disc:r1'])
    expect(s.shown[0]!.notice.body).toBe('Action required in copy of Ann')
  })

  it('support replies wait for their switch (off by default)', () => {
    const off = setup()
    off.support({ sender_name: 'Eva', content: 'Your withdrawal was sent.' })
    expect(off.shown).toHaveLength(0)
    const on = setup({ enabled: { supportReply: true } })
    on.support({ sender_name: '', content: 'x'.repeat(300) })
    expect(on.shown).toHaveLength(1)
    expect(on.shown[0]!.notice.body.length).toBe(140)
    on.shown[0]!.click()
    expect(on.open).toHaveBeenCalledWith({ side: 'left', panel: 'support' })
  })

  it('stops listening when its scope ends', () => {
    const s = setup()
    s.scope.stop()
    expect(() => s.emit('onPriceAlertTriggered', {})).toThrow()
  })
})

describe('openTarget', () => {
  const nav = (left: string | null, right: string | null) => ({
    left: { value: left }, right: { value: right }, toggleLeft: vi.fn(), toggleRight: vi.fn(), selectBottomTab: vi.fn(),
  })
  it('opens a side panel that is closed and leaves an open one open', () => {
    const closed = nav(null, 'watchlist')
    openTarget(closed, { side: 'right', panel: 'alerts' })
    openTarget(closed, { side: 'left', panel: 'support' })
    expect(closed.toggleRight).toHaveBeenCalledWith('alerts')
    expect(closed.toggleLeft).toHaveBeenCalledWith('support')
    const open = nav('support', 'alerts')
    openTarget(open, { side: 'right', panel: 'alerts' })
    openTarget(open, { side: 'left', panel: 'support' })
    expect(open.toggleRight).not.toHaveBeenCalled()
    expect(open.toggleLeft).not.toHaveBeenCalled()
    openTarget(open, { side: 'bottom', tab: 'history' })
    expect(open.selectBottomTab).toHaveBeenCalledWith('history')
  })
})
