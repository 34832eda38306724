/*
 * Serves the engine's websocket stream. Each connection gets a Session; Stream::handle parses its
 * JSON messages, a "hello" carrying a JWT greets it, and the session is then subscribed to hub
 * topics: market, user, quotes per instrument, its sub-account, and charts per instrument and
 * timeframe. Stream keeps counters under mu_ (sessions_, streams_per_user_, greeted_subs_,
 * chart_watchers_, pushed_). on_quotes and on_cycle read them to decide what to compute and
 * publish, and on_events and on_alerts fan trade results out to sub-account topics. Where both
 * locks are held, stream mu_ is taken before the session's mu. Greeting and switching sub-account
 * run on the worker pool.
 */
#include "stream.hpp"

#include "request_body.hpp"
#include "wire.hpp"

namespace kv::engine {

namespace {
// Cap on instruments kept from one setSubscriptions; further symbols are dropped and the client
// gets an error.
constexpr std::size_t kMaxSymbols = 200;
// Client messages longer than this are refused before parsing.
constexpr std::size_t kMaxClientMessage = 64 * 1024;
constexpr std::size_t kMaxCharts = 64;  // instruments with chart subscriptions per connection
// Minimum spacing, per sub-account, between floating-profit pushes in on_cycle; a change inside
// the window waits for a later cycle.
constexpr int64_t kPnlEveryMs = 1000;
// Same spacing for the account summary.
constexpr int64_t kAccountEveryMs = 500;
// Close code for a refused or expired token, or a hello from a second user on one connection.
constexpr uint16_t kBadToken = 4001;
// The websocket close code for "try again later", used when connection limits are reached.
constexpr uint16_t kTryAgainLater = 1013;
// Subscribed by every greeted session; carries market status and to_everyone broadcasts.
const std::string kMarketTopic = "market";

const log::Logger& logger() {
  static const log::Logger l("engine.ws");
  return l;
}
ws::Message msg(const nlohmann::json& j) { return ws::make_message(j); }
ws::Message error_msg(std::string_view text) { return msg({{"type", "error"}, {"error", text}}); }

// Prefixes keep the topic kinds apart, e.g. a chart topic is "c:" + instrument id + ":" +
// timeframe name.
std::string quote_topic(const std::string& id) { return "q:" + id; }
std::string chart_topic(const CandleKey& k) { return "c:" + k.first + ":" + timeframe_name(k.second); }
std::string sub_topic(const std::string& sub) { return "s:" + sub; }
std::string user_topic(const std::string& user) { return "u:" + user; }

// Bars of the simulated market, read without waiting for a path that is busy
// computing history (the candle then waits for the next cycle).
class PathCandles : public CandleSource {
 public:
  explicit PathCandles(Engine& e) : engine_(e) {}
  // The outer optional is empty only when the path is busy, so the candle waits for a later cycle.
  // An unknown instrument gives an engaged optional holding no bar: answered, with nothing
  // forming.
  std::optional<std::optional<Bar>> forming(const CandleKey& key, int64_t now_ms) override {
    PricePath* path = engine_.path(key.first);
    if (!path) return std::optional<Bar>{};
    std::optional<Bar> bar;
    if (!path->try_run([&] { bar = path->forming_bar(key.second, now_ms); })) return std::nullopt;
    return bar;
  }
  // Asks for the single candle that ends one timeframe after ts, and keeps it only if its start is
  // exactly ts; otherwise no finished bar is reported.
  std::optional<Bar> finished(const CandleKey& key, int64_t ts, int64_t now_ms) override {
    PricePath* path = engine_.path(key.first);
    if (!path) return std::nullopt;
    auto done = path->candles(key.second, ts + timeframe_seconds(key.second), 1, now_ms);
    if (done.empty() || done.back().ts != ts) return std::nullopt;
    return done.back();
  }

