/*
 * Maps each Reject to the text clients see and to the HTTP status they receive. Rejection::wire
 * builds on reject_code, adding ":reason" when a detail is present; for example, AccountInactive
 * with reason "suspended" becomes "ACCOUNT_INACTIVE:suspended". The two functions are independent
 * switches, so a new Reject kind needs an entry in both. Without one, reject_code falls through to
 * its fallback and reject_status silently answers 422.
 */
#include "rejection.hpp"

namespace kv::engine {

// Every enumerator has a case here, so the returned string is the stable wire identifier. Renaming
// an enumerator changes no client-visible text, but editing a string does.
const char* reject_code(Reject r) {
  switch (r) {
    case Reject::BadRequest: return "BAD_REQUEST";
    case Reject::Unauthorized: return "UNAUTHORIZED";
    case Reject::MasterAccountNotFound: return "MASTER_ACCOUNT_NOT_FOUND";
    case Reject::AlertNotFound: return "ALERT_NOT_FOUND";
    case Reject::MarketClosed: return "MARKET_CLOSED";
    case Reject::UnknownInstrument: return "UNKNOWN_INSTRUMENT";
    case Reject::SymbolMismatch: return "SYMBOL_MISMATCH";
    case Reject::TradingDisabled: return "TRADING_DISABLED";
    case Reject::DailyDrawdownBreach: return "DAILY_DRAWDOWN_BREACH";
    case Reject::LiquidationPending: return "LIQUIDATION_PENDING";
    case Reject::NoQuoteAvailable: return "NO_QUOTE_AVAILABLE";
    case Reject::StaleQuote: return "STALE_QUOTE";
    case Reject::InvalidQuote: return "INVALID_QUOTE";
    case Reject::OrderNotFound: return "ORDER_NOT_FOUND";
    // Two codes are not simply the enumerator name in capitals: this one and
    // SUB_ACCOUNT_ALREADY_CLOSED. Clients match on the string.
    case Reject::UnsupportedTimeInForce: return "UNSUPPORTED_TIME_IN_FORCE_FOR_PENDING";
    case Reject::InsufficientMargin: return "INSUFFICIENT_MARGIN";
    case Reject::PriceRequired: return "PRICE_REQUIRED";
    case Reject::StopLimitPriceRequired: return "STOP_LIMIT_PRICE_REQUIRED";
    case Reject::InvalidStopLimitPrices: return "INVALID_STOP_LIMIT_PRICES";
    case Reject::InvalidSlBuy: return "INVALID_SL_BUY";
    case Reject::InvalidTpBuy: return "INVALID_TP_BUY";
    case Reject::InvalidSlSell: return "INVALID_SL_SELL";
    case Reject::InvalidTpSell: return "INVALID_TP_SELL";
    case Reject::PendingWouldTriggerNow: return "PENDING_WOULD_TRIGGER_NOW";
    case Reject::InvalidVolume: return "INVALID_VOLUME";
    case Reject::InvalidPrice: return "INVALID_PRICE";
    case Reject::InvalidTrailing: return "INVALID_TRAILING";
    case Reject::OrderLocked: return "ORDER_LOCKED";
    case Reject::AccountInactive: return "ACCOUNT_INACTIVE";
    case Reject::SubAccountNotFound: return "SUB_ACCOUNT_NOT_FOUND";
    case Reject::SubHasOpenPositions: return "SUB_HAS_OPEN_POSITIONS";
    case Reject::SubHasPendingOrders: return "SUB_HAS_PENDING_ORDERS";
    case Reject::SubHasBalance: return "SUB_HAS_BALANCE";
    case Reject::SubAlreadyClosed: return "SUB_ACCOUNT_ALREADY_CLOSED";
    case Reject::SubIsTournamentAccount: return "SUB_IS_TOURNAMENT_ACCOUNT";
    case Reject::StorageFailure: return "STORAGE_FAILURE";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to Reject.
  return "ORDER_REJECTED";
}

// Groups kinds by HTTP meaning: malformed input 400, auth 401, account or market state forbidding
// the action 403, missing objects 404, conflicts with current state 409, storage 503.
int reject_status(Reject r) {
  switch (r) {
    case Reject::BadRequest:
    case Reject::InvalidVolume:
    case Reject::InvalidPrice:
    case Reject::InvalidTrailing:
    case Reject::PriceRequired:
    case Reject::StopLimitPriceRequired:
    case Reject::InvalidStopLimitPrices:
    case Reject::UnsupportedTimeInForce:
    case Reject::SymbolMismatch:
    case Reject::InvalidSlBuy:
    case Reject::InvalidTpBuy:
    case Reject::InvalidSlSell:
    case Reject::InvalidTpSell:
      return 400;
    case Reject::Unauthorized: return 401;
    case Reject::MarketClosed:
    case Reject::TradingDisabled:
    case Reject::DailyDrawdownBreach:
    case Reject::AccountInactive:
      return 403;
    case Reject::MasterAccountNotFound:
    case Reject::AlertNotFound:
    case Reject::UnknownInstrument:
    case Reject::OrderNotFound:
    case Reject::SubAccountNotFound:
      return 404;
    case Reject::OrderLocked:
    case Reject::SubAlreadyClosed:
    case Reject::SubHasOpenPositions:
    case Reject::SubHasPendingOrders:
    case Reject::SubHasBalance:
    case Reject::SubIsTournamentAccount:
    case Reject::LiquidationPending:
      return 409;
    case Reject::StorageFailure: return 503;
    // Catches NoQuoteAvailable, StaleQuote, InvalidQuote, InsufficientMargin and
    // PendingWouldTriggerNow, plus any kind added later without a case.
    default: return 422;
  }
}

}  // namespace kv::engine
