// Closed trades: full closes and the realised part of partly closed
// positions, as rows of the same shape as the open positions, and their totals.
import { formatDateTime, toFinite } from '../../lib/format'
import { lotsText } from '../ticket/validation'
import type { DigitsOf, PositionRow } from '../positions/rows'

export interface HistoryRecord {
  readonly id: string
  readonly sub_account_id?: string
  readonly instrument_id: string | null
  readonly ticket: number | string | null
  readonly symbol: string
  readonly side: 'buy' | 'sell'
  readonly status?: string
  readonly quantity_lots: number | string | null
  readonly original_quantity_lots?: number | string | null
  readonly avg_entry_price: number | string | null
  readonly close_price: number | string | null
  readonly stop_loss: number | string | null
  readonly take_profit: number | string | null
  readonly commission_accrued: number | string | null
  readonly swap_accrued: number | string | null
  readonly pnl_closed: number | string | null
  readonly closed_at: string | null
  readonly updated_at?: string | null
}

export const HISTORY_COLUMNS =
  'id, instrument_id, ticket, symbol, side, status, quantity_lots, original_quantity_lots, avg_entry_price, close_price, stop_loss, take_profit, commission_accrued, swap_accrued, pnl_closed, closed_at, updated_at'

export const CLOSED_TRADE_COLUMNS =
  'id, sub_account_id, instrument_id, ticket, symbol, side, quantity_lots, avg_entry_price, close_price, stop_loss, take_profit, commission_accrued, swap_accrued, pnl_closed, closed_at'

export interface HistoryTotals {
  readonly total_profit: number
  readonly total_commission: number
  readonly total_swap: number
  readonly total_net: number
}

export const ZERO_TOTALS: HistoryTotals = Object.freeze({ total_profit: 0, total_commission: 0, total_swap: 0, total_net: 0 })

const fixed = (v: number | null, digits: number) => (v === null ? '' : v.toFixed(digits))
const text = (v: unknown) => {
  const n = toFinite(v)
  return n === null ? '0' : String(n)
}

/**
 * One history row. A still-open position with realised profit shows
 * "closed / opening" volume and no close price; `commission` from the ledger
 * view replaces the accrued figure when known.
 */
export function historyRow(h: HistoryRecord, digitsOf: DigitsOf, commission?: number): PositionRow {
  const instrument = h.instrument_id ?? ''
  const digits = digitsOf(instrument)
  const closed = h.status === undefined ? h.close_price !== null : h.status === 'closed'
  const remaining = toFinite(h.quantity_lots) ?? 0
  const opening = toFinite(h.original_quantity_lots) ?? toFinite(h.quantity_lots) ?? 0
  const volume = closed ? lotsText(opening) : `${lotsText(Math.round((opening - remaining) * 1e8) / 1e8)} / ${lotsText(opening)}`
  const sl = toFinite(h.stop_loss)
  const tp = toFinite(h.take_profit)
  const open = toFinite(h.avg_entry_price)
  return Object.freeze({
    id: h.id,
    instrument_id: instrument,
    symbol: h.symbol,
    ticket: h.ticket === null ? '' : String(h.ticket),
    side: h.side,
    time: formatDateTime(h.closed_at ?? h.updated_at),
    volume,
    lots: opening,
    open: fixed(open, digits),
    openPrice: open,
    price: closed ? fixed(toFinite(h.close_price), digits) : '',
    sl: fixed(sl, digits),
    tp: fixed(tp, digits),
    stopLoss: sl,
    takeProfit: tp,
    commission: commission !== undefined ? String(commission) : text(h.commission_accrued),
    swap: text(h.swap_accrued),
    profit: toFinite(h.pnl_closed) ?? 0,
    ccy: 'USD',
    trailing_type: null,
    trailing_value_raw: null,
  })
}

/** Totals from the rows held: net = profit + swap − commission. */
export function totalsFromRows(rows: readonly Pick<PositionRow, 'profit' | 'commission' | 'swap'>[]): HistoryTotals {
  let profit = 0
  let commission = 0
  let swap = 0
  for (const r of rows) {
    profit += r.profit
    commission += toFinite(r.commission) ?? 0
    swap += toFinite(r.swap) ?? 0
  }
  return { total_profit: profit, total_commission: commission, total_swap: swap, total_net: profit + swap - commission }
}

/** The totals procedure's answer (one record or a list of one), or null when it gave nothing. */
export function readTotals(data: unknown): HistoryTotals | null {
  const rec = Array.isArray(data) ? data[0] : data
  if (typeof rec !== 'object' || rec === null) return null
  const o = rec as Record<string, unknown>
  const n = (k: string) => toFinite(o[k]) ?? 0
  return { total_profit: n('total_profit'), total_commission: n('total_commission'), total_swap: n('total_swap'), total_net: n('total_net') }
}

export interface LedgerMovement {
  readonly type: string
  readonly amount: number | string | null
}

/** Deposits and withdrawals as absolute sums; credit and bonus summed with their signs. */
export function moneyTotals(rows: readonly LedgerMovement[]): { deposit: number; withdrawal: number; credit: number } {
  let deposit = 0
  let withdrawal = 0
  let credit = 0
  for (const r of rows) {
    const a = toFinite(r.amount) ?? 0
    if (r.type === 'deposit') deposit += Math.abs(a)
    else if (r.type === 'withdrawal') withdrawal += Math.abs(a)
    else if (r.type === 'credit' || r.type === 'bonus') credit += a
  }
  return { deposit, withdrawal, credit }
}