 private:
  Engine& engine_;
};
}  // namespace

// Per-connection state guarded by mu; the Stream's shared counters it feeds are guarded by
// stream.mu_.
struct Stream::Session : ws::Handler, std::enable_shared_from_this<Session> {
  Stream& stream;
  uint64_t id = 0;
  std::mutex mu;
  bool greeted = false;
  bool counted = false;  // counted in streams_per_user_
  std::string user, sub;
  // The token's exp claim, compared in seconds against the cycle clock; 0 disables the expiry
  // check.
  int64_t token_exp = 0;
  // Instruments asked for with setSubscriptions; kept even before greeting and subscribed when the
  // greeting happens.
  std::set<std::string> instruments;
  // Chart cells of this connection per instrument: how many, and the timeframes shown.
  struct Chart {
    int cells = 0;
    std::set<Timeframe> timeframes;
  };
  std::map<std::string, Chart> charts;
  // Weak, so the session does not keep the connection alive; on_quotes locks it to close expired
  // sessions.
  std::weak_ptr<ws::Connection> conn;

  explicit Session(Stream& s) : stream(s) {}
  // A refused connection never enters sessions_, so a later greet finds it absent and stops, and
  // forget's erase does nothing.
  void on_open(const std::shared_ptr<ws::Connection>& c) override {
    id = c->id();
    conn = c;
    std::lock_guard lock(stream.mu_);
    if (stream.sessions_.size() >= stream.settings_.max_streams) {
      logger().warn("stream connection refused: " + std::to_string(stream.sessions_.size()) + " open");
      c->close(kTryAgainLater, "too many stream connections");
      return;
    }
    stream.sessions_[id] = shared_from_this();
  }
  // Passes a shared owner so work queued for this session keeps it alive.
  void on_text(const std::shared_ptr<ws::Connection>& c, std::string&& text) override {
    stream.handle(shared_from_this(), c, text);
  }
  void on_close(const ws::CloseInfo&) override { stream.forget(*this); }
};

Stream::Stream(Engine& engine, std::string secret, WorkerPool& workers, const EngineSettings& settings)
    : engine_(engine), secret_(std::move(secret)), workers_(workers), settings_(settings) {}

// One fresh Session per accepted upgrade; the request is not inspected, and authentication waits
// for the hello.
ws::Factory Stream::factory() {
  return [this](const http::Request&) -> ws::Accept { return std::make_shared<Session>(*this); };
}

std::size_t Stream::connections() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

// Removes the session from the hub first so no publication reaches it. It then undoes each count
// it added: streams per user, greeted sub-accounts and chart watchers per timeframe, erasing
// entries that reach zero so on_cycle stops computing for them. Resetting counted and greeted
// makes the counter part of a second call a no-op.
void Stream::forget(Session& s) {
  hub_.remove(s.id);
  std::lock_guard lock(mu_);
  sessions_.erase(s.id);
  std::lock_guard session_lock(s.mu);
  if (s.counted && --streams_per_user_[s.user] == 0) streams_per_user_.erase(s.user);
  s.counted = false;
  if (s.greeted && !s.sub.empty() && --greeted_subs_[s.sub] == 0) greeted_subs_.erase(s.sub);
  for (const auto& [id, chart] : s.charts)
    for (Timeframe tf : chart.timeframes)
      if (auto it = chart_watchers_.find({id, tf}); it != chart_watchers_.end() && --it->second <= 0)
        chart_watchers_.erase(it);
  s.charts.clear();
  s.greeted = false;
}

// estado maps each instrument id to true when its market is closed; parcial false marks the
// complete list, unlike the changes-only update in on_quotes.
ws::Message Stream::market_status_full() {
  nlohmann::json estado = nlohmann::json::object();
  for (const auto& id : engine_.instrument_ids()) estado[id] = !engine_.is_open(id);
  return msg({{"type", "market_status"}, {"estado", estado}, {"parcial", false}});
}

// Built by joining quote_fragment strings, the same fragments ticks use. Instruments without a
// valid quote are skipped, so an empty list yields {"type":"snapshot","quotes":{}}.
ws::Message Stream::snapshot(const std::vector<std::string>& ids) {
  std::string body = R"({"type":"snapshot","quotes":{)";
  bool first = true;
  for (const auto& id : ids) {
    auto q = engine_.quote(id);
    if (!q || !q->valid()) continue;
    if (!first) body += ',';
    body += quote_fragment(id, *q);
    first = false;
  }
  body += "}}";
  return ws::make_message(std::move(body));
}

// Looks in the in-memory core first; only on a miss does it call ensure_user(user, true) and look
// again.
bool Stream::owns(const std::string& user, const std::string& sub) {
  auto check = [&] { return engine_.with_core([&](TradingCore& c) { return c.owned_sub(user, sub) != nullptr; }); };
  return check() || (engine_.ensure_user(user, true) && check());
}

// Sends the summary and full position list to this one connection only; pushed_ is not touched. An
// unknown sub-account leaves account null and sends nothing.
void Stream::send_account_state(const std::shared_ptr<ws::Connection>& conn, const std::string& sub) {
  auto [account, positions] = engine_.with_core([&](TradingCore& core) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json acc;
    if (const SubAccount* s = core.sub(sub)) {
      acc = summary_json(*s, core.metrics(sub));
      for (const auto* p : core.open_positions(sub)) list.push_back(position_json(*p));
    }
    return std::pair{acc, list};
  });
  if (account.is_null()) return;
  account["type"] = "account_update";
  conn->send(msg(account));
  conn->send(msg({{"type", "positions_update"}, {"sub_account_id", sub}, {"positions", positions}, {"is_full_snapshot", true}}));
}

