#pragma once
// Every refusal of the trading core, mapped to its wire code and HTTP status in one place.
#include <string>

#include "kv/expected.hpp"

namespace kv::engine {

enum class Reject {
  BadRequest,
  Unauthorized,
  MasterAccountNotFound,
  AlertNotFound,
  MarketClosed,
  UnknownInstrument,
  SymbolMismatch,
  TradingDisabled,
  DailyDrawdownBreach,
  LiquidationPending,
  NoQuoteAvailable,
  StaleQuote,
  InvalidQuote,
  OrderNotFound,
  UnsupportedTimeInForce,
  InsufficientMargin,
  PriceRequired,
  StopLimitPriceRequired,
  InvalidStopLimitPrices,
  InvalidSlBuy,
  InvalidTpBuy,
  InvalidSlSell,
  InvalidTpSell,
  PendingWouldTriggerNow,
  InvalidVolume,
  InvalidPrice,
  InvalidTrailing,
  OrderLocked,
  AccountInactive,
  SubAccountNotFound,
  SubHasOpenPositions,
  SubHasPendingOrders,
  SubHasBalance,
  SubAlreadyClosed,
  SubIsTournamentAccount,
  StorageFailure,
};

const char* reject_code(Reject r);
int reject_status(Reject r);

struct Rejection {
  Reject kind;
  std::string reason;  // optional detail after "CODE:"
  std::string wire() const { return reason.empty() ? reject_code(kind) : std::string(reject_code(kind)) + ":" + reason; }
};

// The error side of a kv::Expected<T, Rejection>: `return refuse(Reject::OrderNotFound);`
inline Unexpected<Rejection> refuse(Reject kind, std::string reason = {}) {
  return unexpected(Rejection{kind, std::move(reason)});
}

}  // namespace kv::engine
