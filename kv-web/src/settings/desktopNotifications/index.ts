// Notifications outside the window, derived in one place from the events that
// already drive the toasts and sounds: the engine stream (price alerts,
// margin calls, stop-outs), the open positions and pending orders as the
// stream keeps them (a position gone by its stop loss or take profit, an
// order filled), the copy decisions the toast queue holds, and support's
// replies as the backend pushes them. Each kind has its own switch; nothing
// is shown while the user is looking at the window.
import { onScopeDispose, watch, type Ref } from 'vue'
import type { Translate } from '../../lib/engineErrors'
import { createDesktopNotifier, type DesktopNotice, type DesktopNotifier } from '../../platform/notifications'
import {
  closeCause, noticeText, TARGET_OF, vanished,
  type ClosedPosition, type DesktopKind, type NoticeTarget, type NoticeText,
} from './rules'

export * from './rules'

type Off = () => void

/** The stream's event hub, as far as it is used here. */
export interface NoticeEvents {
  on(name: 'onPriceAlertTriggered', handler: (a: { instrument_id: string; price: number; direction: string }) => void): Off
  on(name: 'onMarginCall', handler: (c: { sub_account_id: string; margin_level: number; margin_call_level: number }) => void): Off
  on(name: 'onLiquidationPending', handler: (l: { sub_account_id: string }) => void): Off
}

interface Row {
  readonly id: string
  readonly symbol: string
  readonly side: string
}

export interface ClosedRow extends ClosedPosition {
  readonly symbol: string
}
export interface OrderRow {
  readonly status: string
  readonly symbol: string
  readonly side: string
  readonly quantity_lots: unknown
}

export interface NoticeSources {
  /** The row of a position that left the open list, or null when it cannot be read. */
  readClosedPosition(id: string): PromiseLike<ClosedRow | null>
  /** The row of an order that left the pending list, or null. */
  readOrder(id: string): PromiseLike<OrderRow | null>
  /** Support's replies to the user as they arrive; returns the unsubscription. */
  onSupportReply(handler: (reply: { sender_name: string; content: string }) => void): Off
}

export interface UseDesktopNotificationsInputs {
  events: NoticeEvents
  activeSubAccountId: () => string | null
  positions: Readonly<Ref<readonly Row[]>>
  orders: Readonly<Ref<readonly Row[]>>
  /** The toast queue's list: copy decisions are the toasts that carry one. */
  toasts: Readonly<Ref<readonly { id: string; title: string; disconnect: unknown }[]>>
  sources: NoticeSources
  isEnabled(kind: DesktopKind): boolean
  open(target: NoticeTarget): void
  symbolOf(instrumentId: string): string
  t: Translate
}

export interface UseDesktopNotificationsOptions {
  notifier?: DesktopNotifier
}

export function useDesktopNotifications(inputs: UseDesktopNotificationsInputs, options: UseDesktopNotificationsOptions = {}) {
  const notifier = options.notifier ?? createDesktopNotifier()
  const { t } = inputs
  const offs: Off[] = []
  let stoppingOut = false

  function notify(kind: DesktopKind, tag: string, text: NoticeText): boolean {
    if (!inputs.isEnabled(kind) || !notifier.isAway()) return false
    const notice: DesktopNotice = { tag: `${kind}:${tag}`, title: text.title, body: text.body }
    return notifier.show(notice, () => inputs.open(TARGET_OF[kind]))
  }

  const mine = (subAccountId: string) => subAccountId === inputs.activeSubAccountId()

  offs.push(inputs.events.on('onPriceAlertTriggered', (a) => {
    const symbol = inputs.symbolOf(a.instrument_id) || a.instrument_id
    notify('alert', `${a.instrument_id}:${a.price}:${a.direction}`, noticeText.alert(t, symbol, a.direction, a.price))
  }))
  offs.push(inputs.events.on('onMarginCall', (c) => {
    if (mine(c.sub_account_id)) notify('marginCall', c.sub_account_id, noticeText.marginCall(t, c.margin_level, c.margin_call_level))
  }))
  offs.push(inputs.events.on('onLiquidationPending', (l) => {
    if (!mine(l.sub_account_id)) return
    stoppingOut = true
    notify('stopOut', `started:${l.sub_account_id}`, noticeText.stopOutStarted(t))
  }))

  // The lists follow the active sub-account: a switch empties them, which is
  // no close and no fill, so only changes within one account are compared.
  let account = inputs.activeSubAccountId()
  let lastPositions: readonly Row[] = inputs.positions.value
  let lastOrders: readonly Row[] = inputs.orders.value
  function sameAccount(): boolean {
    const now = inputs.activeSubAccountId()
    if (now === account) return true
    account = now
    stoppingOut = false
    lastPositions = inputs.positions.value
    lastOrders = inputs.orders.value
    return false
  }

  // The stop-out state is taken when the position leaves: it is over once the
  // list is empty, which is before the row is read.
  async function positionGone(row: Row, duringStopOut: boolean): Promise<void> {
    const closed = await inputs.sources.readClosedPosition(row.id)
    const cause = closed ? closeCause(closed, duringStopOut) : null
    if (!closed || !cause) return
    const price = String(closed.close_price ?? '')
    notify('stopOut', row.id, noticeText.closed(t, cause, closed.symbol || row.symbol, closed.side, price))
  }

  async function orderGone(row: Row): Promise<void> {
    const order = await inputs.sources.readOrder(row.id)
    if (order?.status !== 'filled') return
    notify('fill', row.id, noticeText.fill(t, order.symbol || row.symbol, order.side, String(order.quantity_lots ?? '')))
  }

  offs.push(watch(inputs.positions, (now) => {
    if (!sameAccount()) return
    const before = lastPositions
    lastPositions = now
    for (const id of vanished(before, now)) void positionGone(before.find((r) => r.id === id)!, stoppingOut)
    if (stoppingOut && now.length === 0) stoppingOut = false
  }))
  offs.push(watch(inputs.orders, (now) => {
    if (!sameAccount()) return
    const before = lastOrders
    lastOrders = now
    for (const id of vanished(before, now)) void orderGone(before.find((r) => r.id === id)!)
  }))

  // A copy decision is announced by its toast; its id stays while it is pending.
  let decisions = new Set(inputs.toasts.value.filter((x) => x.disconnect).map((x) => x.id))
  offs.push(watch(inputs.toasts, (list) => {
    const now = new Set<string>()
    for (const toast of list) {
      if (!toast.disconnect) continue
      now.add(toast.id)
      if (!decisions.has(toast.id)) notify('copyDecision', toast.id, noticeText.copyDecision(t, toast.title))
    }
    decisions = now
  }))

  offs.push(inputs.sources.onSupportReply((reply) =>
    notify('supportReply', `${reply.sender_name}:${reply.content.slice(0, 32)}`, noticeText.supportReply(t, reply.sender_name, reply.content))))

  onScopeDispose(() => offs.forEach((off) => off()))
}

/** Asks the host for permission to notify, from a user's gesture (a browser; the shell has granted it). */
export function askDesktopPermission(notifier: DesktopNotifier = createDesktopNotifier()): Promise<boolean> {
  return notifier.requestPermission()
}
