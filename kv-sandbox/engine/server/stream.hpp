#pragma once
// The live stream at /ws: greeting, subscriptions, and the fan-out of each market
// cycle (quotes, market status, candles, account and position figures) and of the
// trading events, to the connections that asked for them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine.hpp"
#include "kv/kv.hpp"

namespace kv::engine {

class Stream {
 public:
  Stream(Engine& engine, std::string jwt_secret, WorkerPool& workers);
  ws::Factory factory();
  void on_cycle(const MarketCycle& cycle);
  void on_events(const std::vector<Event>& events);
  std::size_t connections() const;

  struct Session;

 private:
  friend struct Session;
  void handle(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, const std::string& text);
  void greet(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string user,
             std::string sub, int64_t exp);
  void switch_sub(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string sub);
  void send_account_state(const std::shared_ptr<ws::Connection>& conn, const std::string& sub);
  ws::Message market_status_full();
  ws::Message snapshot(const std::vector<std::string>& ids);
  std::string owner_of(const std::string& sub);

  Engine& engine_;
  std::string secret_;
  WorkerPool& workers_;
  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions_;
  std::map<std::pair<std::string, Timeframe>, Bar> last_bars_;
};

}  // namespace kv::engine
