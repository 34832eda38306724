#pragma once
// Questions about the trader's own account rather than an instrument ("how
// risky is my portfolio?", "what strategy should I follow?"): the open risk,
// the exposure per currency, the use of margin and the recent results, read
// from the account as it is now. Pure: the same account gives the same answer.
#include <optional>
#include <string>
#include <vector>

#include "intent.hpp"
#include "language.hpp"

namespace kv::agent {

struct OpenPosition {
  std::string symbol;
  Direction side = Direction::buy;
  double lots = 0;
  double entry = 0;
  std::optional<double> stop_loss;
  double floating = 0;        // account currency
  double contract_size = 1;
  bool forex = false;
  std::string base;           // forex: the margin currency; otherwise the symbol itself
  std::string quote;          // the profit currency
  std::optional<double> rate; // one unit of `quote` in the account currency; none when no price converts it
};

struct ClosedTrade {
  std::string symbol;
  double net = 0;  // account currency: profit, swap and commission
};

struct PortfolioView {
  std::string currency = "USD";
  double balance = 0;
  double equity = 0;
  double margin_used = 0;
  double free_margin = 0;
  std::optional<double> margin_level;  // percent
  std::vector<OpenPosition> positions;
  std::vector<ClosedTrade> recent;     // closed in the last `recent_days`
  int recent_days = 30;
};

struct Exposure {
  std::string name;   // a currency, or an instrument that is not a currency pair
  double amount = 0;  // net, account currency: positive long, negative short
};

struct PortfolioFigures {
  double floating = 0;
  double risk_at_stops = 0;                  // lost if every stop is hit, account currency
  std::vector<std::string> without_stop;     // symbols of open positions with no stop loss
  std::vector<std::string> unconverted;      // symbols whose risk could not be converted
  std::optional<double> margin_use_percent;  // margin used over equity
  std::vector<Exposure> exposure;            // largest first
  int wins = 0, losses = 0;
  double recent_net = 0;
  std::optional<ClosedTrade> best, worst;
};

PortfolioFigures portfolio_figures(const PortfolioView& view);

// The answer in the trader's language: the account, its margin, open risk,
// exposure and results, then what the figures suggest for the next trades.
std::string portfolio_answer(Language language, const PortfolioView& view);

}  // namespace kv::agent
