#pragma once
// One question answered: the caller's sub-account checked, the question read,
// the market fetched from the engine, the reply computed and its
// recommendation stored before the answer is handed back.
#include <string>
#include <unordered_map>
#include <vector>

#include "advisor.hpp"
#include "engine_client.hpp"
#include "intent.hpp"
#include "portfolio.hpp"
#include "store.hpp"

namespace kv::agent {

struct Caller {
  std::string user_id;
  std::string token;
  Language language = Language::en;  // from the user's settings in the token
};

struct Answer {
  std::string run_id;
  std::string text;
  std::vector<std::string> recommendation_ids;
};

struct Refusal {
  unsigned status;
  std::string error;  // "CODE: reason"
};

class Assistant {
 public:
  Assistant(Store& store, const EngineClient& engine, std::vector<StoredInstrument> catalogue);

  Expected<Answer, Refusal> recommend(const Caller& caller, const std::string& sub_account_id, const std::string& prompt);

  static constexpr std::string_view primary_timeframe = "1h";
  static constexpr std::string_view higher_timeframe = "4h";
  static constexpr int candle_count = 200;
  static constexpr int recent_days = 30;

 private:
  // The account as the portfolio answer reads it: summary, open positions, recent results.
  Expected<PortfolioView, Refusal> portfolio(const Caller& caller, const std::string& sub_account_id);
  Expected<MarketData, Refusal> market(const Caller& caller, const std::string& sub_account_id, const SubAccountInfo& sub,
                                       const StoredInstrument& instrument);

  Store& store_;
  const EngineClient& engine_;
  std::unordered_map<std::string, StoredInstrument> by_symbol_;
  IntentParser parser_;
};

}  // namespace kv::agent
