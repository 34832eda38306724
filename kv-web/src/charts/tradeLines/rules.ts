// Trade lines of a chart cell: which lines an instrument's positions and
// alerts give, how they look, and whether a dropped stop loss or take profit
// may be sent (with the message of a snap-back when not).

import { lotsText } from '../../trading/ticket/lots'

export type Side = 'buy' | 'sell'
export type LineRole = 'entry' | 'sl' | 'tp' | 'alert'

export interface PositionLineInput {
  readonly id: string
  readonly entry: number
  readonly sl: number | null
  readonly tp: number | null
  readonly side: Side
  readonly digits: number
  readonly tickSize: number | null
  readonly stopsLevel: number | null
  /** Live ask for a buy, bid for a sell; null without a quote. */
  readonly reference: number | null
  readonly lots: string
}

export interface AlertLineInput {
  readonly alertId: string
  readonly price: number
  readonly digits: number
  readonly tickSize: number | null
}

export interface LineSpec {
  readonly key: string
  readonly role: LineRole
  readonly ref: string
  readonly price: number
  readonly color: string
  readonly text: string
  readonly editable: boolean
}

export const LINE_COLOURS = { buy: '#3283ff', sell: '#ef5350', sl: '#ef5350', tp: '#3283ff', invalid: '#ff4444', alert: 'rgba(255,255,255,0.85)' } as const

/** Lines in drawing order: per position stop loss, take profit, entry; then the alerts. */
export function lineSpecs(positions: readonly PositionLineInput[], alerts: readonly AlertLineInput[], alertColour: string = LINE_COLOURS.alert): LineSpec[] {
  const out: LineSpec[] = []
  for (const p of positions) {
    if (!Number.isFinite(p.entry)) continue
    if (p.sl !== null) out.push({ key: `sl:${p.id}`, role: 'sl', ref: p.id, price: p.sl, color: LINE_COLOURS.sl, text: 'SL', editable: true })
    if (p.tp !== null) out.push({ key: `tp:${p.id}`, role: 'tp', ref: p.id, price: p.tp, color: LINE_COLOURS.tp, text: 'TP', editable: true })
    const label = p.side === 'buy' ? 'Buy' : 'Sell'
    out.push({ key: `entry:${p.id}`, role: 'entry', ref: p.id, price: p.entry, color: p.side === 'buy' ? LINE_COLOURS.buy : LINE_COLOURS.sell, text: p.lots ? `${label} ${p.lots}` : label, editable: false })
  }
  for (const a of alerts) out.push({ key: `alert:${a.alertId}`, role: 'alert', ref: a.alertId, price: a.price, color: alertColour, text: '', editable: true })
  return out
}

/** Changes of any of these redraw the lines. */
export function linesSignature(positions: readonly PositionLineInput[], alerts: readonly AlertLineInput[]): string {
  return [
    ...positions.map((p) => `${p.id}:${p.entry}:${p.sl}:${p.tp}:${p.lots}:${p.side}`),
    ...alerts.map((a) => `a${a.alertId}:${a.price}`),
  ].join('|')
}

export function snapToTick(price: number, tick: number | null | undefined): number {
  if (!tick || !(tick > 0) || !Number.isFinite(price)) return price
  const steps = Math.round(price / tick)
  // Rounding through the tick's own decimals removes 0.1 + 0.2 noise.
  const decimals = Math.max(0, Math.min(12, Math.ceil(-Math.log10(tick)) + 1))
  return Number((steps * tick).toFixed(decimals))
}

export type LevelCheck =
  | { readonly ok: true }
  | { readonly ok: false; readonly key: 'tr.drag.slBelowBuy' | 'tr.drag.slAboveSell' | 'tr.drag.tpAboveBuy' | 'tr.drag.tpBelowSell'; readonly ref: 'tr.drag.refAsk' | 'tr.drag.refBid' | 'tr.drag.refEntry' }
  | { readonly ok: false; readonly key: 'tr.drag.minDistance'; readonly pts: number }
  | { readonly ok: false; readonly key: 'tr.toast.invalidLevel' }

const EPS = 1e-10

/** Whether a dropped stop loss or take profit may be sent for the position. */
export function checkLevel(p: PositionLineInput, role: 'sl' | 'tp', level: number): LevelCheck {
  if (!Number.isFinite(level) || level <= 0) return { ok: false, key: 'tr.toast.invalidLevel' }
  const reference = p.reference ?? p.entry
  const refKey = p.reference === null ? 'tr.drag.refEntry' : p.side === 'buy' ? 'tr.drag.refAsk' : 'tr.drag.refBid'
  const tick = p.tickSize ?? 0
  const minDistance = tick > 0 && (p.stopsLevel ?? 0) > 0 ? tick * p.stopsLevel! : 0
  // The level must lie on the right side of the reference, then far enough from it.
  const below = role === 'sl' ? p.side === 'buy' : p.side === 'sell'
  const rightSide = below ? level < reference : level > reference
  if (!rightSide) {
    const key = role === 'sl' ? (p.side === 'buy' ? 'tr.drag.slBelowBuy' : 'tr.drag.slAboveSell') : p.side === 'buy' ? 'tr.drag.tpAboveBuy' : 'tr.drag.tpBelowSell'
    return { ok: false, key, ref: refKey }
  }
  const farEnough = below ? level < reference - minDistance - EPS : level > reference + minDistance + EPS
  if (!farEnough) return { ok: false, key: 'tr.drag.minDistance', pts: tick > 0 ? Math.round(minDistance / tick) : 0 }
  return { ok: true }
}

/** The label beside a dragged position line: price, two spaces, signed distance in points. */
export function dragLabel(p: PositionLineInput, price: number): string {
  const reference = p.reference ?? p.entry
  const tick = p.tickSize && p.tickSize > 0 ? p.tickSize : 0.00001
  const pts = Math.round((price - reference) / tick)
  return `${price.toFixed(p.digits)}  ${pts > 0 ? '+' : ''}${pts} pts`
}

/** The toast after a dropped stop loss or take profit was sent: an order notification, as the rows' level toasts are. */
export function levelToast(
  drop: { readonly symbol: string; readonly side: Side; readonly lots: unknown; readonly role: 'sl' | 'tp'; readonly price: number; readonly digits: number },
  result: { readonly ok: boolean; readonly message: string | null },
  t: (key: string) => string,
): { kind: 'success' | 'error'; category: 'order'; tone: 'neutral'; title: string; symbol: string; action: string; message: string } {
  const lots = Number(drop.lots)
  const action = `${t(drop.side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${Number.isFinite(lots) ? lotsText(lots) : ''}`.trim()
  const name = drop.role === 'sl' ? 'SL' : 'TP'
  const base = { category: 'order' as const, tone: 'neutral' as const, symbol: drop.symbol, action }
  if (result.ok) {
    return { ...base, kind: 'success', title: t(drop.role === 'sl' ? 'tr.toast.slUpdated' : 'tr.toast.tpUpdated'), message: `${name} → ${drop.price.toFixed(drop.digits)}` }
  }
  return { ...base, kind: 'error', title: t(drop.role === 'sl' ? 'tr.toast.slNotUpdated' : 'tr.toast.tpNotUpdated'), message: result.message || t('tr.err.requestFailed') }
}
