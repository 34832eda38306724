/*
 * Converts the trading enums to and from their lowercase text names. parse_side and
 * parse_order_type accept exactly the strings to_string produces and answer nullopt for anything
 * else, including other letter cases.
 */
#include "trading_types.hpp"

namespace kv::engine {

const char* to_string(Side s) { return s == Side::Buy ? "buy" : "sell"; }
const char* to_string(OrderType t) {
  switch (t) {
    case OrderType::Market: return "market";
    case OrderType::Limit: return "limit";
    case OrderType::Stop: return "stop";
    case OrderType::StopLimit: return "stop_limit";
  }
  // Reached only for a value outside the enumerators, which falls back to market.
  return "market";
}
const char* to_string(TrailingType t) {
  // None maps to an empty string, and no parser reads trailing types back.
  return t == TrailingType::Pips ? "pips" : t == TrailingType::Percent ? "percent" : "";
}
const char* to_string(OrderStatus s) {
  switch (s) {
    case OrderStatus::Pending: return "pending";
    case OrderStatus::Filled: return "filled";
    case OrderStatus::Cancelled: return "cancelled";
    case OrderStatus::Rejected: return "rejected";
  }
  return "pending";
}
std::optional<Side> parse_side(std::string_view s) {
  if (s == "buy") return Side::Buy;
  if (s == "sell") return Side::Sell;
  return std::nullopt;
}
std::optional<OrderType> parse_order_type(std::string_view s) {
  if (s == "market") return OrderType::Market;
  if (s == "limit") return OrderType::Limit;
  if (s == "stop") return OrderType::Stop;
  if (s == "stop_limit") return OrderType::StopLimit;
  return std::nullopt;
}
}  // namespace kv::engine
