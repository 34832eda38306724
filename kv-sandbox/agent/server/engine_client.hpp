#pragma once
// The agent reads the market the way the terminal does: the engine's candle,
// quote and account summary endpoints over HTTP on loopback, and which markets
// are closed from the greeting of its stream. Blocking calls with a deadline,
// for worker threads.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indicators.hpp"
#include "kv/expected.hpp"
#include "recommendation.hpp"

namespace kv::agent {

struct AccountSummary {
  double equity = 0;
  double free_margin = 0;
  std::string currency = "USD";
  double balance = 0;
  double margin_used = 0;
  std::optional<double> margin_level;  // percent
};

class EngineClient {
 public:
  EngineClient(std::string host, std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Newest `limit` candles of a base timeframe ("1h", "4h"), oldest first.
  Expected<std::vector<Candle>, std::string> candles(const std::string& symbol, std::string_view timeframe, int limit) const;
  // Quotes by symbol; symbols the engine does not price are simply absent.
  Expected<std::map<std::string, Quote>, std::string> quotes(const std::vector<std::string>& symbols) const;
  // The sub-account's equity and free margin, asked with the caller's own token.
  Expected<AccountSummary, std::string> summary(const std::string& sub_account_id, std::string_view token) const;
  // Whether the engine holds this instrument's market closed now.
  Expected<bool, std::string> market_closed(const std::string& instrument_id, const std::string& sub_account_id,
                                            std::string_view token) const;

 private:
  struct HttpAnswer {
    unsigned status = 0;
    std::string body;
  };
  Expected<HttpAnswer, std::string> get(const std::string& target, std::string_view token = {}) const;

  std::string host_;
  std::uint16_t port_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kv::agent
