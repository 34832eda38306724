// Every message the engine stream sends, narrowed at the boundary into one
// discriminated union. Missing texts read as "" and missing numbers as 0; an
// object without a text `type` is a bare quotes map.
import type { WireQuote } from '../quotes/rules'

export interface AccountUpdate {
  readonly sub_account_id?: string
  readonly balance?: number
  readonly equity?: number
  readonly margin_used?: number
  readonly free_margin?: number
  readonly margin_level?: number | null
  readonly margin_call_level?: number
  readonly currency?: string
  readonly peak_equity?: number
  readonly high_water_mark?: number
  readonly profit_realized?: number
  readonly profit_unrealized?: number
  readonly risk_max_drawdown_pct?: number | null
  readonly [field: string]: unknown
}

export interface PositionUpdate {
  readonly id: string
  readonly pnl_floating: number
  readonly [field: string]: unknown
}

export interface Candle {
  readonly ts_ms: number
  readonly o: number
  readonly h: number
  readonly l: number
  readonly c: number
  readonly v: number
}

export interface CandleMessage {
  readonly instrument_id: string
  readonly timeframe: string
  readonly candle: Candle
}

export interface PriceAlertTriggered {
  readonly alert_id: string
  readonly instrument_id: string
  readonly price: number
  readonly direction: string
}

export interface CopyRejected {
  readonly relationship_id: string
  readonly instrument_id: string
  readonly side: string
  readonly reason: string
  readonly quantity_lots: number
}

export interface MarginCall {
  readonly sub_account_id: string
  readonly margin_level: number
  readonly margin_call_level: number
}

/** A pending order the engine cancelled when it triggered (e.g. INSUFFICIENT_MARGIN). */
export interface OrderCancelled {
  readonly sub_account_id: string
  readonly order_id: string
  readonly instrument_id: string
  readonly reason: string
}

export interface LiquidationPending {
  readonly sub_account_id: string
  readonly quote_status: string
}

export type StreamMessage =
  | { readonly type: 'tick'; readonly quotes: Readonly<Record<string, WireQuote>> }
  | { readonly type: 'account_update'; readonly update: AccountUpdate }
  | { readonly type: 'positions_update'; readonly positions: readonly PositionUpdate[]; readonly isFullSnapshot: boolean }
  | { readonly type: 'candle_update' | 'candle_closed'; readonly candle: CandleMessage }
  | { readonly type: 'market_status'; readonly estado: Readonly<Record<string, boolean>>; readonly parcial: boolean }
  | { readonly type: 'price_alert_triggered'; readonly alert: PriceAlertTriggered }
  | { readonly type: 'copy_providers_changed' | 'copy_relationship_changed' | 'copy_followers_changed' }
  | { readonly type: 'copy_rejected'; readonly rejection: CopyRejected; readonly increase: boolean }
  | { readonly type: 'margin_call'; readonly call: MarginCall }
  | { readonly type: 'liquidation_pending'; readonly liquidation: LiquidationPending }
  | { readonly type: 'order_cancelled'; readonly cancelled: OrderCancelled }

function text(v: unknown): string {
  return typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v)
}

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN
  return Number.isFinite(n) ? n : 0
}

function objectOr(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
}

function quotesOf(v: unknown): Record<string, WireQuote> {
  return objectOr(v) as Record<string, WireQuote>
}

/** The message as the terminal handles it, or null for unknown types. */
export function parseStreamMessage(m: Record<string, unknown>): StreamMessage | null {
  if (typeof m.type !== 'string') return { type: 'tick', quotes: quotesOf(m) }
  switch (m.type) {
    case 'tick':
    case 'snapshot':
      return { type: 'tick', quotes: quotesOf(m.quotes) }
    case 'account_update':
      return { type: 'account_update', update: m as AccountUpdate }
    case 'positions_update': {
      const list = Array.isArray(m.positions) ? m.positions : []
      const positions = list
        .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
        .map((p) => ({ ...p, id: text(p.id), pnl_floating: num(p.pnl_floating) }))
      return { type: 'positions_update', positions, isFullSnapshot: m.is_full_snapshot === true }
    }
    case 'candle_update':
    case 'candle_closed': {
      const c = objectOr(m.candle)
      return {
        type: m.type,
        candle: {
          instrument_id: text(m.instrument_id),
          timeframe: text(m.timeframe),
          candle: { ts_ms: num(c.ts_ms), o: num(c.o), h: num(c.h), l: num(c.l), c: num(c.c), v: num(c.v) },
        },
      }
    }
    case 'market_status': {
      const estado: Record<string, boolean> = {}
      for (const [id, closed] of Object.entries(objectOr(m.estado))) estado[id] = closed === true
      return { type: 'market_status', estado, parcial: m.parcial === true }
    }
    case 'price_alert_triggered':
      return {
        type: 'price_alert_triggered',
        alert: { alert_id: text(m.alert_id), instrument_id: text(m.instrument_id), price: num(m.price), direction: text(m.direction) },
      }
    case 'copy_providers_changed':
    case 'copy_relationship_changed':
    case 'copy_followers_changed':
      return { type: m.type }
    case 'copy_open_rejected':
    case 'copy_increase_rejected':
      return {
        type: 'copy_rejected',
        increase: m.type === 'copy_increase_rejected',
        rejection: {
          relationship_id: text(m.relationship_id),
          instrument_id: text(m.instrument_id),
          side: text(m.side),
          reason: text(m.reason),
          quantity_lots: num(m.quantity_lots),
        },
      }
    case 'margin_call':
      return {
        type: 'margin_call',
        call: { sub_account_id: text(m.sub_account_id), margin_level: num(m.margin_level), margin_call_level: num(m.margin_call_level) },
      }
    case 'liquidation_pending':
      return { type: 'liquidation_pending', liquidation: { sub_account_id: text(m.sub_account_id), quote_status: text(m.quote_status) } }
    case 'order_cancelled':
      return {
        type: 'order_cancelled',
        cancelled: {
          sub_account_id: text(m.sub_account_id),
          order_id: text(m.order_id),
          instrument_id: text(m.instrument_id),
          reason: text(m.reason),
        },
      }
    default:
      return null
  }
}
