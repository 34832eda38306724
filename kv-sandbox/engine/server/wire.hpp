#pragma once
// JSON shapes the terminal reads: summaries, positions, orders, quotes, candles.
#include <string>

#include <nlohmann/json.hpp>

#include "price_model.hpp"
#include "trading_core.hpp"

namespace kv::engine {

std::string iso_time(int64_t ms);
double clean_price(double v);
nlohmann::json summary_json(const SubAccount& s, const AccountMetrics& m);
nlohmann::json position_json(const Position& p);
nlohmann::json order_json(const Order& o);
// `"<id>":{"bid":..,"ask":..,"last":..,"timestamp":".."}`, ready to be joined into a quotes map.
std::string quote_fragment(const std::string& id, const Quote& q);
nlohmann::json candle_json(const Bar& b);          // REST: ts in seconds
nlohmann::json stream_candle_json(const Bar& b);   // stream: ts_ms, o, h, l, c, v

}  // namespace kv::engine