// The full account state to every session greeted with the sub-account, after a trade.
void Stream::publish_account_state(const std::string& sub) {
  auto [account, positions] = engine_.with_core([&](TradingCore& core) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json acc;
    if (const SubAccount* s = core.sub(sub)) {
      acc = summary_json(*s, core.metrics(sub));
      for (const auto* p : core.open_positions(sub)) list.push_back(position_json(*p));
    }
    return std::pair{acc, list};
  });
  if (account.is_null()) return;
  account["type"] = "account_update";
  const std::string text = account.dump();
  {
    std::lock_guard lock(mu_);
    auto& p = pushed_[sub];
    p.account = text;
  }
  const std::string topic = sub_topic(sub);
  hub_.publish(topic, ws::make_message(text), "a:" + sub);
  hub_.publish(topic, msg({{"type", "positions_update"}, {"sub_account_id", sub}, {"positions", positions},
                           {"is_full_snapshot", true}}),
               "pf:" + sub);
}

// Ownership is checked on the worker before any lock is taken. The per-user limit applies only to
// a session's first greeting. A later hello undoes the previous sub-account and user
// subscriptions. A sub-account the user does not own leaves the session greeted without one: it
// still gets market and user messages, plus an error.
void Stream::greet(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string user,
                   std::string sub, int64_t exp) {
  workers_.post([this, s, conn, user = std::move(user), sub = std::move(sub), exp] {
    const bool owned = engine_.ensure_user(user) && owns(user, sub);
    std::vector<std::string> wanted;
    {
      std::lock_guard lock(mu_);
      std::lock_guard session_lock(s->mu);
      if (!sessions_.count(s->id)) return;  // closed meanwhile
      // Counted once per connection; handle refuses a hello for a different user on a counted
      // session.
      if (!s->counted) {
        auto& n = streams_per_user_[user];
        if (n >= settings_.max_streams_per_user) {
          conn->close(kTryAgainLater, "too many stream connections for this user");
          return;
        }
        ++n;
        s->counted = true;
      }
      // A re-greeting first releases the previous sub-account's count and topic.
      if (s->greeted && !s->sub.empty() && --greeted_subs_[s->sub] == 0) greeted_subs_.erase(s->sub);
      if (s->greeted && !s->sub.empty()) hub_.unsubscribe(sub_topic(s->sub), s->id);
      if (s->greeted && s->user != user) hub_.unsubscribe(user_topic(s->user), s->id);
      s->greeted = true;
      s->user = user;
      s->sub = owned ? sub : std::string();
      s->token_exp = exp;
      if (owned) ++greeted_subs_[sub];
      // Copied under the lock; the hub is subscribed after the locks are released.
      wanted.assign(s->instruments.begin(), s->instruments.end());
    }
    conn->send(msg({{"type", "ready"}}));
    conn->send(market_status_full());
    hub_.subscribe(kMarketTopic, conn);
    hub_.subscribe(user_topic(user), conn);
    for (const auto& id : wanted) hub_.subscribe(quote_topic(id), conn);
    if (owned) {
      hub_.subscribe(sub_topic(sub), conn);
      // The snapshot also covers instruments of open positions and pending orders. Only
      // instruments from setSubscriptions get quote topics.
      engine_.with_core([&](TradingCore& c) {
        for (const auto* p : c.open_positions(sub)) wanted.push_back(p->instrument_id);
        for (const auto* o : c.pending_orders(sub)) wanted.push_back(o->instrument_id);
        return 0;
      });
    }
    conn->send(snapshot(wanted));
    if (owned) send_account_state(conn, sub);
    else conn->send(error_msg("SUB_ACCOUNT_NOT_FOUND"));
  });
}

