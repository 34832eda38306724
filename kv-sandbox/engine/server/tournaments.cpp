/*
 * Runs the tournament life cycle against the trading core. A background thread calls step once per
 * tick: it writes the planned schedule, ends and then starts whatever the store reports as due,
 * closes expired sub-accounts, and lets seeded bot traders join open tournaments. Each store write
 * that changes a balance is paired with a matching core update, often inside one engine.with_core
 * call, so the core trades on what the database just recorded. join_tournament and rebuy_entry
 * serve user requests and bots alike, and each re-reads the master wallet afterwards because fees
 * and prizes move it.
 */
#include "tournaments.hpp"

#include <cstdlib>

#include "bots.hpp"

namespace kv::engine {

namespace {

// Function-local static: built on the first call and shared by every later call, including calls
// from the timer thread.
const log::Logger& logger() {
  static const log::Logger l("tournaments");
  return l;
}

// The master wallet as the database holds it, into the trading core (fees and prizes move it).
void sync_master(Engine& engine, const std::string& master) {
  // The core is updated only when the read succeeds and yields a balance; otherwise it keeps the
  // master balance it already had.
  auto balance = engine.store().master_balance(master);
  if (balance && *balance) engine.with_core([&](TradingCore& c) { c.sync_master_balance(master, **balance); });
}

// Runs a system operation on one account through the engine (stored, then applied).
bool run_on_account(Engine& engine, const std::string& sub, const std::string& status, int64_t now_ms) {
  // The first callback plans the close_to_trading change against the core. The second would build
  // the response body, and is left as an empty object because callers here only look at the
  // status.
  const Answer a = engine.execute("", "", "POST", "/tournaments/bell", [&](TradingCore& c) {
    return c.close_to_trading(sub, status, now_ms);
  }, [](const Change&, const TradingCore&) { return nlohmann::json::object(); });
  // Any status of 300 or above counts as failure. It is logged with the body and returned as
  // false, so a bell can stop and retry on a later tick.
  if (a.status >= 300) logger().warn("account " + sub + " not set " + status + ": " + a.body.dump());
  return a.status < 300;
}

}  // namespace

// An unset or empty variable keeps the defaults. "900" gives 900,000 ms. "90s" is refused because
// end stops at 's', and "5" is refused by the range.
Expected<TournamentSettings, std::string> TournamentSettings::from_env() {
  TournamentSettings s;
  if (const char* raw = std::getenv("KV_TOURNAMENT_QUICK_SECONDS"); raw && *raw) {
    char* end = nullptr;
    const long v = std::strtol(raw, &end, 10);
    if (*end != '\0' || v < 10 || v > 86400)
      return unexpected(std::string("KV_TOURNAMENT_QUICK_SECONDS must be a whole number from 10 to 86400"));
    s.schedule.quick_slot_ms = v * 1000;
  }
  return s;
}

// store.join makes the entry in the database. Only a Joined result touches the core; any failure
// is returned to the caller unchanged.
TournamentResult<Joined> join_tournament(Engine& engine, TournamentStore& store, const std::string& user,
                                         const std::string& tournament_id, int64_t now_ms) {
  auto joined = store.join(user, tournament_id, now_ms);
  if (auto* ok = std::get_if<Joined>(&joined)) {
    // The account is in the database: the core takes it in and knows it as a tournament's.
    if (auto loaded = engine.ensure_user(user, true); !loaded)
      logger().warn("joined, but the account is not loaded yet: " + loaded.error());
    // Runs even when ensure_user failed, so the core still treats the sub-account as a tournament
    // one.
    engine.with_core([&](TradingCore& c) { c.mark_tournament(ok->sub_account_id); });
    // The entry fee came out of the master wallet, so its stored balance is copied into the core.
    sync_master(engine, ok->master_id);
  }
  return joined;
}

TournamentResult<Rebought> rebuy_entry(Engine& engine, TournamentStore& store, const std::string& user,
                                       const std::string& entry_id, int64_t now_ms) {
  // store.rebuy runs inside with_core, so the core's balance for the sub-account is replaced in
  // the same critical section that wrote it.
  auto done = engine.with_core([&](TradingCore& c) {
    auto r = store.rebuy(user, entry_id, now_ms);
    if (auto* ok = std::get_if<Rebought>(&r)) c.sync_balance(ok->sub_account_id, ok->balance);
    return r;
  });
  // The master is looked up in a second core call. If the core does not know the sub-account,
  // master stays empty and the wallet sync is skipped.
  if (auto* ok = std::get_if<Rebought>(&done)) {
    std::string master;
    engine.with_core([&](TradingCore& c) {
      if (const SubAccount* s = c.sub(ok->sub_account_id)) master = s->master_id;
    });
    if (!master.empty()) sync_master(engine, master);
    // The AccountChanged event is sent only when a handler is set.
    if (engine.on_events) engine.on_events({Event{Event::Kind::AccountChanged, ok->sub_account_id}});
  }
  return done;
}

Tournaments::Tournaments(Engine& engine, pg::Pool& db, TournamentSettings settings, Bots* bots)
    : engine_(engine), store_(db), settings_(settings), bots_(bots) {}

// Stops and joins the timer thread before the members it uses are destroyed.
Tournaments::~Tournaments() { stop(); }

// Fails before marking anything if the sub-account list cannot be read. Bot entries are read only
// when bots are attached. Entries whose strategy text does not parse are skipped without a log
// line.
Expected<void, std::string> Tournaments::load() {
  auto subs = store_.tournament_sub_accounts();
  if (!subs) return unexpected(subs.error());
  engine_.with_core([&](TradingCore& c) {
    for (const auto& id : *subs) c.mark_tournament(id);
  });
  if (bots_) {
    auto entries = store_.bot_entries();
    if (!entries) return unexpected(entries.error());
    for (const auto& [sub, bot] : *entries)
      if (auto strategy = parse_bot_strategy(bot.strategy)) bots_->add_account(sub, *strategy, bot.symbols);
  }
  return {};
}

void Tournaments::start() {
  // exchange returns the previous flag, so a second start while running does nothing.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    // step runs once right away, then again after each wait. The wait lasts up to one tick and
    // ends early when stop clears running_.
    while (running_) {
      step(now_ms());
      std::unique_lock lock(wake_mu_);
      wake_.wait_for(lock, settings_.tick, [this] { return !running_; });
    }
  });
}

