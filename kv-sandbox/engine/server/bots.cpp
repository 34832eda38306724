/*
 * Runs bot sub-accounts on a background thread. start() launches a loop that calls step() every
 * settings_.step, and step() copies the account list and calls decide() for each account. decide()
 * either closes the account's one open position or opens one, in both cases through
 * Engine::execute. bot_signal turns recent one-minute closes into a side, recent_closes takes
 * those closes from the engine's price path, and hold_factor spreads each account's holding time.
 * accounts_ is guarded by mu_, while wake_mu_ and wake_ only serve to cut short the wait between
 * rounds.
 */
#include "bots.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv::engine {

namespace {

const log::Logger& logger() {
  static const log::Logger l("engine.bots");
  return l;
}

double mean(std::vector<double>::const_iterator from, std::vector<double>::const_iterator to) {
  // An empty range gives 0 instead of dividing by zero.
  return from == to ? 0.0 : std::accumulate(from, to, 0.0) / static_cast<double>(to - from);
}

std::vector<std::string> default_symbols(BotStrategy s) {
  switch (s) {
    case BotStrategy::Trend: return {"EURUSD", "US500", "BTCUSD"};
    case BotStrategy::MeanReversion: return {"EURGBP", "AUDUSD", "ETHUSD"};
    case BotStrategy::Breakout: return {"XAUUSD", "DE40", "BTCUSD"};
  }
  return {"BTCUSD"};
}

// Stable per-account spread of holding times, so the bots do not all trade in step.
double hold_factor(const std::string& sub) {
  // h % 50 is 0..49, so the factor runs from 0.75 to 1.24. With hold_ms 60000, a factor of 0.85
  // gives a 51000 ms holding time. It depends only on the sub-account id, so within a run an
  // account keeps the same factor every round.
  const std::size_t h = std::hash<std::string>{}(sub);
  return 0.75 + static_cast<double>(h % 50) / 100.0;
}

// A bot holds a position for about its holding time. A market that closes before that (gold's
// daily break, an index's night) would leave the position stuck over the closure, the bot idle
// and new copiers unable to mirror it; such a market is skipped for one that stays open. A
// market the engine keeps open whatever its calendar says counts as staying open.
bool stays_open(const PricePath& path, int64_t now, int64_t hold_ms) {
  // The market must still be open one minute after the holding time ends. A market that is not
  // open now returns true here, and decide() skips it separately through engine_.is_open.
  return !path.is_open_at(now) || path.is_open_at(now + hold_ms + 60000);
}

}  // namespace

const char* to_string(BotStrategy s) {
  switch (s) {
    case BotStrategy::Trend: return "trend";
    case BotStrategy::MeanReversion: return "mean_reversion";
    case BotStrategy::Breakout: return "breakout";
  }
  return "trend";
}

std::optional<BotStrategy> parse_bot_strategy(std::string_view s) {
  if (s == "trend") return BotStrategy::Trend;
  if (s == "mean_reversion") return BotStrategy::MeanReversion;
  if (s == "breakout") return BotStrategy::Breakout;
  return std::nullopt;
}