// The user is read under the session lock, and ownership is checked on the worker. If the check
// fails, the session keeps its current sub-account. A session no longer greeted when the task runs
// is left alone.
void Stream::switch_sub(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string sub) {
  std::string user;
  {
    std::lock_guard lock(s->mu);
    user = s->user;
  }
  workers_.post([this, s, conn, user, sub = std::move(sub)] {
    if (!owns(user, sub)) {
      conn->send(error_msg("SUB_ACCOUNT_NOT_FOUND"));
      return;
    }
    {
      std::lock_guard lock(mu_);
      std::lock_guard session_lock(s->mu);
      if (!s->greeted) return;
      if (!s->sub.empty()) {
        hub_.unsubscribe(sub_topic(s->sub), s->id);
        if (--greeted_subs_[s->sub] == 0) greeted_subs_.erase(s->sub);
      }
      s->sub = sub;
      ++greeted_subs_[sub];
    }
    hub_.subscribe(sub_topic(sub), conn);
    send_account_state(conn, sub);
  });
}

// Diffs the old and new instrument sets under the session lock. Before greeting the set is only
// stored. After greeting, only the differences change subscriptions, and only added instruments
// get a snapshot.
void Stream::set_symbols(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                         std::set<std::string> next) {
  std::vector<std::string> added, removed;
  bool greeted;
  {
    std::lock_guard lock(s->mu);
    for (const auto& id : next)
      if (!s->instruments.count(id)) added.push_back(id);
    for (const auto& id : s->instruments)
      if (!next.count(id)) removed.push_back(id);
    s->instruments = std::move(next);
    greeted = s->greeted;
  }
  if (!greeted) return;  // subscribed at the greeting
  for (const auto& id : removed) hub_.unsubscribe(quote_topic(id), conn->id());
  for (const auto& id : added) hub_.subscribe(quote_topic(id), conn);
  if (!added.empty()) conn->send(snapshot(added));
}

// A cell shows the instrument with this timeframe. Chart cells are not named by
// the client, so when the instrument's only cell asks for another timeframe, that
// is the cell changing its timeframe: the old one is unsubscribed. With several
// cells on the instrument a new timeframe is kept next to the others until the
// instrument's last cell lets go.
void Stream::watch_chart(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                         const std::string& id, Timeframe tf) {
  std::vector<Timeframe> dropped;
  bool added = false;
  {
    std::lock_guard lock(mu_);
    std::lock_guard session_lock(s->mu);
    // The cap counts instruments, not cells or timeframes; an instrument already charted is never
    // refused.
    if (!s->charts.count(id) && s->charts.size() >= kMaxCharts) {
      conn->send(error_msg("too many chart subscriptions"));
      return;
    }
    auto& chart = s->charts[id];
    if (chart.timeframes.count(tf)) {
      chart.cells += 1;
    } else {
      if (chart.cells == 1) {
        dropped.assign(chart.timeframes.begin(), chart.timeframes.end());
        chart.timeframes.clear();
      } else {
        chart.cells += 1;
      }
      chart.timeframes.insert(tf);
      added = true;
      // Counts sessions per instrument and timeframe across all connections; on_cycle builds
      // candles only for these keys.
      ++chart_watchers_[{id, tf}];
      for (Timeframe old : dropped)
        if (auto it = chart_watchers_.find({id, old}); it != chart_watchers_.end() && --it->second <= 0)
          chart_watchers_.erase(it);
    }
  }
  for (Timeframe old : dropped) hub_.unsubscribe(chart_topic({id, old}), conn->id());
  if (!added) return;
  hub_.subscribe(chart_topic({id, tf}), conn);
  // The forming bar goes out at once, so a new chart does not wait for the next cycle.
  if (PricePath* path = engine_.path(id))
    if (auto bar = path->forming_bar(tf, now_ms()))
      conn->send(msg({{"type", "candle_update"}, {"instrument_id", id}, {"timeframe", timeframe_name(tf)},
                      {"candle", stream_candle_json(*bar)}}));
}

