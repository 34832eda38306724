import type { RequestFailure } from './serviceResult'

// One user text per failed engine or agent request. Each family of operations
// reads a refusal its own way; all of them start from the body text and its
// JSON form (kept on the failure by the request helper).

export type Translate = (key: string, values?: Record<string, unknown>) => string

/** A translation, or `english` when the catalogue lacks the key (vue-i18n returns the key). */
function tr(t: Translate | undefined, key: string, english: string, values?: Record<string, unknown>): string {
  if (!t) return english
  const text = t(key, values)
  return text && text !== key ? text : english
}

const REQUEST_FAILED = 'Request failed'
const REQUEST_FAILED_DOT = 'Request failed.'

function jsonField(json: unknown, field: string): string | undefined {
  if (typeof json !== 'object' || json === null || Array.isArray(json)) return undefined
  const value = (json as Record<string, unknown>)[field]
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return undefined
}

function hasBody(failure: { text: string }): boolean {
  return failure.text.trim() !== ''
}

function networkMessage(failure: RequestFailure): string {
  return failure.type === 'network' ? failure.message : ''
}

// --- trading operations -----------------------------------------------------

/** English fallbacks of catalogue texts, used only when a catalogue lacks the key. */
const DAILY_LOSS_TEXT = 'Daily loss limit reached. This account is in close-only mode.'

const MARKET_CLOSED_TEXT =
  'The market for this instrument is closed right now. Orders and closes will be accepted again when its trading session reopens.'

export const TRADING_ERROR_TEXTS: Readonly<Record<string, string>> = {
  UNKNOWN_INSTRUMENT: 'The selected instrument is no longer available in the execution engine.',
  SYMBOL_MISMATCH: 'The selected symbol is out of sync with the execution engine. Refresh instruments and try again.',
  TRADING_DISABLED: 'Trading is currently disabled for this instrument.',
  CLOSE_ONLY: 'This instrument is temporarily in close-only mode.',
  LIQUIDATION_PENDING:
    'This account is being liquidated (stop-out in progress). New orders are blocked until liquidation completes.',
  NO_QUOTE_AVAILABLE: 'No quote is available yet for market execution. Wait for live prices and try again.',
  STALE_QUOTE:
    'Market data is stale. The execution engine rejected the order because prices have not refreshed recently. Wait for live prices and try again.',
  INVALID_QUOTE: 'The current quote is invalid (bid/ask out of range). Please wait for a fresh quote before executing.',
  SPREAD_TOO_WIDE:
    'The current spread is too wide for safe execution. Please wait for normal market conditions and try again.',
  ORDER_REJECTED:
    'The order was rejected during execution. This can happen if the price moved beyond the allowed deviation. Please review and retry.',
  ORDER_NOT_FOUND: 'The order could not be found. It may have already been filled or cancelled.',
  UNSUPPORTED_TIME_IN_FORCE_FOR_PENDING: 'Pending orders are currently supported only with GTC expiration.',
  DEVIATION_ONLY_SUPPORTED_FOR_MARKET: 'Deviation control is currently available only for market execution.',
  INVALID_REQUESTED_PRICE: 'Requested execution price is invalid.',
  INVALID_MAX_DEVIATION: 'Max deviation must be a positive price distance.',
  INSUFFICIENT_MARGIN: 'The account does not have enough free margin for this order.',
  PRICE_REQUIRED: 'Price is required for the selected pending order type.',
  STOP_LIMIT_PRICE_REQUIRED: 'Stop Limit Price is required for stop-limit orders.',
  INVALID_STOP_LIMIT_PRICES:
    'Stop Limit Price must be on the correct side of the trigger price (BUY: limit ≤ trigger; SELL: limit ≥ trigger).',
  INVALID_SL_BUY:
    'For a BUY order, Stop Loss must stay below the execution reference price and outside the minimum stops level.',
  INVALID_TP_BUY:
    'For a BUY order, Take Profit must stay above the execution reference price and outside the minimum stops level.',
  INVALID_SL_SELL:
    'For a SELL order, Stop Loss must stay above the execution reference price and outside the minimum stops level.',
  INVALID_TP_SELL:
    'For a SELL order, Take Profit must stay below the execution reference price and outside the minimum stops level.',
  PENDING_WOULD_TRIGGER_NOW:
    'This pending order would trigger immediately at the current price. A BUY limit goes below the ask and a BUY stop above it; a SELL limit goes above the bid and a SELL stop below it.',
}

/** "MARKET_CLOSED: EURUSD" → "MARKET_CLOSED" */
export function errorCode(raw: string): string {
  return raw.split(':', 1)[0]!.trim().toUpperCase()
}

/**
 * Orders and positions. `fallback` is the operation's own text ("Order failed",
 * "Close failed", …). A request that never got an answer shows the platform's
 * network text, else "Request failed".
 */
export function tradingErrorText(failure: RequestFailure, fallback: string, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailed', REQUEST_FAILED)
  if (!hasBody(failure)) return fallback
  const jsonError = jsonField(failure.json, 'error')
  const code = errorCode(jsonError ?? failure.text)
  if (code === 'MARKET_CLOSED') return tr(t, 'tr.err.marketClosed', MARKET_CLOSED_TEXT)
  if (jsonError === undefined) return failure.text
  // The daily loss limit put the account in close-only mode: said in the user's language.
  const dailyLoss =
    code === 'DAILY_DRAWDOWN_BREACH' ||
    (code === 'CLOSE_ONLY' && (jsonField(failure.json, 'reason') ?? '').trim().toUpperCase() === 'DAILY_DRAWDOWN_BREACH')
  if (dailyLoss) return tr(t, 'tr.val.dailyLossClose', DAILY_LOSS_TEXT)
  return TRADING_ERROR_TEXTS[code] ?? fallback
}

