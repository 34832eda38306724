#include "kv/pg/health.hpp"

#include <optional>

#include "kv/log.hpp"
#include "kv/pg/connection.hpp"

namespace kv::pg {

struct HealthCheck::State {
  std::mutex mutex;  // check_now() from a test and the thread must not share the connection at once
  std::optional<Connection> conn;
  std::string last_error;
};

// libpq takes the last of a repeated keyword: a check that waits 5 s to
// connect would tell the launcher nothing for 5 s.
HealthCheck::HealthCheck(std::string conninfo, std::chrono::milliseconds interval)
    : conninfo_(std::move(conninfo) + " connect_timeout=2"), interval_(interval), state_(std::make_unique<State>()) {}

HealthCheck::~HealthCheck() { stop(); }

void HealthCheck::start() {
  if (thread_.joinable()) return;
  check_now();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { loop(); });
}

void HealthCheck::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HealthCheck::loop() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
    lock.unlock();
    check_now();
    lock.lock();
  }
}

bool HealthCheck::check_now() {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  bool ok = false;
  // Two tries: after a database restart the kept connection is dead but a
  // new one works, and that is a reachable database.
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    if (s.conn && s.conn->closed_by_server()) s.conn.reset();
    if (!s.conn) {
      auto fresh = Connection::connect(conninfo_);
      if (!fresh) {
        s.last_error = fresh.error().message;
        break;  // refused or timed out: a second try now would say the same
      }
      s.conn.emplace(std::move(*fresh));
      (void)s.conn->run("SET statement_timeout = 2000");
    }
    if (auto r = s.conn->run("SELECT 1"); r) {
      ok = true;
    } else {
      s.last_error = r.error().message;
      s.conn.reset();
    }
  }
  reachable_ = ok;
  if (ok != reported_.exchange(ok)) {
    if (ok)
      log::write(log::Level::info, "health", "database reachable again");
    else
      log::write(log::Level::warn, "health", "database unreachable: " + s.last_error);
  }
  return ok;
}

http::Response HealthCheck::response() const {
  if (reachable()) return http::Response::json(200, {{"status", "ok"}, {"database", "ok"}});
  auto r = http::Response::json(503, {{"status", "degraded"}, {"database", "unreachable"}});
  r.headers.set("Retry-After", "1");
  return r;
}

}  // namespace kv::pg