// One cell left the instrument; once none is left, none of its timeframes streams.
void Stream::unwatch_charts(const std::shared_ptr<Session>& s, const std::string& id) {
  std::vector<Timeframe> dropped;
  {
    std::lock_guard lock(mu_);
    std::lock_guard session_lock(s->mu);
    auto it = s->charts.find(id);
    if (it == s->charts.end() || --it->second.cells > 0) return;
    dropped.assign(it->second.timeframes.begin(), it->second.timeframes.end());
    s->charts.erase(it);
    for (Timeframe tf : dropped)
      if (auto w = chart_watchers_.find({id, tf}); w != chart_watchers_.end() && --w->second <= 0)
        chart_watchers_.erase(w);
  }
  for (Timeframe tf : dropped) hub_.unsubscribe(chart_topic({id, tf}), s->id);
}

void Stream::handle(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                    const std::string& text) {
  // Client messages are small; anything large or deeply nested is not one of them.
  if (text.size() > kMaxClientMessage || !json_nesting_ok(text)) {
    conn->send(error_msg("message too large or too deeply nested"));
    return;
  }
  // Parses without exceptions; invalid JSON comes back discarded and is ignored silently, as is a
  // message without a string type.
  auto m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("type") || !m["type"].is_string()) return;
  const std::string type = m["type"];
  // Missing or non-string fields read as empty.
  auto text_field = [&](const char* name) {
    auto it = m.find(name);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (type == "ping") {
    // ts is echoed as sent, or null when absent.
    conn->send(msg({{"type", "pong"}, {"ts", m.value("ts", nlohmann::json(nullptr))}}));
    return;
  }
  if (type == "hello") {
    const std::string token = text_field("token");
    // An empty token is treated as malformed without calling verify.
    auto claims = token.empty() ? Expected<nlohmann::json, jwt::Error>(unexpected(jwt::Error::malformed))
                                : jwt::verify(token, secret_);
    auto text_claim = [&](const char* name) {
      auto it = claims->find(name);
      return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The subject must be present and the role must be "authenticated".
    if (!claims || text_claim("sub").empty() || text_claim("role") != "authenticated") {
      const std::string reason = !claims ? std::string("invalid token: ") + std::string(jwt::to_string(claims.error()))
                                 : text_claim("sub").empty() ? "token has no subject"
                                                             : "token is not a user session";
      logger().info("greeting refused on connection " + std::to_string(conn->id()) + ": " + reason);
      conn->close(kBadToken, reason);
      return;
    }
    {
      std::lock_guard lock(s->mu);
      // A repeated hello from the same user is allowed and re-greets, e.g. with another
      // sub-account or a later exp.
      if (s->counted && s->user != text_claim("sub")) {
        conn->close(kBadToken, "a connection serves one user");
        return;
      }
    }
    auto exp_it = claims->find("exp");
    // A missing or non-numeric exp gives 0, which on_quotes treats as never expiring.
    const int64_t exp = exp_it != claims->end() && exp_it->is_number() ? exp_it->get<int64_t>() : 0;
    greet(s, conn, text_claim("sub"), text_field("sub_account_id"), exp);
    return;
  }
  bool greeted;
  {
    std::lock_guard lock(s->mu);
    greeted = s->greeted;
  }
  // Allowed before hello; the instruments are stored and subscribed at greeting.
  if (type == "setSubscriptions") {
    auto it = m.find("symbols");
    if (it == m.end() || !it->is_array()) {
      conn->send(error_msg("setSubscriptions needs a symbols list"));
      return;
    }
    std::set<std::string> next;
    for (const auto& v : *it) {
      // Stops once 200 instruments are kept. The error below checks the raw array length, so 250
      // entries with 150 known symbols keep 150 and still warn.
      if (next.size() >= kMaxSymbols) break;
      if (!v.is_string()) continue;
      if (PricePath* p = engine_.path_by_symbol(v.get<std::string>())) next.insert(p->instrument().id);
    }
    if (it->size() > kMaxSymbols) conn->send(error_msg("at most 200 symbols are kept"));
    set_symbols(s, conn, std::move(next));
    return;
  }
  if (type == "change_sub_account") {
    if (!greeted) {
      conn->send(error_msg("hello first"));
      return;
    }
    switch_sub(s, conn, text_field("sub_account_id"));
    return;
  }
  if (type == "setChartSubscription") {
    const std::string id = text_field("instrument_id");
    auto tfs = m.find("timeframes");
    std::optional<Timeframe> tf;
    // Exactly one timeframe string is accepted.
    if (tfs != m.end() && tfs->is_array() && tfs->size() == 1 && (*tfs)[0].is_string())
      tf = parse_timeframe((*tfs)[0].get<std::string>());
    if (!engine_.path(id) || !tf) {
      conn->send(error_msg("setChartSubscription needs a known instrument_id and one base timeframe"));
      return;
    }
    watch_chart(s, conn, id, *tf);
    return;
  }
  if (type == "removeChartSubscription") {
    unwatch_charts(s, text_field("instrument_id"));
    return;
  }
  conn->send(error_msg("unknown message type"));
}

// Sessions more than 30 s past their token's exp are closed. Example: exp 1000 closes once now_ms
// reaches 1031000, since 1031 > 1030.
void Stream::on_quotes(const MarketCycle& cycle) {
  // Expired greetings first: such a session gets nothing more.
  std::vector<std::shared_ptr<ws::Connection>> expired;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_) {
      std::lock_guard session_lock(s->mu);
      if (s->greeted && s->token_exp > 0 && cycle.now_ms / 1000 > s->token_exp + 30)
        if (auto c = s->conn.lock()) expired.push_back(c);
    }
  }
  for (auto& c : expired) {
    // Leaves the hub before closing so this cycle's ticks skip it; on_close then runs forget.
    hub_.remove(c->id());
    c->close(kBadToken, "token expired");
  }

  // Ticks: one message per instrument, shared by its subscribers, coalesced per instrument;
  // handed to each session as one batch for the whole cycle.
  std::vector<ws::Hub::Publication> ticks;
  ticks.reserve(cycle.quotes.size());
  for (const auto& [id, q] : cycle.quotes) {
    std::string topic = quote_topic(id);
    // Skips instruments nobody subscribes to, so no message is built for them.
    if (hub_.subscribers(topic) == 0) continue;
    auto message = ws::make_message(kTickPrefix + quote_fragment(id, q) + kTickSuffix);
    ticks.push_back({topic, std::move(message), topic});
  }
  hub_.publish_many(ticks);
  // A partial market status lists only instruments whose closed state changed this cycle.
  if (!cycle.closed_changes.empty()) {
    nlohmann::json estado = nlohmann::json::object();
    for (const auto& [id, closed] : cycle.closed_changes) estado[id] = closed;
    hub_.publish(kMarketTopic, msg({{"type", "market_status"}, {"estado", estado}, {"parcial", true}}));
  }
}