std::optional<Side> bot_signal(BotStrategy s, const std::vector<double>& closes) {
  const auto n = closes.size();
  const double last = n ? closes.back() : 0.0;
  switch (s) {
    case BotStrategy::Trend: {
      // Fast average of 5 against slow of 20: follow the side the fast one is on.
      if (n < 20) return std::nullopt;
      // The slow average covers the last 20 closes, the fast five included; equal averages give no
      // signal.
      const double fast = mean(closes.end() - 5, closes.end());
      const double slow = mean(closes.end() - 20, closes.end());
      if (fast > slow) return Side::Buy;
      if (fast < slow) return Side::Sell;
      return std::nullopt;
    }
    case BotStrategy::MeanReversion: {
      // Fade a price more than 0.3 standard deviations from its 20-bar mean.
      if (n < 20) return std::nullopt;
      const double m = mean(closes.end() - 20, closes.end());
      double var = 0;
      // Population standard deviation, dividing by 20. Example: mean 100, sd 2 and a last price of
      // 103 give z 1.5, so Sell. A flat series has sd 0 and gives no signal.
      for (auto it = closes.end() - 20; it != closes.end(); ++it) var += (*it - m) * (*it - m);
      const double sd = std::sqrt(var / 20.0);
      if (!(sd > 0)) return std::nullopt;
      const double z = (last - m) / sd;
      if (z > 0.3) return Side::Sell;
      if (z < -0.3) return Side::Buy;
      return std::nullopt;
    }
    case BotStrategy::Breakout: {
      // Break of the previous 10 bars' range, or a price pressing into its outer fifth.
      if (n < 11) return std::nullopt;
      // from..to are the 10 closes before the last one, so the last price is compared with a range
      // it is not part of. Example: hi 110 and lo 100 give a range of 10. A last price of 108.5 is
      // at or above 108, so Buy; 105 gives no signal.
      const auto from = closes.end() - 11, to = closes.end() - 1;
      const double hi = *std::max_element(from, to), lo = *std::min_element(from, to);
      if (last > hi) return Side::Buy;
      if (last < lo) return Side::Sell;
      const double range = hi - lo;
      if (!(range > 0)) return std::nullopt;
      if (last >= hi - range * 0.2) return Side::Buy;
      if (last <= lo + range * 0.2) return Side::Sell;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Bots::Bots(Engine& engine, BotSettings settings) : engine_(engine), settings_(settings) {}

Bots::~Bots() { stop(); }

void Bots::add_account(const std::string& sub, BotStrategy strategy, std::vector<std::string> symbols) {
  // The default set is chosen before taking the lock; an explicit list is kept as given.
  if (symbols.empty()) symbols = default_symbols(strategy);
  std::lock_guard lock(mu_);
  // Assigning replaces both the strategy and the symbols of an account already present.
  accounts_[sub] = Account{strategy, std::move(symbols)};
}

void Bots::remove_account(const std::string& sub) {
  std::lock_guard lock(mu_);
  accounts_.erase(sub);
}

Expected<int, std::string> Bots::load_accounts(pg::Pool& db) {
  // Only bot accounts whose sub-account status is active are loaded.
  auto rows = db.exec(
      "select b.sub_account_id::text, b.strategy, array_to_string(b.symbols, ',') from kv_engine.bot_accounts b "
      "join public.sub_accounts s on s.id = b.sub_account_id where s.status = 'active'");
  if (!rows) return unexpected(rows.error().to_string());
  int n = 0;
  for (int r = 0; r < rows->rows(); ++r) {
    auto strategy = parse_bot_strategy(rows->get<std::string>(r, 1));
    // Rows with a strategy text the parser does not know are skipped and left out of the returned
    // total.
    if (!strategy) continue;
    std::vector<std::string> symbols;
    const std::string all = rows->get<std::string>(r, 2);
    // Splits on commas and skips empty pieces, so "EURUSD,,US500" gives two symbols. An empty list
    // falls back to the strategy's default set in add_account.
    for (std::size_t at = 0; at < all.size();) {
      const auto comma = all.find(',', at);
      const auto end = comma == std::string::npos ? all.size() : comma;
      if (end > at) symbols.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    add_account(rows->get<std::string>(r, 0), *strategy, std::move(symbols));
    ++n;
  }
  return n;
}

void Bots::start() {
  // exchange makes a second start() a no-op while the loop runs; disabled settings never start it.
  if (!settings_.enabled || running_.exchange(true)) return;
  thread_ = std::thread([this] {
    while (running_) {
      step(now_ms());
      std::unique_lock lock(wake_mu_);
      // Waits one step interval, woken early when stop() clears running_.
      wake_.wait_for(lock, settings_.step, [this] { return !running_; });
    }
  });
}

void Bots::stop() {
  {
    // running_ is cleared under wake_mu_, so the loop cannot test its predicate between the clear
    // and the notify and then sleep a whole step.
    std::lock_guard lock(wake_mu_);
    if (!running_.exchange(false)) return;
  }
  wake_.notify_all();
  // Joining means no round touches engine_ after stop() returns; the destructor relies on this.
  if (thread_.joinable()) thread_.join();
}

void Bots::step(int64_t now) {
  std::map<std::string, Account> accounts;
  {
    std::lock_guard lock(mu_);
    // The copy lets decide run without mu_; an account added or removed during a round counts from
    // the next round.
    accounts = accounts_;
  }
  for (const auto& [sub, account] : accounts) decide(sub, account, now);
}

std::vector<double> Bots::recent_closes(const std::string& instrument_id, int64_t now) {
  std::vector<double> closes;
  PricePath* path = engine_.path(instrument_id);
  if (!path) return closes;
  // Up to 30 one-minute bars plus the live mid, oldest first. An unknown instrument gives an empty
  // list, for which every strategy returns no signal.
  for (const auto& bar : path->candles(Timeframe::M1, std::nullopt, 30, now)) closes.push_back(bar.close);
  if (auto q = engine_.quote(instrument_id); q && q->valid()) closes.push_back(q->mid());
  return closes;
}

void Bots::decide(const std::string& sub, const Account& account, int64_t now) {
  struct Held {
    std::string id, instrument_id;
    Side side;
    int64_t opened_at_ms;
  };
  std::string user;
  std::optional<Held> held;
  // The account is read inside the core. Only an active sub-account is handled, and only the first
  // of its open positions is taken as held.
  const bool known = engine_.with_core([&](TradingCore& c) {
    const SubAccount* s = c.sub(sub);
    if (!s || s->status != "active") return false;
    user = s->user_id;
    auto open = c.open_positions(sub);
    if (!open.empty()) held = Held{open.front()->id, open.front()->instrument_id, open.front()->side, open.front()->opened_at_ms};
    return true;
  });
  if (!known) return;

  if (held) {
    // A closed market leaves the position untouched until the market reopens.
    if (!engine_.is_open(held->instrument_id)) return;
    const auto signal = bot_signal(account.strategy, recent_closes(held->instrument_id, now));
    const bool expired = now - held->opened_at_ms >= static_cast<int64_t>(settings_.hold_ms * hold_factor(sub));
    // The position is kept while its holding time has not run out and the signal is either absent
    // or on the held side. An opposite signal or an expired time closes it.
    if (!expired && (!signal || *signal == held->side)) return;
    const Answer a = engine_.execute(user, "", "POST", "/bots/" + sub + "/close", [&](TradingCore& c) {
      return c.close_position(sub, held->id, now_ms());
    }, [](const Change&, const TradingCore&) { return nlohmann::json::object(); });
    // A refused close is only logged; the next round tries again.
    if (a.status >= 300) logger().debug("bot close refused for " + sub + ": " + a.body.dump());
    return;
  }

  for (const auto& symbol : account.symbols) {
    PricePath* path = engine_.path_by_symbol(symbol);
    if (!path) continue;
    const std::string id = path->instrument().id;
    if (!engine_.is_open(id) || !stays_open(*path, now, static_cast<int64_t>(settings_.hold_ms * hold_factor(sub))))
      continue;
    const auto closes = recent_closes(id, now);
    const auto signal = bot_signal(account.strategy, closes);
    if (!signal) return;  // the first open instrument is this account's market now; wait for a signal there
    // Stops a few average one-minute moves away.
    double moves = 0;
    // Average absolute change between successive closes: closes 100, 101 and 100.5 give 1.5 over 2
    // steps, so 0.75.
    for (std::size_t i = 1; i < closes.size(); ++i) moves += std::fabs(closes[i] - closes[i - 1]);
    const double avg_move = closes.size() > 1 ? moves / static_cast<double>(closes.size() - 1) : 0;
    const Answer a = engine_.execute(user, "", "POST", "/bots/" + sub + "/open", [&](TradingCore& c) -> Result<Change> {
      const SubAccount* s = c.sub(sub);
      const Instrument* inst = c.market().instrument(id);
      const auto q = c.market().quote(id);
      // A missing account, instrument or valid quote gives an empty Change rather than a refusal.
      if (!s || !inst || !q || !q->valid()) return Change{};
      // About 3% of equity as margin, on the lot grid.
      const AccountMetrics m = c.metrics(sub);
      const auto per_lot_usd = margin_usd(*inst, 1.0, *q, s->leverage, s->leverage_enforced, c.market());
      const auto per_lot = per_lot_usd ? c.market().convert(*per_lot_usd, "USD", s->currency) : std::nullopt;
      if (!per_lot || !(*per_lot > 0) || !(m.free_margin > 0)) return Change{};
      const LotRules& r = inst->lots;
      // Example: equity 10000 with 1000 per lot gives 0.3 lots. With min_lot 0.01 and lot_step
      // 0.01 the grid gives 0.01 + floor(29 + 1e-9) * 0.01 = 0.30; the 1e-9 keeps a quotient such
      // as 28.9999999 from losing a whole step. Without a max_lot the cap is 100.
      double lots = std::max(r.min_lot, m.equity * 0.03 / *per_lot);
      if (r.lot_step > 0) lots = r.min_lot + std::floor((lots - r.min_lot) / r.lot_step + 1e-9) * r.lot_step;
      lots = round_lots(std::min(lots, r.max_lot.value_or(100.0)));
      const double entry = opening_price(*signal, *q);
      // Example: avg_move 0.0005, stop_distance 0.0002 and tick 0.00001 give max(0.002, 0.0006,
      // 0.0002) = 0.002. A buy at 1.1000 then gets a stop loss at 1.0960 and a take profit at
      // 1.1060.
      const double distance = std::max({avg_move * 4, inst->stop_distance() * 3, inst->tick_size * 20});
      const double sign = *signal == Side::Buy ? 1.0 : -1.0;
      NewOrder o;
      o.sub_account_id = sub;
      o.instrument_id = id;
      o.side = *signal;
      o.type = OrderType::Market;
      o.lots = lots;
      o.stop_loss = round_to_tick(entry - sign * distance * 2, inst->tick_size);
      o.take_profit = round_to_tick(entry + sign * distance * 3, inst->tick_size);
      o.comment = std::string("strategy: ") + to_string(account.strategy);
      return c.place_order(o, now_ms());
    }, [](const Change&, const TradingCore&) { return nlohmann::json::object(); });
    if (a.status >= 300) logger().debug("bot order refused for " + sub + ": " + a.body.dump());
    // Each round uses only the first instrument that is open and stays open, whether or not the
    // order goes through.
    return;
  }
}

}  // namespace kv::engine
