#include "db/async_pipeline.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <unordered_map>
#include <unordered_set>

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
    answers.assign(batch.size(), std::nullopt);
    failed.reset();
    if (disconnect && cancel)
      watch = kv::http::Disconnect::watch(disconnect, [c = cancel.get()] {
        char why[256];
        (void)PQcancel(c, why, sizeof why);
      });
    if (!send(Phase::Statements, batch)) return;
    step();
  }

  // Sends `statements` as one pipeline, each under the name it was prepared
  // with on this connection; one seen for the first time is prepared in the
  // same pipeline. PostgreSQL then parses and plans a request's statements
  // once per connection instead of at every request (most of its time for a
  // one-row read). Small batches fit the socket's buffer, so the flush inside
  // PQpipelineSync does not wait.
  bool send(Phase next, const std::vector<pg::Statement>& statements) {
    PGconn* c = conn.native();
    if (!PQenterPipelineMode(c)) return break_off(), false;
    sent.clear();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const auto& st = statements[i];
      const std::size_t index = next == Phase::Statements ? i : kNoStatement;
      std::vector<const char*> values;
      values.reserve(st.params.size());
      for (const auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
      const int n = static_cast<int>(values.size());
      const std::string* name = prepared_name(st.sql);
      if (name && !prepared.contains(st.sql)) {
        if (!PQsendPrepare(c, name->c_str(), st.sql.c_str(), n, nullptr)) return break_off(), false;
        sent.push_back({index, true, st.sql});
        prepared.insert(st.sql);
      }
      const bool ok = name ? PQsendQueryPrepared(c, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                           : PQsendQueryParams(c, st.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
      if (!ok) return break_off(), false;
      sent.push_back({index, false, {}});
    }
    if (!PQpipelineSync(c)) return break_off(), false;
    phase = next;
    received = 0;
    after_result = false;
    return true;
  }

  // The name `sql` is (or will be) prepared under on this connection; null
  // when it is run unprepared: a ROLLBACK, or once the connection holds as
  // many prepared statements as it may.
  const std::string* prepared_name(const std::string& sql) {
    if (sql == "ROLLBACK") return nullptr;
    auto it = names.find(sql);
    if (it != names.end()) return &it->second;
    if (names.size() >= kMaxPrepared) return nullptr;
    return &names.emplace(sql, "kv_read_" + std::to_string(names.size())).first->second;
  }

  // One answer of the pipeline: a statement's result, or its preparation's.
  void take(PGresult* r) {
    const Sent& what = sent[received];
    PGconn* c = conn.native();
    if (what.statement == kNoStatement) {
      PQclear(r);
      return;
    }
    auto& answer = answers[what.statement];
    if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
      PQclear(r);
      if (what.prepare) prepared.erase(what.sql);  // skipped: not prepared on the server
      if (!answer)
        answer = kv::unexpected(failed.value_or(pg::Error{"25P02", "statement skipped after an earlier failure", {}, {}}));
      return;
    }
    auto result = pg::take_result(c, r);
    if (!result && !failed) failed = result.error();
    if (what.prepare) {
      // A statement that could not be prepared answers with that error, and
      // is prepared again next time it comes.
      if (!result) {
        prepared.erase(what.sql);
        answer = std::move(result);
      }
      return;
    }
    if (!answer) answer = std::move(result);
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
        if (received < sent.size()) {
          if (after_result) {
            // Each statement's results end with a NULL.
            if (r) PQclear(r);
            else after_result = false, ++received;
            continue;
          }
          if (!r) return break_off();
          after_result = true;
          take(r);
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
    for (auto& answer : answers)
      if (!answer) answer = kv::unexpected(e);
    finish();
  }

  void finish() {
    phase = Phase::Idle;
    watch = kv::http::Disconnect::Watch{};
    auto deliver = std::exchange(done, nullptr);
    PipelineResults out;
    out.reserve(answers.size());
    for (auto& answer : answers)
      out.push_back(answer ? std::move(*answer)
                           : kv::unexpected(failed.value_or(pg::Error{"XX000", "statement without an answer", {}, {}})));
    answers.clear();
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

  static constexpr std::size_t kNoStatement = static_cast<std::size_t>(-1);
  // Distinct statements prepared per connection at most: the shapes of the
  // app's reads are far fewer; a flood of odd ones runs unprepared.
  static constexpr std::size_t kMaxPrepared = 200;
  struct Sent {
    std::size_t statement;  // index in the batch, kNoStatement for a ROLLBACK
    bool prepare;           // its preparation, not its run
    std::string sql;        // for a preparation
  };

  Phase phase = Phase::Idle;
  std::vector<pg::Statement> batch;
  std::vector<Sent> sent;  // what the pipeline under way answers, in order
  std::vector<std::optional<Expected<pg::Result, pg::Error>>> answers;  // one per statement
  std::unordered_map<std::string, std::string> names;  // SQL -> prepared statement name
  std::unordered_set<std::string> prepared;            // SQL prepared on the server
  Done done;
  kv::http::Disconnect::Watch watch;
  std::optional<pg::Error> failed;
  std::size_t received = 0;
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
      // A slot idle through a database restart holds a dead connection.
      usable = slot->usable() && !slot->conn.closed_by_server();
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
