#pragma once
// The broker's tournaments at run time: a timer keeps the schedule ahead, rings the
// start bell (warm-up results reset) and the end bell (positions closed at the price
// of the moment, accounts closed to trading, ranks frozen, prizes paid), and seeded
// traders with a bot strategy take part. Joins and rebuys from users go through the
// same functions, so the trading core always knows a tournament account.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine.hpp"
#include "tournament_store.hpp"

namespace kv::engine {

class Bots;

struct TournamentSettings {
  ScheduleSettings schedule;
  std::chrono::milliseconds tick{1000};  // how often the timer looks at the schedule
  // KV_TOURNAMENT_QUICK_SECONDS: length of the quick tournaments (10..86400, default 900);
  // tests shorten it so that one starts and ends within seconds.
  static Expected<TournamentSettings, std::string> from_env();
};

// A user joins: entry, demo sub-account and fee in one transaction, then the trading
// core takes the new account in.
TournamentResult<Joined> join_tournament(Engine& engine, TournamentStore& store, const std::string& user,
                                         const std::string& tournament_id, int64_t now_ms);
// A rebuy, run under the trading lock so the balance it tops up is the one trades see.
TournamentResult<Rebought> rebuy_entry(Engine& engine, TournamentStore& store, const std::string& user,
                                       const std::string& entry_id, int64_t now_ms);

class Tournaments {
 public:
  Tournaments(Engine& engine, pg::Pool& db, TournamentSettings settings, Bots* bots = nullptr);
  ~Tournaments();
  Tournaments(const Tournaments&) = delete;
  Tournaments& operator=(const Tournaments&) = delete;

  // Marks the tournament accounts in the trading core and hands running bot entries back to the bots.
  Expected<void, std::string> load();
  void start();
  void stop();
  // One pass: plan ahead, start and end what is due, let seeded traders join.
  void step(int64_t now_ms);

 private:
  void ring_start(const TournamentRow& t, int64_t now_ms);
  void ring_end(const TournamentRow& t, int64_t now_ms);
  void bots_join(const std::vector<TournamentRow>& open, int64_t now_ms);

  Engine& engine_;
  TournamentStore store_;
  TournamentSettings settings_;
  Bots* bots_;
  bool bots_checked_ = false;  // seeded traders joined what was open at start
  std::atomic<bool> running_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace kv::engine
