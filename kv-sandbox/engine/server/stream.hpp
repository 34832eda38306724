#pragma once
// The live stream at /ws: greeting, subscriptions, and the fan-out of each market
// cycle and of the trading events through one ws::Hub. Every message is
// serialised once and the same buffer is queued on each subscriber:
//   q:<instrument>         ticks, coalesced per instrument (a slow client gets the
//                          latest quote of each instrument, never a backlog)
//   c:<instrument>:<tf>    forming and finished candles of a chart timeframe
//   s:<sub-account>        account, positions, risk and alert pushes of the
//                          sub-account a session was greeted with
//   market                 partial market_status changes
// A client whose socket still cannot keep up is closed by kv_common's queue
// policy (1008 "slow consumer").
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "candle_tracker.hpp"
#include "engine.hpp"
#include "kv/kv.hpp"

namespace kv::engine {

// A tick's envelope: {"type":"tick","quotes":{<instrument>:<quote>,...}}.
inline constexpr const char* kTickPrefix = R"({"type":"tick","quotes":{)";
inline constexpr const char* kTickSuffix = "}}";

class Stream {
 public:
  Stream(Engine& engine, std::string jwt_secret, WorkerPool& workers, const EngineSettings& settings);
  ws::Factory factory();
  void on_quotes(const MarketCycle& cycle);  // ticks and market status
  void on_cycle(const MarketCycle& cycle);   // the rest: candles, account figures
  void on_events(const std::vector<Event>& events);
  void on_alerts(const std::vector<AlertHit>& hits);
  // Copy trading pushes: to every session of one user, and to every greeted session.
  void to_user(const std::string& user, const nlohmann::json& message);
  void to_everyone(const nlohmann::json& message);
  std::size_t connections() const;

  struct Session;

 private:
  friend struct Session;
  void handle(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, const std::string& text);
  void greet(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string user,
             std::string sub, int64_t exp);
  void switch_sub(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string sub);
  void send_account_state(const std::shared_ptr<ws::Connection>& conn, const std::string& sub);
  void publish_account_state(const std::string& sub);
  void set_symbols(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                   std::set<std::string> next);
  void watch_chart(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                   const std::string& id, Timeframe tf);
  void unwatch_charts(const std::shared_ptr<Session>& s, const std::string& id);
  void forget(Session& s);
  ws::Message market_status_full();
  ws::Message snapshot(const std::vector<std::string>& ids);
  bool owns(const std::string& user, const std::string& sub);

  Engine& engine_;
  std::string secret_;
  WorkerPool& workers_;
  EngineSettings settings_;
  ws::Hub hub_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions_;
  std::unordered_map<std::string, std::size_t> streams_per_user_;
  std::map<CandleKey, int> chart_watchers_;  // sessions watching each chart timeframe
  CandleTracker candles_;                     // used by the market cycle only
  // Per greeted sub-account: the last figures pushed, so an unchanged one is not resent.
  struct Pushed {
    std::string account;
    int64_t account_ms = 0;
    std::map<std::string, double> pnl;
    int64_t pnl_ms = 0;
  };
  std::unordered_map<std::string, Pushed> pushed_;
  std::unordered_map<std::string, int> greeted_subs_;  // sub-account -> sessions greeted with it
};

}  // namespace kv::engine
