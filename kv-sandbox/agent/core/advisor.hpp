#pragma once
// From a parsed question and the market as it is now to the assistant's reply:
// a plain-language answer and, when the signals allow one, a recommendation.
// Pure: the same question and market data always give the same reply.
#include <optional>
#include <string>
#include <vector>

#include "intent.hpp"
#include "recommendation.hpp"

namespace kv::agent {

struct MarketData {
  bool open = true;
  std::vector<Candle> primary;  // 1-hour
  std::vector<Candle> higher;   // 4-hour
  std::optional<Quote> quote;
  std::optional<AccountView> account;
  std::optional<double> profit_rate;  // profit currency -> account currency
  std::optional<double> margin_rate;  // notional currency -> account currency
};

struct Proposal {
  std::string symbol;
  Direction direction = Direction::buy;
  std::optional<double> lots;
  double stop_loss = 0, take_profit = 0;
  double confidence = 0;
  std::string rationale;
};

struct Reply {
  std::string answer;
  std::optional<Proposal> proposal;
};

inline constexpr int kExpiryMinutes = 15;

// For a question that names no instrument of the catalogue: help, or what is missing.
Reply answer_without_instrument(const Intent& intent);
// For a question about `spec`: a refusal that says why (closed, disabled, no price,
// too little history, no edge) or a recommendation.
Reply advise(const Intent& intent, const InstrumentSpec& spec, const MarketData& market);

// Numbers as the answer writes them.
std::string fixed(double value, int decimals);
std::string lots_text(double lots);

}  // namespace kv::agent
