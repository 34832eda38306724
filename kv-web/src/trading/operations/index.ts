// The trading client: every change to the user's orders and positions is one
// of these engine requests. Operations that open or close exposure carry a
// fresh idempotency key in the header and the body, so a retried click can
// never trade twice. Every outcome is a value: ok, or the user text of the
// refusal (the engine's code turned into a sentence).
//
// An engine that does not answer (restarting, unreachable, or silent past the
// time-out) is asked again with the same idempotency key for a while: the
// engine stores each keyed answer with the change it made, so a request that
// did reach it before it fell returns that answer instead of trading twice.
// When it never answers, the result says the outcome is unknown.
import { randomUuid } from '../../lib/ids'
import type { Translate } from '../../lib/engineErrors'
import { tradingErrorText } from '../../lib/tradingErrors'
import type { RequestFailure, ServiceRequest, ServiceRequestOptions, ServiceResult } from '../../platform/engine'
import type { AnsweredPosition } from '../positions/rows'
import { answeredPosition } from './placed'
import type { OrderType, Side } from '../ticket/numbers'

export { answeredPosition } from './placed'

/** A refusal; `uncertain` when the engine never answered, so it may have acted. */
export type Refused = { readonly ok: false; readonly message: string; readonly uncertain?: boolean }

export type OpResult = { readonly ok: true } | Refused

/** A placed order: ok with the position it opened or changed when the answer carries one. */
export type PlacedResult = { readonly ok: true; readonly position?: AnsweredPosition } | Refused

export interface NewOrder {
  readonly subAccountId: string
  readonly instrumentId: string
  readonly symbol: string
  readonly side: Side
  readonly type: OrderType
  readonly volume: number
  readonly price: number | null
  readonly stopLimitPrice: number | null
  readonly stopLoss: number | null
  readonly takeProfit: number | null
  readonly comment: string
}

export type TrailingChange = null | { readonly type: 'pips' | 'percent'; readonly value: number }

export interface OrderPrices {
  readonly price: number
  readonly stopLimitPrice: number | null
  readonly stopLoss: number | null
  readonly takeProfit: number | null
}

export interface PendingOrderRef {
  readonly id: string
  readonly price: number | null
  readonly stop_limit_price?: number | null
}

export const FALLBACK = {
  order: 'Order failed',
  close: 'Close failed',
  reduce: 'Partial close failed',
  modify: 'Modify failed',
  cancel: 'Cancel failed',
} as const

export const LOCKED_TEXT = 'Order is currently locked or executing'

export const NO_ANSWER_TEXT = 'The trading server did not answer, so this order is not confirmed. Your positions and orders have been reloaded: check them before trying again.'

/** How long one keyed request may wait, and for how long an unanswered one is sent again. */
export interface RetryTiming {
  readonly timeoutMs: number
  readonly retryForMs: number
  readonly firstWaitMs: number
  readonly maxWaitMs: number
}
export const RETRY_TIMING: RetryTiming = Object.freeze({ timeoutMs: 8_000, retryForMs: 12_000, firstWaitMs: 500, maxWaitMs: 4_000 })

/** A failure after which the same keyed request may be sent again. */
function noAnswer(f: RequestFailure): boolean {
  return f.type === 'network' || f.type === 'aborted' || (f.type === 'http' && (f.status === 502 || f.status === 503 || f.status === 504))
}

/** The order body, its fields in the engine's documented order. */
export function orderBody(o: NewOrder, key: string): Record<string, unknown> {
  return {
    sub_account_id: o.subAccountId,
    instrument_id: o.instrumentId,
    symbol: o.symbol,
    side: o.side,
    order_type: o.type,
    time_in_force: o.type === 'market' ? 'fok' : 'gtc',
    quantity_lots: o.volume,
    price: o.type === 'market' ? null : o.price,
    stop_limit_price: o.type === 'stop_limit' ? o.stopLimitPrice : null,
    stop_loss: o.stopLoss,
    take_profit: o.takeProfit,
    reduce_only: false,
    hedge: false,
    comment: o.comment ?? '',
    idempotency_key: key,
  }
}

export interface TradingClientInputs {
  engine: ServiceRequest
  t?: Translate
}

export interface TradingClientOptions {
  newKey?: () => string
  timing?: Partial<RetryTiming>
  now?: () => number
  sleep?: (ms: number) => Promise<void>
}

const path = (kind: 'orders' | 'positions', id: string, action: string) => `/${kind}/${encodeURIComponent(id)}/${action}`