void Tournaments::stop() {
  // Already stopped means nothing to do, so stop followed by the destructor is harmless.
  if (!running_.exchange(false)) return;
  wake_.notify_all();
  // Waits for the current step to finish before returning.
  if (thread_.joinable()) thread_.join();
}

void Tournaments::step(int64_t now_ms) {
  auto created = store_.ensure_planned(planned_tournaments(now_ms, settings_.schedule));
  // A failed schedule write skips the whole pass, so nothing starts or ends until a later tick
  // writes it.
  if (!created) {
    logger().warn("schedule not written: " + created.error());
    return;
  }
  if (*created > 0) logger().info("scheduled " + std::to_string(*created) + " tournaments");
  // Ends are rung before starts. If one of these reads fails, that part is skipped for this tick
  // without logging.
  if (auto due = store_.due_to_end(now_ms))
    for (const auto& t : *due) ring_end(t, now_ms);
  if (auto due = store_.due_to_start(now_ms))
    for (const auto& t : *due) ring_start(t, now_ms);
  if (auto expired = store_.expired_sub_accounts(now_ms))
    for (const auto& sub : *expired) run_on_account(engine_, sub, "closed", now_ms);
  // Bots join only when new tournaments were just created, or once after construction.
  // bots_checked_ is set only after listed succeeds, so a failed read is retried next tick.
  if (bots_ && (*created > 0 || !bots_checked_)) {
    if (auto open = store_.listed(now_ms)) {
      bots_join(*open, now_ms);
      bots_checked_ = true;
    }
  }
}

