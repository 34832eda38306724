#include "engine.hpp"

#include <chrono>

namespace kv::engine {

namespace {
constexpr int64_t kKeepAliveMs = 1000;    // every open instrument is re-sent at least this often
constexpr int64_t kSaveEveryMs = 10000;   // floating profit and equity peaks written back
const log::Logger& logger() {
  static const log::Logger l("engine");
  return l;
}
}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Engine::Engine(Store& store, std::vector<Instrument> instruments, uint64_t seed, EngineSettings settings)
    : store_(store), settings_(std::move(settings)), core_(market_, [] { return random::uuid_v4(); }) {
  // Instruments with the same weekly rows share one calendar (and its cache).
  std::map<std::string, std::shared_ptr<const SessionCalendar>> calendars;
  for (auto& inst : instruments) {
    // Markets held open have no session rows for their prices either, so their paths move at any hour.
    const std::vector<SessionRow> rows = settings_.all_markets_open ? std::vector<SessionRow>{} : inst.sessions;
    std::string key;
    for (const auto& r : rows)
      key += std::to_string(r.weekday) + ":" + std::to_string(r.start_minute) + "-" + std::to_string(r.end_minute) +
             "@" + r.timezone + ";";
    auto& cal = calendars[key];
    if (!cal) cal = std::make_shared<SessionCalendar>(rows);
    ids_.push_back(inst.id);
    if (settings_.closed_symbols.count(symbol_key(inst.symbol))) held_closed_.insert(inst.id);
    paths_[inst.id] = std::make_unique<PricePath>(inst, cal, seed);
    market_.add_instrument(std::move(inst));
  }
  std::map<std::string, PricePath*> by_symbol;
  for (auto& [id, p] : paths_) by_symbol[symbol_key(p->instrument().symbol)] = p.get();
  link_crosses(by_symbol);
}

Engine::~Engine() { stop(); }

Expected<void, DbError> Engine::recover() {
  auto state = store_.load();
  if (!state) return unexpected(state.error());
  auto ticket = store_.max_ticket();
  if (!ticket) return unexpected(ticket.error());
  auto alerts = store_.load_alerts();
  if (!alerts) return unexpected(alerts.error());
  auto rollover = store_.last_rollover();
  if (!rollover) return unexpected(rollover.error());
  // A database that never saw a rollover starts counting from the last one passed.
  last_rollover_ms_ = rollover->value_or(last_rollover_at_or_before(now_ms()));
  std::lock_guard lock(mu_);
  for (auto& m : state->masters) {
    loaded_users_.insert(m.user_id);
    core_.load(std::move(m));
  }
  for (auto& s : state->subs) core_.load(std::move(s));
  for (auto& p : state->positions) core_.load(std::move(p));
  for (auto& o : state->orders) core_.load(std::move(o));
  for (auto& [sub, v] : state->realized) core_.set_realized(sub, v);
  core_.set_ticket_floor(*ticket);
  // Called under the trading lock; a block of numbers is drawn at a time.
  core_.set_ticket_source([this]() -> int64_t {
    if (tickets_.empty()) {
      auto block = store_.reserve_tickets(64);
      if (!block) {
        logger().warn("ticket sequence unavailable, using the engine's own counter: " + block.error());
        return 0;
      }
      tickets_.assign(block->rbegin(), block->rend());
    }
    const int64_t t = tickets_.back();
    tickets_.pop_back();
    return t;
  });
  for (auto& a : *alerts) alerts_.put({a.id, a.sub_account_id, a.instrument_id, a.direction, a.price});
  logger().info("recovered " + std::to_string(state->subs.size()) + " sub-accounts, " +
                std::to_string(state->positions.size()) + " open positions, " + std::to_string(state->orders.size()) +
                " pending orders");
  return {};
}

Expected<void, DbError> Engine::ensure_user(const std::string& user, bool force) {
  // Read under the trading lock: a snapshot taken outside it could still show a position
  // that a concurrent close has just finished, and bring it back to life in memory.
  std::lock_guard lock(mu_);
  if (!force && loaded_users_.count(user)) return {};
  auto state = store_.load(user);
  if (!state) return unexpected(state.error());
  // Rows already held are newer than the database's only where the engine wrote them,
  // so only unknown accounts, positions and orders are taken.
  for (auto& m : state->masters)
    if (!core_.master(m.id)) core_.load(std::move(m));
  for (auto& s : state->subs)
    if (!core_.sub(s.id)) core_.load(std::move(s));
  for (auto& p : state->positions)
    if (!core_.position(p.id)) core_.load(std::move(p));
  for (auto& o : state->orders)
    if (!core_.order(o.id)) core_.load(std::move(o));
  loaded_users_.insert(user);
  return {};
}

Answer Engine::execute(const std::string& user, const std::string& key, const std::string& method,
                       const std::string& path, const Plan& plan, const Reply& reply, const Store::WriteCheck& check) {
  std::vector<Event> events;
  Answer answer;
  using Clock = std::chrono::steady_clock;
  auto db_time = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  {
    std::lock_guard lock(mu_);
    // The key is not looked up first: its answer is the first row of the write, and the
    // database's unique key on it tells a request answered before (or committed first by
    // a concurrent copy) from a new one, in the same round trip. Planning has no effect
    // until the change is applied, so a replay just drops the plan.
    auto planned = plan(core_);
    std::optional<IdempotencyRecord> record;
    Change change;
    if (planned) {
      change = std::move(planned.value());
      answer.status = 200;
      answer.body = reply(change, core_);
    } else {
      answer.status = reject_status(planned.error().kind);
      answer.body = {{"error", planned.error().wire()}};
    }
    // A storage failure met while planning is no answer to keep: a retry with the key runs again.
    if (!key.empty() && answer.status != 503)
      record = IdempotencyRecord{user, key, method, path, {answer.status, answer.body.dump()}};
    if (!change.empty() || record) {
      const auto started = Clock::now();
      std::optional<Rejection> refused;
      std::optional<StoredAnswer> replayed;
      auto written = store_.write(change, core_, record, planned ? check : Store::WriteCheck{}, &refused, &replayed);
      answer.db_ms += db_time(started);
      if (replayed) {
        auto body = nlohmann::json::parse(replayed->body, nullptr, false);
        return {replayed->status, body.is_discarded() ? nlohmann::json{{"error", "STORAGE_FAILURE"}} : body, true,
                answer.db_ms};
      }
      if (refused) return {reject_status(refused->kind), {{"error", refused->wire()}}, false, answer.db_ms};
      if (!written) {
        logger().error("write failed, nothing applied: " + written.error());
        return {503, {{"error", "STORAGE_FAILURE"}}};
      }
    }
    if (observer_) observer_->before_apply(core_, change);
    core_.apply(change);
    if (observer_) observer_->after_apply(core_, now_ms(), change.events);
    events = std::move(change.events);
  }
  if (!events.empty() && on_events) on_events(events);
  return answer;
}

bool Engine::refresh_balance(const std::string& sub) {
  std::lock_guard lock(mu_);
  auto balance = store_.sub_balance(sub);
  if (!balance) return false;
  if (*balance) core_.sync_balance(sub, **balance);
  return true;
}

Expected<std::map<std::string, double>, DbError> Engine::refresh_balances(const std::string& master) {
  std::lock_guard lock(mu_);
  auto balances = store_.sub_balances(master);
  if (!balances) return balances;
  for (const auto& [sub, v] : *balances) core_.sync_balance(sub, v);
  return balances;
}

PricePath* Engine::path(const std::string& id) {
  auto it = paths_.find(id);
  return it == paths_.end() ? nullptr : it->second.get();
}

PricePath* Engine::path_by_symbol(const std::string& symbol) {
  const Instrument* inst = market_.by_symbol(symbol);
  return inst ? path(inst->id) : nullptr;
}

std::shared_ptr<const Engine::Snapshot> Engine::snapshot() const {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_;
}

// At the end of each cycle: the quotes and sessions it left, for readers outside the lock.
void Engine::publish_snapshot() {
  auto next = std::make_shared<Snapshot>();
  {
    std::lock_guard lock(mu_);
    for (const auto& id : ids_) {
      if (auto q = market_.quote(id)) next->quotes.emplace(id, *q);
      next->open.emplace(id, market_.is_open(id));
    }
  }
  std::lock_guard lock(snapshot_mu_);
  snapshot_ = std::move(next);
}

bool Engine::is_open(const std::string& id) const {
  auto snap = snapshot();
  if (!snap) return false;
  auto it = snap->open.find(id);
  return it != snap->open.end() && it->second;
}

std::optional<Quote> Engine::quote(const std::string& id) const {
  auto snap = snapshot();
  if (!snap) return std::nullopt;
  auto it = snap->quotes.find(id);
  if (it == snap->quotes.end()) return std::nullopt;
  return it->second;
}

void Engine::start() {
  {
    const int64_t at = now_ms();
    cycle(at, prices_at(at));  // quotes and market status exist before the first request
  }
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void Engine::stop() {
  if (!running_.exchange(false)) return;
  if (thread_.joinable()) thread_.join();
  writer_.join();
  // Last valuations, so a restart shows current figures at once.
  std::vector<Position> open;
  std::vector<SubAccount> subs;
  {
    std::lock_guard lock(mu_);
    core_.for_each_open([&](const Position& p) { open.push_back(p); });
    core_.for_each_sub([&](const SubAccount& s) { if (s.status != "closed") subs.push_back(s); });
  }
  store_.save_valuations(open, subs);
}

void Engine::loop() {
  const auto period = settings_.cycle();
  auto next = std::chrono::steady_clock::now();
  using namespace std::chrono;
  while (running_) {
    next += period;
    // The cycle's time, on a whole millisecond (quotes carry it in milliseconds). Prices
    // depend on nothing but the time, so they are worked out before it comes (a new
    // minute's tick paths take a while) and go out the moment it does: a quote is
    // never older than its delivery.
    const auto wall_next = system_clock::now() + (next - steady_clock::now());
    const int64_t at = ceil<milliseconds>(wall_next.time_since_epoch()).count();
    Prices fresh = prices_at(at);
    // Sleep to just before the time, then wait for it awake: a sleeping thread is woken
    // a few hundred microseconds late on a busy or virtual machine, and every tick of
    // the cycle would be that much older when it leaves.
    const system_clock::time_point due{milliseconds(at)};
    std::this_thread::sleep_until(due - microseconds(500));
    while (system_clock::now() < due) std::this_thread::yield();
    cycle(at, std::move(fresh));
    if (steady_clock::now() > next + period * 4) next = steady_clock::now();
  }
}

Engine::Prices Engine::prices_at(int64_t at_ms) {
  // Outside the trading lock: each path has its own (one busy with a chart request is
  // left for the next cycle).
  Prices fresh;
  fresh.reserve(ids_.size());
  for (const auto& id : ids_) {
    PricePath& p = *paths_.at(id);
    const bool open = !held_closed_.count(id) && p.is_open_at(at_ms);
    p.try_run([&] { fresh.emplace_back(id, p.quote_at(at_ms), open); });
  }
  return fresh;
}

void Engine::cycle(int64_t at_ms, Prices fresh) {
  MarketCycle out;
  out.now_ms = at_ms;
  std::vector<Position> to_save;
  std::vector<SubAccount> peaks;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, q, open] : fresh) {
      const bool was_open = market_.is_open(id);
      const bool known = market_.quote(id).has_value();
      if (!known || was_open != open) out.closed_changes[id] = !open;
      market_.set_open(id, open);
      market_.set_quote(id, q);
      if (!open) continue;
      auto& last = last_quote_[id];
      auto& sent = last_sent_ms_[id];
      if (settings_.every_quote || last.bid != q.bid || last.ask != q.ask || out.now_ms - sent >= kKeepAliveMs) {
        // A quote re-sent unchanged carries the time it was confirmed, so it never looks stale.
        Quote shown = q;
        shown.ts_ms = out.now_ms;
        out.quotes.emplace_back(id, shown);
        market_.set_quote(id, shown);
        last = q;
        sent = out.now_ms;
      }
      for (auto& hit : alerts_.crossed(id, q)) out.alerts.push_back(std::move(hit));
    }
  }
  // The quotes go out before the trading work of the cycle (valuation, triggers and
  // their writes, copy trading), which would otherwise delay every tick behind it.
  if (on_quotes) on_quotes(out);
  {
    std::lock_guard lock(mu_);
    core_.revalue();
    // Rollovers passed since the last one booked (several after a long stop), in order.
    for (int64_t at = last_rollover_ms_ + 86400000; at <= out.now_ms; at += 86400000) {
      Change night = core_.rollover(at);
      if (auto written = store_.write(night, core_); !written) {
        logger().error("rollover not stored, retried next cycle: " + written.error());
        break;
      }
      core_.apply(night);
      last_rollover_ms_ = at;
      out.events.insert(out.events.end(), night.events.begin(), night.events.end());
    }
    Change change = core_.on_market(out.now_ms);
    if (!change.empty()) {
      if (auto written = store_.write(change, core_); written) {
        if (observer_) observer_->before_apply(core_, change);
        core_.apply(change);
        if (observer_) observer_->after_apply(core_, out.now_ms, change.events);
        out.events.insert(out.events.end(), change.events.begin(), change.events.end());
      } else {
        logger().error("market cycle write failed, retried next cycle: " + written.error());
      }
    } else {
      // Margin calls and warnings need no write.
      out.events.insert(out.events.end(), change.events.begin(), change.events.end());
      core_.apply(change);
    }
    if (observer_) observer_->on_cycle(core_, out.now_ms, out.events);
    if (out.now_ms - last_save_ms_ >= kSaveEveryMs) {
      last_save_ms_ = out.now_ms;
      core_.for_each_open([&](const Position& p) { to_save.push_back(p); });
      core_.for_each_sub([&](const SubAccount& s) { if (s.status != "closed") peaks.push_back(s); });
    }
  }
  // Writes that need not hold the cycle go to the writer thread: the triggered alerts
  // (announced only once stored, so the terminal reads them back inactive), the
  // figures refreshed now and then, and the pruning of old answers.
  if (!out.alerts.empty()) {
    writer_.post([this, hits = std::move(out.alerts)] {
      std::vector<AlertHit> stored;
      for (const auto& hit : hits) {
        if (auto r = store_.mark_triggered(hit.alert_id); r) {
          stored.push_back(hit);
        } else {
          // Back in the book: the alert is still active in the database, so it fires
          // (and is announced) once the trigger can be stored, not never until a restart.
          logger().error("alert trigger not stored, kept active: " + r.error());
          alerts_.put({hit.alert_id, hit.sub_account_id, hit.instrument_id, hit.direction, hit.price});
        }
      }
      if (!stored.empty() && on_alerts) on_alerts(stored);
    });
  }
  if (!to_save.empty() || !peaks.empty())
    writer_.post([this, to_save = std::move(to_save), peaks = std::move(peaks)] { store_.save_valuations(to_save, peaks); });
  if (out.now_ms - last_prune_ms_ >= 3600 * 1000) {
    last_prune_ms_ = out.now_ms;
    writer_.post([this] { store_.forget_old_answers(); });
  }
  publish_snapshot();
  if (on_cycle) on_cycle(out);
  if (!out.events.empty() && on_events) on_events(out.events);
}

}  // namespace kv::engine
