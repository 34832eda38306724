import type { RequestFailure } from './serviceResult'
import { hasBody, jsonField, networkMessage, REQUEST_FAILED, tr, type Translate } from './engineErrors'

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

// Refusals the engine sends beyond the product's table, each with its own
// catalogue text (trading.engineErr.<CODE>); the English here is the fallback.
export const ENGINE_CODE_TEXTS: Readonly<Record<string, string>> = {
  INVALID_VOLUME: 'The volume is not valid for this instrument. Check its minimum, maximum and step.',
  INVALID_PRICE: "The price is not valid for this instrument. It must be positive and on the instrument's price step.",
  INVALID_TRAILING: 'The trailing stop distance is not valid for this instrument.',
  ORDER_LOCKED: 'This order is locked. Unlock it before changing or cancelling it.',
  ACCOUNT_INACTIVE: 'This account is not active, so it cannot trade.',
  SUB_ACCOUNT_NOT_FOUND: 'This account was not found. Refresh your accounts and try again.',
  BAD_REQUEST: 'The request was not accepted. Refresh the terminal and try again.',
  STORAGE_FAILURE: 'The server could not save this change. Try again in a moment.',
  UNAUTHORIZED: 'Your session has expired. Sign in again.',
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
  const known = TRADING_ERROR_TEXTS[code]
  if (known) return known
  const engine = ENGINE_CODE_TEXTS[code]
  return engine ? tr(t, `trading.engineErr.${code}`, engine) : fallback
}

