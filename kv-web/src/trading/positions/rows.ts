// Open positions and pending orders as the terminal holds them, built from
// the backend's rows; the stream then moves only their profit.
import { formatDateTime, toFinite } from '../../lib/format'
import { lotsText } from '../ticket/lots'

export interface PositionRecord {
  readonly id: string
  readonly instrument_id: string | null
  readonly ticket: number | string | null
  readonly symbol: string
  readonly side: 'buy' | 'sell'
  readonly quantity_lots: number | string | null
  readonly avg_entry_price: number | string | null
  readonly stop_loss: number | string | null
  readonly take_profit: number | string | null
  readonly trailing_type: 'pips' | 'percent' | null
  readonly trailing_value: number | string | null
  readonly commission_accrued: number | string | null
  readonly swap_accrued: number | string | null
  readonly pnl_floating: number | string | null
  readonly opened_at: string | null
}

export const POSITION_COLUMNS =
  'id, instrument_id, ticket, symbol, side, quantity_lots, avg_entry_price, stop_loss, take_profit, trailing_type, trailing_value, commission_accrued, swap_accrued, pnl_floating, opened_at'

export interface PendingOrder {
  readonly id: string
  readonly sub_account_id: string
  readonly instrument_id: string
  readonly symbol: string
  readonly ticket: number | string | null
  readonly side: 'buy' | 'sell'
  readonly status: string
  readonly order_type: 'limit' | 'stop' | 'stop_limit'
  readonly quantity_lots: number | string
  readonly price: number | null
  readonly stop_limit_price: number | null
  readonly stop_loss: number | null
  readonly take_profit: number | null
  readonly placed_at: string | null
  readonly locked_at: string | null
}

export const ORDER_COLUMNS =
  'id, sub_account_id, instrument_id, symbol, ticket, side, status, order_type, quantity_lots, price, stop_limit_price, stop_loss, take_profit, placed_at, locked_at'

/** The row the positions and history tables draw (the same shape for both). */
export interface PositionRow {
  readonly id: string
  readonly instrument_id: string
  readonly symbol: string
  readonly ticket: string
  readonly side: 'buy' | 'sell'
  readonly time: string
  readonly volume: string
  /** The open volume as a number (edit forms, partial close). */
  readonly lots: number
  readonly open: string
  readonly openPrice: number | null
  readonly price: string
  readonly sl: string
  readonly tp: string
  readonly stopLoss: number | null
  readonly takeProfit: number | null
  readonly commission: string
  readonly swap: string
  readonly profit: number
  readonly ccy: string
  readonly trailing_type: 'pips' | 'percent' | null
  readonly trailing_value_raw: number | null
}

export type DigitsOf = (instrumentId: string) => number

const fixed = (v: number | null, digits: number) => (v === null ? '' : v.toFixed(digits))
const moneyText = (v: unknown) => {
  const n = toFinite(v)
  return n === null ? '0' : String(n)
}

/** A fresh row; `profitNow` keeps the streamed profit of an id already on screen. */
export function positionRow(p: PositionRecord, digitsOf: DigitsOf, profitNow?: number): PositionRow {
  const instrument = p.instrument_id ?? ''
  const digits = digitsOf(instrument)
  const open = toFinite(p.avg_entry_price)
  const sl = toFinite(p.stop_loss)
  const tp = toFinite(p.take_profit)
  const lots = toFinite(p.quantity_lots) ?? 0
  return Object.freeze({
    id: p.id,
    instrument_id: instrument,
    symbol: p.symbol,
    ticket: p.ticket === null ? '' : String(p.ticket),
    side: p.side,
    time: formatDateTime(p.opened_at),
    volume: lotsText(lots),
    lots,
    open: fixed(open, digits),
    openPrice: open,
    price: '',
    sl: fixed(sl, digits),
    tp: fixed(tp, digits),
    stopLoss: sl,
    takeProfit: tp,
    commission: moneyText(p.commission_accrued),
    swap: moneyText(p.swap_accrued),
    profit: profitNow ?? toFinite(p.pnl_floating) ?? 0,
    ccy: 'USD',
    trailing_type: p.trailing_type ?? null,
    trailing_value_raw: toFinite(p.trailing_value),
  })
}

