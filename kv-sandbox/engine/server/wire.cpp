/*
 * Turns trading-core objects into the JSON the terminal reads. Optional values become JSON null
 * rather than missing keys, times become UTC ISO-8601 strings with milliseconds, and mid prices
 * are rounded to 10 decimals. quote_fragment returns a raw "id":{...} string, so callers can join
 * fragments into a quotes map without building one JSON object. Candles come in two shapes: REST
 * keeps ts in seconds, and the stream sends milliseconds under short keys.
 */
#include "wire.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kv::engine {

namespace {
// Keeps the key present with null, so readers never have to test whether it exists.
nlohmann::json opt(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
// Mid prices can fall between ticks; trimmed to 10 decimals they print without binary noise.
double clean(double v) { return std::round(v * 1e10) / 1e10; }
}  // namespace

std::string iso_time(int64_t ms) {
  // The millisecond field is ms minus these whole seconds times 1000, so the two parts add back up
  // to ms; 1,500 ms prints second 01 and .500.
  const std::time_t secs = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm tm{};
  // gmtime_r is the POSIX re-entrant form and gives UTC fields, so concurrent callers do not share
  // a buffer.
  gmtime_r(&secs, &tm);
  char buf[96];  // room for any int the compiler cannot rule out
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - floor_div(ms, 1000) * 1000));
  return buf;
}

nlohmann::json summary_json(const SubAccount& s, const AccountMetrics& m) {
  // The reported peak is never below current equity: a stored peak of 10,000 with equity at 10,250
  // reports 10,250. peak_equity and high_water_mark carry the same number.
  const double peak = std::max(s.peak_equity, m.equity);
  return {{"sub_account_id", s.id},
          {"balance", m.balance},
          {"equity", m.equity},
          {"margin_used", m.margin_used},
          {"free_margin", m.free_margin},
          {"margin_level", opt(m.margin_level)},
          {"margin_call_level", TradingCore::kMarginCallLevel},
          {"stop_out_level", TradingCore::kStopOutLevel},
          {"currency", s.currency},
          {"peak_equity", round_money(peak)},
          {"high_water_mark", round_money(peak)},
          {"risk_max_drawdown_pct", s.risk_max_drawdown_pct},
          {"profit_realized", m.profit_realized},
          {"profit_unrealized", m.profit_unrealized},
          {"is_close_only", s.close_only}};
}

nlohmann::json position_json(const Position& p) {
  return {{"id", p.id},
          {"sub_account_id", p.sub_account_id},
          {"instrument_id", p.instrument_id},
          {"ticket", p.ticket},
          {"symbol", p.symbol},
          {"side", to_string(p.side)},
          {"status", p.open ? "open" : "closed"},
          {"quantity_lots", p.lots},
          {"original_quantity_lots", p.original_lots},
          {"avg_entry_price", p.entry},
          {"close_price", opt(p.close_price)},
          {"stop_loss", opt(p.stop_loss)},
          {"take_profit", opt(p.take_profit)},
          {"trailing_type", p.trailing == TrailingType::None ? nlohmann::json(nullptr) : nlohmann::json(to_string(p.trailing))},
          {"trailing_value", p.trailing == TrailingType::None ? nlohmann::json(nullptr) : nlohmann::json(p.trailing_value)},
          {"commission_accrued", p.commission},
          {"swap_accrued", p.swap},
          {"pnl_floating", p.pnl_floating},
          {"pnl_closed", p.pnl_closed},
          {"margin_used", p.margin},
          {"opened_at", iso_time(p.opened_at_ms)},
          {"closed_at", p.closed_at_ms ? nlohmann::json(iso_time(*p.closed_at_ms)) : nlohmann::json(nullptr)}};
}

nlohmann::json order_json(const Order& o) {
  return {{"id", o.id},
          {"sub_account_id", o.sub_account_id},
          {"instrument_id", o.instrument_id},
          {"symbol", o.symbol},
          {"ticket", o.ticket},
          {"side", to_string(o.side)},
          {"status", to_string(o.status)},
          {"order_type", to_string(o.type)},
          {"quantity_lots", o.lots},
          {"price", opt(o.price)},
          {"stop_limit_price", opt(o.stop_limit_price)},
          {"stop_loss", opt(o.stop_loss)},
          {"take_profit", opt(o.take_profit)},
          {"placed_at", iso_time(o.placed_at_ms)},
          {"locked_at", o.locked_at_ms ? nlohmann::json(iso_time(*o.locked_at_ms)) : nlohmann::json(nullptr)},
          {"position_id", o.position_id ? nlohmann::json(*o.position_id) : nlohmann::json(nullptr)}};
}

// Exposes clean to other files.
double clean_price(double v) { return clean(v); }

std::string quote_fragment(const std::string& id, const Quote& q) {
  // bid and ask go out as they are. Only last, the mid, is cleaned.
  nlohmann::json body = {{"bid", q.bid}, {"ask", q.ask}, {"last", clean(q.mid())}, {"timestamp", iso_time(q.ts_ms)}};
  // The id is dumped through JSON so quotes or backslashes in it are escaped.
  return nlohmann::json(id).dump() + ":" + body.dump();
}

nlohmann::json candle_json(const Bar& b) {
  return {{"ts", b.ts}, {"open", b.open}, {"high", b.high}, {"low", b.low}, {"close", b.close}, {"volume", b.volume}};
}

nlohmann::json stream_candle_json(const Bar& b) {
  // ts is in seconds, so a bar at 60 is sent as ts_ms 60000.
  return {{"ts_ms", b.ts * 1000}, {"o", b.open}, {"h", b.high}, {"l", b.low}, {"c", b.close}, {"v", b.volume}};
}

}  // namespace kv::engine
