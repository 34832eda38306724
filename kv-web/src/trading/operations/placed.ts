// The position in the engine's answer to a new order, read into the record
// the positions list draws (so the row shows before the reload).
import { toFinite } from '../../lib/format'
import type { AnsweredPosition } from '../positions/rows'

const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null)

/**
 * The position in an engine answer (`{ ok, id, position }`), or null when the
 * answer has none or one without an id, a symbol or a side.
 */
export function answeredPosition(answer: unknown): AnsweredPosition | null {
  const p = answer && typeof answer === 'object' ? (answer as { position?: unknown }).position : null
  if (!p || typeof p !== 'object') return null
  const r = p as Record<string, unknown>
  if (typeof r.id !== 'string' || r.id === '' || typeof r.symbol !== 'string' || (r.side !== 'buy' && r.side !== 'sell')) return null
  const trailing = r.trailing_type === 'pips' || r.trailing_type === 'percent' ? r.trailing_type : null
  return {
    subAccountId: textOrNull(r.sub_account_id) ?? '',
    open: r.status !== 'closed',
    record: {
      id: r.id,
      instrument_id: textOrNull(r.instrument_id),
      ticket: typeof r.ticket === 'number' || typeof r.ticket === 'string' ? r.ticket : null,
      symbol: r.symbol,
      side: r.side,
      quantity_lots: toFinite(r.quantity_lots),
      avg_entry_price: toFinite(r.avg_entry_price),
      stop_loss: toFinite(r.stop_loss),
      take_profit: toFinite(r.take_profit),
      trailing_type: trailing,
      trailing_value: trailing ? toFinite(r.trailing_value) : null,
      commission_accrued: toFinite(r.commission_accrued),
      swap_accrued: toFinite(r.swap_accrued),
      pnl_floating: toFinite(r.pnl_floating),
      opened_at: textOrNull(r.opened_at),
    },
  }
}
