#pragma once
// Checks and triggers that depend only on an instrument, a side and prices.
#include <optional>

#include "instrument.hpp"
#include "market_view.hpp"
#include "price_model.hpp"
#include "rejection.hpp"
#include "trading_types.hpp"

namespace kv::engine {

constexpr int64_t kStaleQuoteMs = 15000;

std::optional<Rejection> check_lots(const Instrument& inst, double lots);
std::optional<Rejection> check_on_tick(const Instrument& inst, std::optional<double> price, const char* field);

// Stop loss and take profit against a reference price R, at least D = stops level away.
std::optional<Rejection> check_sl_tp(Side side, double reference, double min_distance, std::optional<double> sl,
                                     std::optional<double> tp);

// A pending order placed now must not be immediately executable.
std::optional<Rejection> check_placement(Side side, OrderType type, double price, const Quote& q);

// Quote usable for execution at `now_ms`.
std::optional<Rejection> check_quote(const std::optional<Quote>& q, int64_t now_ms);

// The trigger price of a pending order is crossed by the quote.
bool order_triggers(Side side, OrderType type, double price, const Quote& q);

enum class ExitReason { None, StopLoss, TakeProfit };
ExitReason exit_hit(const Position& p, const Quote& q);

// New stop loss for a trailing position, when the best price moved it forward.
std::optional<double> trailed_stop(const Position& p, const Quote& q, double tick_size);

// Checks a partial close: 0 < lots < open volume, on the lot grid, remainder tradable.
std::optional<Rejection> check_reduce(const Instrument& inst, double open_lots, double lots);

}  // namespace kv::engine