// --- copy trading -----------------------------------------------------------

export const COPY_ERROR_CODES = [
  'PROVIDER_NOT_FOUND',
  'PROVIDER_NOT_ACTIVE',
  'PROVIDER_NOT_REAL',
  'PROVIDER_NOT_COPY_ENABLED',
  'PROVIDER_NOT_PUBLIC',
  'PROVIDER_MAX_FOLLOWERS_REACHED',
  'FOLLOWER_NOT_FOUND',
  'FOLLOWER_NOT_ACTIVE',
  'FOLLOWER_INVALID_ACCOUNT_TYPE',
  'FOLLOWER_EQUITY_BELOW_MINIMUM',
  'FOLLOWER_IS_TOURNAMENT_SUB',
  'FOLLOWER_IS_COPY_PROVIDER',
  'SUB_IS_ACTIVE_FOLLOWER',
  'PROVIDER_HAS_ACTIVE_FOLLOWERS',
  'SAME_SUB_ACCOUNT',
  'DUPLICATE_RELATIONSHIP',
  'INVALID_FEE_RATE',
  'MODULE_DISABLED',
  'PROVIDER_KYC_REQUIRED',
  'ALLOCATION_PCT_SUM_EXCEEDS_1_FOR_FOLLOWER',
] as const

export type CopyOperation = 'follow' | 'unfollow' | 'start' | 'update' | 'pause' | 'resume' | 'stop' | 'settings'

/** Copy trading: a known code is translated (tr.copyErr.CODE); anything else is shown as sent. */
export function copyErrorText(failure: RequestFailure, operation: CopyOperation, t: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailedDot', REQUEST_FAILED_DOT)
  if (!hasBody(failure)) return t(`tr.copyErr.fallback.${operation}`)
  const raw = jsonField(failure.json, 'error') ?? failure.text
  const code = raw.trim().toUpperCase()
  if (!code) return t(`tr.copyErr.fallback.${operation}`)
  if ((COPY_ERROR_CODES as readonly string[]).includes(code)) return t(`tr.copyErr.${code}`)
  return raw
}

// --- payments ---------------------------------------------------------------

/** Payments: the answer's `detail` sentence, else its `error`, else the call's fallback sentence. */
export function paymentErrorText(failure: RequestFailure, fallback: string): string {
  if (failure.type !== 'http') return networkMessage(failure) || fallback
  return jsonField(failure.json, 'detail') || jsonField(failure.json, 'error') || fallback
}

// --- tournaments ------------------------------------------------------------

/** Tournaments: JSON `error` (fallback when absent), a non-JSON body as is, an empty one the fallback. */
export function tournamentErrorText(failure: RequestFailure, fallback: string): string {
  if (failure.type !== 'http') return networkMessage(failure) || 'Network error'
  if (!hasBody(failure)) return fallback
  if (failure.json !== undefined) return jsonField(failure.json, 'error') || fallback
  return failure.text
}

// --- account administration -------------------------------------------------

/** Sub-account creation and other account operations: `error`, else the raw text, else the fallback. */
export function accountErrorText(failure: RequestFailure, fallback: string, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailed', REQUEST_FAILED)
  return jsonField(failure.json, 'error') || failure.text.trim() || fallback
}

/** Withdrawals and transfers: JSON `error`; a body that is not JSON as is; else the fallback. */
export function fundsErrorText(failure: RequestFailure, fallback: string, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailedDot', REQUEST_FAILED_DOT)
  if (failure.json !== undefined) return jsonField(failure.json, 'error') || fallback
  return failure.text.trim() || fallback
}

// --- price alerts -----------------------------------------------------------

/** Alert creation: JSON `error` as is, else "HTTP " + status; no answer at all is "no connection". */
export function priceAlertErrorText(failure: RequestFailure, t: Translate): string {
  if (failure.type === 'network') return tr(t, 'tr.alert.noConnection', 'No connection to the server')
  if (failure.type !== 'http') return tr(t, 'tr.alert.unexpectedError', 'Unexpected error')
  return jsonField(failure.json, 'error') || `HTTP ${failure.status}`
}

// --- agent ------------------------------------------------------------------

/** Assistant: `error`, else `message`, else "Agent error (status)". */
export function agentErrorText(failure: RequestFailure, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailed', REQUEST_FAILED)
  return jsonField(failure.json, 'error') || jsonField(failure.json, 'message') || `Agent error (${failure.status})`
}

// --- background reads -------------------------------------------------------

/** Background reads show nothing; the caller clears its value and the failure goes to the console. */
export function describeFailure(failure: RequestFailure): string {
  switch (failure.type) {
    case 'http':
      return `HTTP ${failure.status}${hasBody(failure) ? ` ${failure.text.slice(0, 200)}` : ''}`
    case 'network':
      return `network: ${failure.message || 'no answer'}`
    case 'aborted':
      return 'aborted'
  }
}

export function logBackgroundFailure(label: string, failure: RequestFailure): void {
  if (failure.type === 'aborted') return
  console.error(label, describeFailure(failure))
}
