/*
 * Runs a background thread that keeps one PostgreSQL connection LISTENing on a fixed set of
 * channels and passes each notification to a callback. loop() connects, issues one LISTEN per
 * channel, then polls the socket and drains notifications until the connection drops or stop() is
 * called, and reconnects with a capped doubling backoff. stop_ is set under mutex_ so a sleeping
 * sleep_for() wakes at once, and the destructor calls stop(), which joins the thread.
 */
#include "kv/pg/listener.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include "kv/log.hpp"
#include "kv/pg/connection.hpp"

namespace kv::pg {

Listener::Listener(std::string conninfo, std::vector<std::string> channels, Callback on_notify,
                   std::function<void()> on_connected)
    : conninfo_(std::move(conninfo)),
      channels_(std::move(channels)),
      on_notify_(std::move(on_notify)),
      on_connected_(std::move(on_connected)) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  // A running thread makes this a no-op. After stop() has joined it, start() can run the loop
  // again.
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
}

void Listener::stop() {
  {
    // Setting the flag under the mutex the wait uses means a sleep_for() between its check and its
    // wait cannot miss the wakeup.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Listener::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns the predicate, so this is true when the full delay passed
  // and false on stop.
  return !wake_.wait_for(lock, d, [this] { return stop_.load(); });
}

void Listener::loop() {
  log::Logger log("pg-listen");
  // Failed connects retry after 250, 500, 1000, then 2000 ms every time.
  std::chrono::milliseconds backoff(250);
  while (!stop_) {
    auto conn = Connection::connect(conninfo_);
    if (!conn) {
      log.warn("cannot connect: " + conn.error().message);
      if (!sleep_for(backoff)) break;
      // At most 2 s: realtime should follow a restarted database within moments.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(2000));
      continue;
    }
    bool listening = true;
    for (const auto& ch : channels_) {
      if (auto r = conn->run("LISTEN " + conn->quote_identifier(ch)); !r) {
        log.error("LISTEN " + ch + " failed: " + r.error().message);
        listening = false;
        break;
      }
    }
    if (!listening) {
      // A failed LISTEN waits the current backoff without doubling it, then reconnects from
      // scratch.
      if (!sleep_for(backoff)) break;
      continue;
    }
    backoff = std::chrono::milliseconds(250);
    connected_ = true;
    log.info("listening on " + std::to_string(channels_.size()) + " channel(s)");
    // Runs on this thread on every successful (re)connection, after all channels are listened to.
    if (on_connected_) on_connected_();

    PGconn* native = conn->native();
    while (!stop_) {
      pollfd pfd{PQsocket(native), POLLIN, 0};
      int ready = ::poll(&pfd, 1, 200);  // short, so stop() is seen promptly
      // EINTR is retried. Any other poll error reconnects at once, with no backoff.
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      // The server's farewell (a FATAL before it closes) arrives as input
      // with the connection still nominally up; the status tells.
      if (PQconsumeInput(native) == 0 || PQstatus(native) != CONNECTION_OK) {
        log.warn("connection lost: reconnecting");
        break;
      }
      while (PGnotify* n = PQnotifies(native)) {
        // Copied first because PQfreemem releases the strings these point into.
        Notification note{n->relname ? n->relname : "", n->extra ? n->extra : "", n->be_pid};
        PQfreemem(n);
        try {
          // A throwing handler is logged and the remaining notifications are still delivered.
          on_notify_(note);
        } catch (const std::exception& e) {
          log.error(std::string("notification handler failed: ") + e.what());
        }
      }
    }
    connected_ = false;
  }
}

}  // namespace kv::pg
