#pragma once
// Whether a service's database answers, for its /health. It keeps one
// connection of its own and checks from its own thread, so a pool held by
// slow requests never makes the database look away, and /health answers at
// once from the last check instead of waiting for PostgreSQL.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kv/http/message.hpp"

namespace kv::pg {

class HealthCheck {
 public:
  explicit HealthCheck(std::string conninfo, std::chrono::milliseconds interval = std::chrono::seconds(1));
  ~HealthCheck();  // stops and joins
  HealthCheck(const HealthCheck&) = delete;
  HealthCheck& operator=(const HealthCheck&) = delete;

  // Checks once (so the first answer is not a guess), then every interval.
  void start();
  void stop();
  // The database answered the last check.
  bool reachable() const { return reachable_.load(); }
  // One check now, on the caller's thread; what the thread runs.
  bool check_now();

  // 200 {"status":"ok","database":"ok"}, or 503 {"status":"degraded",
  // "database":"unreachable"} with Retry-After: the service is up but cannot
  // do anything that needs its data.
  http::Response response() const;

 private:
  void loop();

  std::string conninfo_;
  std::chrono::milliseconds interval_;
  std::atomic<bool> reachable_{false};
  std::atomic<bool> reported_{true};  // the last state written to the log
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
  struct State;
  std::unique_ptr<State> state_;  // the connection, used only by check_now()
};

}  // namespace kv::pg