/** Rows from a reload, keeping the profit the stream gave every known id. */
export function reloadRows(records: readonly PositionRecord[], current: readonly PositionRow[], digitsOf: DigitsOf): readonly PositionRow[] {
  const profit = new Map(current.map((r) => [r.id, r.profit]))
  return Object.freeze(records.map((p) => positionRow(p, digitsOf, profit.get(p.id))))
}

/** The position an order's answer carries: whose it is, whether it is still open, and its record. */
export interface AnsweredPosition {
  readonly subAccountId: string
  readonly open: boolean
  readonly record: PositionRecord
}

/**
 * The rows with an answered position in place: a new one last (the list is in
 * opening order), a known one replaced, a closed one removed.
 */
export function withAnswered(rows: readonly PositionRow[], answered: AnsweredPosition, digitsOf: DigitsOf): readonly PositionRow[] {
  const at = rows.findIndex((r) => r.id === answered.record.id)
  if (!answered.open) return at < 0 ? rows : Object.freeze(rows.filter((_, i) => i !== at))
  const row = positionRow(answered.record, digitsOf)
  return Object.freeze(at < 0 ? [...rows, row] : rows.map((r, i) => (i === at ? row : r)))
}

export interface StreamPosition {
  readonly id?: unknown
  readonly pnl_floating?: unknown
}

/** A partial update moves only the profit of rows it names; unknown ids change nothing. */
export function applyProfits(rows: readonly PositionRow[], positions: readonly StreamPosition[]): readonly PositionRow[] {
  const profit = new Map<string, number>()
  for (const p of positions) if (typeof p.id === 'string') profit.set(p.id, toFinite(p.pnl_floating) ?? 0)
  if (!rows.some((r) => profit.has(r.id))) return rows
  return Object.freeze(rows.map((r) => (profit.has(r.id) ? Object.freeze({ ...r, profit: profit.get(r.id)! }) : r)))
}

/** A full snapshot shows a position left the list: fewer positions, or a listed id missing. */
export function lostPosition(rows: readonly PositionRow[], snapshot: readonly StreamPosition[]): boolean {
  if (snapshot.length < rows.length) return true
  const ids = new Set(snapshot.map((p) => p.id))
  return rows.some((r) => !ids.has(r.id))
}

/** The trailing-stop cell: "0.5%", "150.0 pts", "~" without a tick size, null without a trailing stop. */
export function trailingText(type: 'pips' | 'percent' | null, raw: number | null, tickSize: number | null): string | null {
  if (!type || raw === null) return null
  if (type === 'percent') return `${raw}%`
  if (!(tickSize !== null && tickSize > 0)) return '~'
  return `${(Math.round((raw / tickSize) * 10) / 10).toFixed(1)} pts`
}

export interface RowTotals {
  readonly profit: number
  readonly commission: number
  readonly swap: number
}

export function rowTotals(rows: readonly PositionRow[]): RowTotals {
  let profit = 0
  let commission = 0
  let swap = 0
  for (const r of rows) {
    profit += r.profit
    commission += toFinite(r.commission) ?? 0
    swap += toFinite(r.swap) ?? 0
  }
  return { profit, commission, swap }
}

/**
 * The margin level as the summary figures write it: two decimals and "%",
 * also when nothing is open and the engine sends no level (0.00%).
 */
export function marginLevelText(level: unknown): string {
  return `${(toFinite(level) ?? 0).toFixed(2)}%`
}

/** Drawdown left of the limit: max(0, limit − (peak − equity) / peak × 100), "0.00" without a limit. */
export function drawdownLeft(limit: number | null, peak: number | null, equity: number | null): string {
  if (limit === null || !(limit > 0)) return '0.00'
  let current = 0
  if (peak !== null && peak > 0 && equity !== null) current = Math.max(0, ((peak - equity) / peak) * 100)
  return Math.max(0, limit - current).toFixed(2)
}

/** A typed drawdown limit ("12,5" reads 12.5) when it is a number from 0 to 100, else null. */
export function parseDrawdownLimit(text: string): number | null {
  const t = text.trim().replace(',', '.')
  if (t === '') return null
  const n = Number(t)
  return Number.isFinite(n) && n >= 0 && n <= 100 ? n : null
}
