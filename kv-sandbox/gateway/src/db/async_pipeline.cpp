#include "db/async_pipeline.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "kv/log.hpp"

namespace kv::gateway::db {

namespace {

pg::Error connection_error(PGconn* c) {
  std::string msg = c ? PQerrorMessage(c) : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return pg::Error{"08006", msg.empty() ? "pipeline failed" : msg, {}, {}};
}

// libpq takes C strings: an embedded NUL would silently cut the value.
bool has_nul(const std::vector<pg::Statement>& batch) {
  for (const auto& st : batch)
    for (const auto& p : st.params)
      if (p && p->find('\0') != std::string::npos) return true;
  return false;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

// One connection. All its state is guarded by `mutex`: a batch is started by
// the thread that took the slot, and continued by whichever I/O thread runs
// the wait for PostgreSQL's answer.
struct AsyncPipelines::Slot : std::enable_shared_from_this<Slot> {
  Slot(boost::asio::io_context& io, pg::Connection c)
      : conn(std::move(c)),
        // asio closes what it owns: it gets its own descriptor of the socket.
        socket(io, ::dup(PQsocket(conn.native()))),
        cancel(PQgetCancel(conn.native()), &PQfreeCancel) {}

  enum class Phase { Idle, Statements, Rollback };

  void start(std::vector<pg::Statement> statements, Done on_done, const std::shared_ptr<kv::http::Disconnect>& disconnect) {
    std::lock_guard lock(mutex);
    batch = std::move(statements);
    done = std::move(on_done);
    results.clear();
    results.reserve(batch.size());
    failed.reset();
    if (disconnect && cancel)
      watch = kv::http::Disconnect::watch(disconnect, [c = cancel.get()] {
        char why[256];
        (void)PQcancel(c, why, sizeof why);
      });
    if (!send(Phase::Statements, batch)) return;
    step();
  }

  // Sends `statements` as one pipeline. Small batches fit the socket's
  // buffer, so the flush inside PQpipelineSync does not wait.
  bool send(Phase next, const std::vector<pg::Statement>& statements) {
    PGconn* c = conn.native();
    if (!PQenterPipelineMode(c)) return break_off(), false;
    for (const auto& st : statements) {
      std::vector<const char*> values;
      values.reserve(st.params.size());
      for (const auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
      if (!PQsendQueryParams(c, st.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0))
        return break_off(), false;
    }
    if (!PQpipelineSync(c)) return break_off(), false;
    phase = next;
    expected = statements.size();
    received = 0;
    after_result = false;
    return true;
  }

  // Reads what has arrived and moves the batch on; waits for more when the
  // answer is not complete yet.
  void step() {
    PGconn* c = conn.native();
    for (;;) {
      if (phase == Phase::Idle) return;
      if (!PQconsumeInput(c)) return break_off();
      while (phase != Phase::Idle && !PQisBusy(c)) {
        PGresult* r = PQgetResult(c);
        if (received < expected) {
          if (after_result) {
            // Each statement's results end with a NULL.
            if (r) PQclear(r);
            else after_result = false, ++received;
            continue;
          }
          if (!r) return break_off();
          after_result = true;
          if (phase == Phase::Rollback) {
            PQclear(r);
          } else if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
            PQclear(r);
            results.emplace_back(kv::unexpected(
                failed.value_or(pg::Error{"25P02", "statement skipped after an earlier failure", {}, {}})));
          } else {
            results.push_back(pg::take_result(c, r));
            if (!results.back() && !failed) failed = results.back().error();
          }
          continue;
        }
        const bool synced = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        if (r) PQclear(r);
        if (!synced || !PQexitPipelineMode(c)) return break_off();
        if (phase == Phase::Statements && failed && PQtransactionStatus(c) == PQTRANS_INERROR) {
          // BEGIN in the batch and a later failure leave the transaction
          // aborted: roll it back before the connection is lent again.
          static const std::vector<pg::Statement> rollback{{"ROLLBACK", {}}};
          if (!send(Phase::Rollback, rollback)) return;
          continue;
        }
        return finish();
      }
      if (phase == Phase::Idle) return;
      wait();
      // An answer that arrived between the read above and the wait being
      // registered gave its signal to nobody: look once more.
      if (!readable_now(PQsocket(c))) return;
    }
  }

  void wait() {
    if (waiting) return;
    waiting = true;
    socket.async_wait(boost::asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      std::lock_guard lock(self->mutex);
      self->waiting = false;
      if (ec) {
        if (self->phase != Phase::Idle) self->break_off();
        return;
      }
      self->step();
    });
  }

  // The connection cannot go on (it closed, or a pipeline broke half-way):
  // the batch fails with the connection's error and the slot is dropped.
  void break_off() {
    broken = true;
    pg::Error e = connection_error(conn.native());
    while (results.size() < batch.size()) results.emplace_back(kv::unexpected(e));
    finish();
  }

  void finish() {
    phase = Phase::Idle;
    watch = kv::http::Disconnect::Watch{};
    auto deliver = std::exchange(done, nullptr);
    auto out = std::move(results);
    results.clear();
    batch.clear();
    if (owner) owner->give_back(shared_from_this());
    // Posts the answer to the client's session; nothing here waits on it.
    if (deliver) deliver(std::move(out));
  }

  bool usable() const {
    return !broken && conn.healthy() && !conn.in_transaction() && PQpipelineStatus(conn.native()) == PQ_PIPELINE_OFF;
  }

  std::mutex mutex;
  pg::Connection conn;
  boost::asio::posix::stream_descriptor socket;
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel;
  AsyncPipelines* owner = nullptr;

  Phase phase = Phase::Idle;
  std::vector<pg::Statement> batch;
  PipelineResults results;
  Done done;
  kv::http::Disconnect::Watch watch;
  std::optional<pg::Error> failed;
  std::size_t expected = 0, received = 0;
  bool after_result = false;
  bool waiting = false;
  bool broken = false;
};

AsyncPipelines::AsyncPipelines(boost::asio::io_context& io, std::string conninfo, std::size_t size)
    : io_(io), conninfo_(std::move(conninfo)), size_(size ? size : 1) {}

AsyncPipelines::~AsyncPipelines() {
  // The I/O threads have stopped: no slot is being worked on. A batch still
  // waiting for PostgreSQL ends with its socket closed and reaches no pool.
  std::vector<std::weak_ptr<Slot>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(all_);
    idle_.clear();
  }
  for (auto& weak : all) {
    if (auto slot = weak.lock()) {
      std::lock_guard slot_lock(slot->mutex);
      slot->owner = nullptr;
      boost::system::error_code ignored;
      slot->socket.close(ignored);
    }
  }
}

std::shared_ptr<AsyncPipelines::Slot> AsyncPipelines::take() {
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      slot = std::move(idle_.back());
      idle_.pop_back();
    }
    bool usable;
    {
      std::lock_guard slot_lock(slot->mutex);
      usable = slot->usable();
      if (!usable) slot->owner = nullptr;
    }
    if (usable) return slot;
    std::lock_guard lock(mutex_);
    --open_;  // went bad while idle (the server closed it)
  }
  {
    std::lock_guard lock(mutex_);
    if (open_ >= size_) return nullptr;
    ++open_;  // reserve the place, connect without holding the lock
  }
  auto fresh = pg::Connection::connect(conninfo_);
  if (!fresh) {
    kv::log::write(kv::log::Level::warn, "gateway.rest", "async connection failed: " + fresh.error().message);
    std::lock_guard lock(mutex_);
    --open_;
    return nullptr;
  }
  auto slot = std::make_shared<Slot>(io_, std::move(*fresh));
  slot->owner = this;
  std::lock_guard lock(mutex_);
  std::erase_if(all_, [](const std::weak_ptr<Slot>& w) { return w.expired(); });
  all_.push_back(slot);
  return slot;
}

void AsyncPipelines::give_back(std::shared_ptr<Slot> slot) {
  // Called with the slot's mutex held.
  std::lock_guard lock(mutex_);
  if (slot->usable()) {
    idle_.push_back(std::move(slot));
  } else {
    slot->owner = nullptr;
    --open_;
  }
}

bool AsyncPipelines::run(std::vector<pg::Statement> batch, Done done,
                         const std::shared_ptr<kv::http::Disconnect>& disconnect) {
  if (batch.empty() || has_nul(batch)) return false;
  auto slot = take();
  if (!slot) return false;
  slot->start(std::move(batch), std::move(done), disconnect);
  return true;
}

}  // namespace kv::gateway::db