// Copies the keys under mu_ and computes outside it. Figures are read inside with_core and
// published after it returns.
void Stream::on_cycle(const MarketCycle& cycle) {
  std::vector<std::string> subs;
  std::set<CandleKey> watched;
  {
    std::lock_guard lock(mu_);
    for (const auto& [sub, n] : greeted_subs_) subs.push_back(sub);
    for (const auto& [key, n] : chart_watchers_) watched.insert(key);
  }

  // Candles of the chart timeframes someone watches.
  PathCandles source(engine_);
  for (const auto& e : candles_.cycle(watched, source, cycle.now_ms)) {
    const bool closed = e.kind == CandleEvent::Kind::Closed;
    const std::string topic = chart_topic(e.key);
    hub_.publish(topic,
                 msg({{"type", closed ? "candle_closed" : "candle_update"}, {"instrument_id", e.key.first},
                      {"timeframe", timeframe_name(e.key.second)}, {"candle", stream_candle_json(e.bar)}}),
                 closed ? std::string() : topic);
  }

  // Account figures and floating profit, once per greeted sub-account.
  struct Figures {
    std::string account;
    std::map<std::string, double> pnl;
  };
  std::vector<std::pair<std::string, Figures>> figures;
  engine_.with_core([&](TradingCore& core) {
    for (const auto& sub : subs) {
      const SubAccount* s = core.sub(sub);
      if (!s) continue;
      auto j = summary_json(*s, core.metrics(sub));
      j["type"] = "account_update";
      Figures f{j.dump(), {}};
      for (const auto* p : core.open_positions(sub)) f.pnl[p->id] = p->pnl_floating;
      figures.emplace_back(sub, std::move(f));
    }
    return 0;
  });
  for (auto& [sub, f] : figures) {
    bool account = false, pnl = false;
    {
      std::lock_guard lock(mu_);
      auto& p = pushed_[sub];
      // Sent only when the text differs and the spacing has passed. Example: pushed at 10000 and
      // changed at 10300 waits; at 10600 it goes out if it still differs.
      if (f.account != p.account && cycle.now_ms - p.account_ms >= kAccountEveryMs) {
        p.account = f.account;
        p.account_ms = cycle.now_ms;
        account = true;
      }
      if (f.pnl != p.pnl && cycle.now_ms - p.pnl_ms >= kPnlEveryMs) {
        p.pnl = f.pnl;
        p.pnl_ms = cycle.now_ms;
        pnl = true;
      }
    }
    const std::string topic = sub_topic(sub);
    if (account) hub_.publish(topic, ws::make_message(f.account), "a:" + sub);
    if (pnl) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [id, value] : f.pnl) list.push_back({{"id", id}, {"pnl_floating", value}});
      hub_.publish(topic, msg({{"type", "positions_update"}, {"sub_account_id", sub}, {"positions", list},
                               {"is_full_snapshot", false}}),
                   "p:" + sub);
    }
  }
  {
    std::lock_guard lock(mu_);
    // Drops last-pushed state of sub-accounts no longer greeted, so a later greeting starts fresh.
    for (auto it = pushed_.begin(); it != pushed_.end();) it = greeted_subs_.count(it->first) ? std::next(it) : pushed_.erase(it);
  }

}

