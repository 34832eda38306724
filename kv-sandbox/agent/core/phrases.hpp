#pragma once
// Everything the assistant says, in the seven languages, with {name} holes.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "language.hpp"

namespace kv::agent {

enum class Phrase {
  help, need_instrument, unknown_instrument, market_closed, trading_disabled, no_quote, no_history, no_edge,
  signals, trend_up, trend_down, trend_sideways,
  rsi_overbought, rsi_oversold, rsi_bullish, rsi_bearish, rsi_neutral,
  side_buy, side_sell, headline, against, asked_buy, asked_sell, mixed, levels,
  size, size_at_minimum, size_too_risky, size_margin_limited, size_no_margin, size_no_equity, risk_capped,
  expiry, rationale_levels,
  count_
};

std::string_view phrase(Language language, Phrase key);

using Fill = std::initializer_list<std::pair<std::string_view, std::string>>;
// The phrase with each {name} replaced; a hole without a value stays as written.
std::string say(Language language, Phrase key, Fill values = {});

}  // namespace kv::agent
