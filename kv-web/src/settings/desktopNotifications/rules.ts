// What deserves a notification outside the window, which switch governs it,
// where a click on it leads, and its text. Pure.
import type { Translate } from '../../lib/engineErrors'

export const DESKTOP_KINDS = ['alert', 'stopOut', 'fill', 'marginCall', 'copyDecision', 'supportReply'] as const
export type DesktopKind = (typeof DESKTOP_KINDS)[number]

/** The preference switch of each kind (settings/preferences). */
export const SWITCH_OF = {
  alert: 'desktopAlert',
  stopOut: 'desktopStopOut',
  fill: 'desktopFill',
  marginCall: 'desktopMarginCall',
  copyDecision: 'desktopCopyDecision',
  supportReply: 'desktopSupportReply',
} as const satisfies Record<DesktopKind, string>

export type DesktopSwitch = (typeof SWITCH_OF)[DesktopKind]

/** Where a click on the notification leads. */
export type NoticeTarget =
  | { readonly side: 'right'; readonly panel: 'alerts' }
  | { readonly side: 'left'; readonly panel: 'leaders' | 'support' }
  | { readonly side: 'bottom'; readonly tab: 'positions' | 'history' }

export const TARGET_OF: Readonly<Record<DesktopKind, NoticeTarget>> = {
  alert: { side: 'right', panel: 'alerts' },
  stopOut: { side: 'bottom', tab: 'history' },
  fill: { side: 'bottom', tab: 'positions' },
  marginCall: { side: 'bottom', tab: 'positions' },
  copyDecision: { side: 'left', panel: 'leaders' },
  supportReply: { side: 'left', panel: 'support' },
}

export type CloseCause = 'stopLoss' | 'takeProfit' | 'stopOut'

function finite(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN
  return Number.isFinite(n) && n > 0 ? n : null
}

export interface ClosedPosition {
  readonly side: string
  readonly status: string
  readonly close_price: unknown
  readonly stop_loss: unknown
  readonly take_profit: unknown
}

/**
 * Why a position left the list without the user: its close price at or past
 * its stop loss or take profit (on the side that level guards), or the
 * stop-out under way. Null for anything else (a close from another device, a
 * copy mirror's close) and for a row that is not closed.
 */
export function closeCause(row: ClosedPosition, stoppingOut: boolean): CloseCause | null {
  if (row.status !== 'closed') return null
  const close = finite(row.close_price)
  if (close === null) return null
  const sl = finite(row.stop_loss)
  const tp = finite(row.take_profit)
  const buy = row.side === 'buy'
  if (sl !== null && (buy ? close <= sl : close >= sl)) return 'stopLoss'
  if (tp !== null && (buy ? close >= tp : close <= tp)) return 'takeProfit'
  return stoppingOut ? 'stopOut' : null
}

/** Ids in `before` that are not in `after`. */
export function vanished(before: readonly { id: string }[], after: readonly { id: string }[]): string[] {
  const now = new Set(after.map((r) => r.id))
  return before.filter((r) => !now.has(r.id)).map((r) => r.id)
}

export interface NoticeText {
  readonly title: string
  readonly body: string
}

function sideText(t: Translate, side: string): string {
  return t(side === 'sell' ? 'desktopNotify.sell' : 'desktopNotify.buy')
}

export const noticeText = {
  alert: (t: Translate, symbol: string, direction: string, price: number): NoticeText => ({
    title: t('desktopNotify.alert.title', { symbol }),
    body: t(direction === 'below' ? 'desktopNotify.alert.below' : 'desktopNotify.alert.above', { symbol, price: String(price) }),
  }),
  closed: (t: Translate, cause: CloseCause, symbol: string, side: string, price: string): NoticeText => ({
    title: t(`desktopNotify.closed.${cause}`, { symbol }),
    body: t('desktopNotify.closed.body', { side: sideText(t, side), symbol, price }),
  }),
  fill: (t: Translate, symbol: string, side: string, lots: string): NoticeText => ({
    title: t('desktopNotify.fill.title', { symbol }),
    body: t('desktopNotify.fill.body', { side: sideText(t, side), symbol, lots }),
  }),
  marginCall: (t: Translate, level: number, call: number): NoticeText => ({
    title: t('desktopNotify.marginCall.title'),
    body: t('desktopNotify.marginCall.body', { level: level.toFixed(1), call: String(call) }),
  }),
  stopOutStarted: (t: Translate): NoticeText => ({
    title: t('desktopNotify.stopOut.title'),
    body: t('desktopNotify.stopOut.body'),
  }),
  copyDecision: (t: Translate, title: string): NoticeText => ({
    title: t('desktopNotify.copyDecision.title'),
    body: title,
  }),
  supportReply: (t: Translate, from: string, content: string): NoticeText => ({
    title: t('desktopNotify.supportReply.title', { name: from || t('desktopNotify.supportReply.team') }),
    body: content.length > 140 ? `${content.slice(0, 139)}…` : content,
  }),
}