export function createTradingClient(inputs: TradingClientInputs, options: TradingClientOptions = {}) {
  const newKey = options.newKey ?? randomUuid
  const { engine, t } = inputs
  const timing = { ...RETRY_TIMING, ...options.timing }
  const now = options.now ?? Date.now
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)))

  /** One attempt, abandoned after the time-out (reported as 'aborted'). */
  async function attempt(url: string, req: ServiceRequestOptions): Promise<ServiceResult> {
    const abort = new AbortController()
    const timer = setTimeout(() => abort.abort(), timing.timeoutMs)
    try {
      return await engine(url, { ...req, signal: abort.signal })
    } finally {
      clearTimeout(timer)
    }
  }

  /** A keyed request, sent again with its key while the engine gives no answer. */
  async function keyed(url: string, req: ServiceRequestOptions): Promise<ServiceResult | 'no-answer'> {
    const until = now() + timing.retryForMs
    let wait = timing.firstWaitMs
    for (;;) {
      const r = await attempt(url, req)
      if (r.ok || !noAnswer(r.failure)) return r
      if (now() + wait > until) return 'no-answer'
      await sleep(wait)
      wait = Math.min(wait * 2, timing.maxWaitMs)
    }
  }

  const unanswered = (): Refused => ({ ok: false, message: t?.('trading.ticket.noAnswer') ?? NO_ANSWER_TEXT, uncertain: true })

  async function post(url: string, body: unknown, fallback: string, key?: string): Promise<OpResult> {
    if (key) {
      const r = await keyed(url, { method: 'POST', body, idempotencyKey: key })
      if (r === 'no-answer') return unanswered()
      return r.ok ? { ok: true } : { ok: false, message: tradingErrorText(r.failure, fallback, t) }
    }
    const r = await engine(url, { method: 'POST', body })
    return r.ok ? { ok: true } : { ok: false, message: tradingErrorText(r.failure, fallback, t) }
  }

  async function exposure(url: string, extra: Record<string, unknown>, fallback: string): Promise<OpResult> {
    const key = newKey()
    return post(url, { ...extra, idempotency_key: key }, fallback, key)
  }

  return {
    async createOrder(order: NewOrder): Promise<PlacedResult> {
      const key = newKey()
      const r = await keyed('/orders', { method: 'POST', body: orderBody(order, key), idempotencyKey: key })
      if (r === 'no-answer') return unanswered()
      if (!r.ok) return { ok: false, message: tradingErrorText(r.failure, FALLBACK.order, t) }
      const position = answeredPosition(r.data)
      return position ? { ok: true, position } : { ok: true }
    },
    closePosition(id: string): Promise<OpResult> {
      return exposure(path('positions', id, 'close'), {}, FALLBACK.close)
    },
    reducePosition(id: string, lots: number): Promise<OpResult> {
      return exposure(path('positions', id, 'reduce'), { quantity_lots: lots }, FALLBACK.reduce)
    },
    /** `trailing` undefined leaves the trailing stop as it is; null removes it. */
    modifyPositionSlTp(id: string, stopLoss: number | null, takeProfit: number | null, trailing?: TrailingChange): Promise<OpResult> {
      const body: Record<string, unknown> = { stop_loss: stopLoss, take_profit: takeProfit }
      if (trailing !== undefined) {
        body.trailing_type = trailing?.type ?? null
        body.trailing_value = trailing?.value ?? null
      }
      return post(path('positions', id, 'modify'), body, FALLBACK.modify)
    },
    cancelOrder(id: string): Promise<OpResult> {
      return post(path('orders', id, 'cancel'), {}, FALLBACK.cancel)
    },
    async lockOrder(id: string): Promise<OpResult> {
      const r = await engine(path('orders', id, 'lock'), { method: 'POST', body: {} })
      return r.ok ? { ok: true } : { ok: false, message: LOCKED_TEXT }
    },
    /**
     * Every failure is ignored: a lock the engine keeps expires there. Settles
     * when the engine has answered, so a reload after it sees the order unlocked.
     */
    async unlockOrder(id: string): Promise<void> {
      await engine(path('orders', id, 'unlock'), { method: 'POST', body: {} }).catch(() => undefined)
    },
    modifyOrder(id: string, prices: OrderPrices): Promise<OpResult> {
      return post(
        path('orders', id, 'modify'),
        { price: prices.price, stop_limit_price: prices.stopLimitPrice, stop_loss: prices.stopLoss, take_profit: prices.takeProfit },
        FALLBACK.modify,
      )
    },
    /** New levels on a pending order from its row: lock, modify with its own prices, unlock whatever happened. */
    async quickModifyOrderSlTp(order: PendingOrderRef, stopLoss: number | null, takeProfit: number | null): Promise<OpResult> {
      const lock = await this.lockOrder(order.id)
      if (!lock.ok) return lock
      try {
        return await this.modifyOrder(order.id, {
          price: order.price ?? 0,
          stopLimitPrice: order.stop_limit_price ?? null,
          stopLoss,
          takeProfit,
        })
      } finally {
        await this.unlockOrder(order.id)
      }
    },
  }
}

export type TradingClient = ReturnType<typeof createTradingClient>