// Warm-up trades before the start do not count: each entry starts level.
void Tournaments::ring_start(const TournamentRow& t, int64_t now_ms) {
  auto entries = store_.entry_balances(t.id);
  if (!entries) return logger().warn("start of " + t.name + " postponed: " + entries.error());
  for (const auto& e : *entries) {
    // An entry counts as busy if it has an open position or a pending order.
    const bool busy = engine_.with_core([&](TradingCore& c) {
      return !c.open_positions(e.sub_account_id).empty() || !c.pending_orders(e.sub_account_id).empty();
    });
    // If the system operation fails, the start is abandoned before mark_running, and the whole
    // bell rings again next tick. Entries already reset are then reset again.
    if (busy && !run_on_account(engine_, e.sub_account_id, "active", now_ms)) return;
    auto reset = engine_.with_core([&](TradingCore& c) {
      auto r = store_.reset_to_start(e.entry_id);
      // The core balance is replaced only when the store returned one.
      if (r && *r) c.sync_balance(e.sub_account_id, **r);
      return r;
    });
    if (!reset) return logger().warn("start of " + t.name + " postponed: " + reset.error());
  }
  // The tournament is marked running only after every entry has been reset.
  if (auto ok = store_.mark_running(t.id); !ok) return logger().warn("start of " + t.name + " not stored: " + ok.error());
  logger().info(t.name + " started with " + std::to_string(entries->size()) + " entries");
}

// Positions close first (each one booked once, through the engine), then the ranks are
// frozen and the prizes paid in one transaction that only the first run can make.
void Tournaments::ring_end(const TournamentRow& t, int64_t now_ms) {
  auto entries = store_.entry_balances(t.id);
  if (!entries) return logger().warn("end of " + t.name + " postponed: " + entries.error());
  for (const auto& e : *entries) {
    // Bots are detached first so they place nothing while the accounts are being closed.
    if (bots_) bots_->remove_account(e.sub_account_id);
    const bool active = engine_.with_core([&](TradingCore& c) {
      const SubAccount* s = c.sub(e.sub_account_id);
      // An account the core does not know counts as inactive. A suspended account that still holds
      // positions still goes through the operation.
      return s && (s->status == "active" || !c.open_positions(e.sub_account_id).empty());
    });
    // A failed operation returns before finish, so ranking and prizes wait for a later tick.
    if (active && !run_on_account(engine_, e.sub_account_id, "suspended", now_ms)) return;
  }
  auto finished = store_.finish(t.id, now_ms);
  if (!finished) return logger().warn("end of " + t.name + " postponed: " + finished.error());
  // false means finish did nothing on this run, so there are no prizes to sync.
  if (!*finished) return;
  // A set, so a master with several entries is synced only once.
  std::set<std::string> masters;
  engine_.with_core([&](TradingCore& c) {
    for (const auto& e : *entries)
      if (const SubAccount* s = c.sub(e.sub_account_id)) masters.insert(s->master_id);
  });
  for (const auto& m : masters) sync_master(engine_, m);
  logger().info(t.name + " finished: " + std::to_string(entries->size()) + " entries ranked, prizes paid");
}

void Tournaments::bots_join(const std::vector<TournamentRow>& open, int64_t now_ms) {
  auto traders = store_.bot_traders();
  if (!traders) return logger().warn("seeded traders not read: " + traders.error());
  for (const auto& t : open) {
    // Only tournaments in enrollment or running are joined; any other status is passed over.
    if (t.status != "enrollment" && t.status != "running") continue;
    for (const auto& bot : *traders) {
      auto joined = join_tournament(engine_, store_, bot.user_id, t.id, now_ms);
      // Only a successful join gets a bot attached, and only when its strategy parses. A string
      // result is logged, and any other outcome passes silently.
      if (auto* ok = std::get_if<Joined>(&joined)) {
        if (auto strategy = parse_bot_strategy(bot.strategy)) bots_->add_account(ok->sub_account_id, *strategy, bot.symbols);
      } else if (auto* failed = std::get_if<std::string>(&joined)) {
        logger().warn("a seeded trader could not join " + t.name + ": " + *failed);
      }
    }
  }
}

}  // namespace kv::engine