// Only sessions greeted with the alert's sub-account hear of it.
void Stream::on_alerts(const std::vector<AlertHit>& hits) {
  // Each hit is published on its sub-account topic, which only sessions greeted with that
  // sub-account subscribe.
  for (const auto& hit : hits)
    hub_.publish(sub_topic(hit.sub_account_id),
                 msg({{"type", "price_alert_triggered"}, {"alert_id", hit.alert_id}, {"instrument_id", hit.instrument_id},
                      {"price", hit.price}, {"direction", hit.direction}, {"sub_account_id", hit.sub_account_id}}));
}

// Reaches every greeted session of the user.
void Stream::to_user(const std::string& user, const nlohmann::json& message) {
  hub_.publish(user_topic(user), msg(message));
}

// Only greeted sessions subscribe the market topic, so ungreeted ones miss these.
void Stream::to_everyone(const nlohmann::json& message) { hub_.publish(kMarketTopic, msg(message)); }

// Several events for one sub-account collapse into a single full account push. Cancellations and
// liquidation send their own message first and also trigger the push; a margin call sends only its
// message. Sub-accounts nobody subscribes to are skipped, leaving pushed_ unchanged.
void Stream::on_events(const std::vector<Event>& events) {
  std::set<std::string> changed;
  for (const auto& e : events) {
    const std::string topic = sub_topic(e.sub_account_id);
    switch (e.kind) {
      case Event::Kind::PositionsChanged:
      case Event::Kind::AccountChanged:
      case Event::Kind::OrderRejected: changed.insert(e.sub_account_id); break;
      case Event::Kind::OrderCancelled:
        hub_.publish(topic, msg({{"type", "order_cancelled"}, {"sub_account_id", e.sub_account_id},
                                 {"order_id", e.order_id}, {"instrument_id", e.instrument_id},
                                 {"reason", e.detail}}));
        changed.insert(e.sub_account_id);
        break;
      case Event::Kind::MarginCall:
        hub_.publish(topic, msg({{"type", "margin_call"}, {"sub_account_id", e.sub_account_id},
                                 {"margin_level", e.margin_level},
                                 {"margin_call_level", TradingCore::kMarginCallLevel}}));
        break;
      case Event::Kind::LiquidationPending:
        hub_.publish(topic, msg({{"type", "liquidation_pending"}, {"sub_account_id", e.sub_account_id},
                                 {"quote_status", e.detail}}));
        changed.insert(e.sub_account_id);
        break;
    }
  }
  for (const auto& sub : changed) {
    if (hub_.subscribers(sub_topic(sub)) == 0) continue;
    publish_account_state(sub);
  }
}

}  // namespace kv::engine
