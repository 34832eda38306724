#pragma once
// Traders who really trade: the engine runs a few sub-accounts (seeded leaders, and any
// account registered with add_account) by simple deterministic strategies on one-minute
// bars of the simulated market. Orders and closes go through Engine::execute, exactly
// like a user's, so margin checks, the database, the stream and copy mirroring all see
// an ordinary trade.
//
// Each account holds at most one position at a time: when flat it opens on its
// strategy's signal (with a stop loss and take profit a few bar ranges away), and it
// closes when the signal turns against it or after its holding time. With the default
// pace a bot opens or closes something within about a minute.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine.hpp"

namespace kv::engine {

enum class BotStrategy { Trend, MeanReversion, Breakout };
const char* to_string(BotStrategy s);
std::optional<BotStrategy> parse_bot_strategy(std::string_view s);  // trend | mean_reversion | breakout

// The side a strategy wants to hold given the closes of the last one-minute bars
// (oldest first, the forming bar's last price at the end); none = stay flat.
std::optional<Side> bot_signal(BotStrategy s, const std::vector<double>& closes);

struct BotSettings {
  bool enabled = true;
  std::chrono::milliseconds step{5000};  // how often every account decides
  int64_t hold_ms = 60000;               // longest holding time of a position
};

class Bots {
 public:
  Bots(Engine& engine, BotSettings settings = {});
  ~Bots();
  Bots(const Bots&) = delete;
  Bots& operator=(const Bots&) = delete;

  // Makes `sub_account_id` trade by `strategy` on the first open instrument of
  // `symbols` (a default set for the strategy when empty). Safe from any thread,
  // before or after start(); adding an account again replaces its strategy.
  void add_account(const std::string& sub_account_id, BotStrategy strategy, std::vector<std::string> symbols = {});
  void remove_account(const std::string& sub_account_id);
  // The accounts listed in kv_engine.bot_accounts.
  Expected<int, std::string> load_accounts(pg::Pool& db);

  void start();  // no-op when disabled
  void stop();
  // One decision round for every account.
  void step(int64_t now_ms);

 private:
  struct Account {
    BotStrategy strategy;
    std::vector<std::string> symbols;
  };
  void decide(const std::string& sub, const Account& account, int64_t now_ms);
  std::vector<double> recent_closes(const std::string& instrument_id, int64_t now_ms);

  Engine& engine_;
  BotSettings settings_;
  std::mutex mu_;
  std::map<std::string, Account> accounts_;
  std::atomic<bool> running_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace kv::engine
