#include "stream.hpp"

#include <set>

#include "request_body.hpp"
#include "wire.hpp"

namespace kv::engine {

namespace {
constexpr std::size_t kMaxSymbols = 200;
constexpr std::size_t kMaxClientMessage = 64 * 1024;
constexpr std::size_t kMaxCharts = 64;  // instruments with chart subscriptions per connection
constexpr int64_t kPnlEveryMs = 1000;
constexpr int64_t kAccountEveryMs = 500;
constexpr uint16_t kBadToken = 4001;
const log::Logger& logger() {
  static const log::Logger l("engine.ws");
  return l;
}
ws::Message msg(const nlohmann::json& j) { return ws::make_message(j); }
ws::Message error_msg(std::string_view text) { return msg({{"type", "error"}, {"error", text}}); }
}  // namespace

struct Stream::Session : ws::Handler, std::enable_shared_from_this<Session> {
  Stream& stream;
  uint64_t id = 0;
  std::mutex mu;
  bool greeted = false;
  std::string user, sub;
  int64_t token_exp = 0;
  std::set<std::string> instruments;
  struct Chart {
    int cells = 0;
    std::set<Timeframe> timeframes;
  };
  std::map<std::string, Chart> charts;
  std::string last_account;
  int64_t last_account_ms = 0, last_pnl_ms = 0;
  std::map<std::string, double> last_pnl;
  std::weak_ptr<ws::Connection> conn;

  explicit Session(Stream& s) : stream(s) {}
  void on_open(const std::shared_ptr<ws::Connection>& c) override {
    id = c->id();
    conn = c;
    std::lock_guard lock(stream.mu_);
    stream.sessions_[id] = shared_from_this();
  }
  void on_text(const std::shared_ptr<ws::Connection>& c, std::string&& text) override {
    stream.handle(shared_from_this(), c, text);
  }
  void on_close(const ws::CloseInfo&) override {
    std::lock_guard lock(stream.mu_);
    stream.sessions_.erase(id);
  }
};

Stream::Stream(Engine& engine, std::string secret, WorkerPool& workers)
    : engine_(engine), secret_(std::move(secret)), workers_(workers) {}

ws::Factory Stream::factory() {
  return [this](const http::Request&) -> ws::Accept { return std::make_shared<Session>(*this); };
}

std::size_t Stream::connections() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

ws::Message Stream::market_status_full() {
  nlohmann::json estado = nlohmann::json::object();
  for (const auto& id : engine_.instrument_ids()) estado[id] = !engine_.is_open(id);
  return msg({{"type", "market_status"}, {"estado", estado}, {"parcial", false}});
}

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

void Stream::greet(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string user,
                   std::string sub, int64_t exp) {
  workers_.post([this, s, conn, user = std::move(user), sub = std::move(sub), exp] {
    bool owned = false;
    if (engine_.ensure_user(user)) {
      auto owns = [&] { return engine_.with_core([&](TradingCore& c) { return c.owned_sub(user, sub) != nullptr; }); };
      owned = owns() || (engine_.ensure_user(user, true) && owns());
    }
    std::vector<std::string> wanted;
    {
      std::lock_guard lock(s->mu);
      s->greeted = true;
      s->user = user;
      s->sub = owned ? sub : std::string();
      s->token_exp = exp;
      s->last_account.clear();
      s->last_pnl.clear();
      wanted.assign(s->instruments.begin(), s->instruments.end());
    }
    conn->send(msg({{"type", "ready"}}));
    conn->send(market_status_full());
    if (owned) {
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

void Stream::switch_sub(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn, std::string sub) {
  std::string user;
  {
    std::lock_guard lock(s->mu);
    user = s->user;
  }
  workers_.post([this, s, conn, user, sub = std::move(sub)] {
    auto owns = [&] { return engine_.with_core([&](TradingCore& c) { return c.owned_sub(user, sub) != nullptr; }); };
    const bool owned = owns() || (engine_.ensure_user(user, true) && owns());
    if (!owned) {
      conn->send(error_msg("SUB_ACCOUNT_NOT_FOUND"));
      return;
    }
    {
      std::lock_guard lock(s->mu);
      s->sub = sub;
      s->last_account.clear();
      s->last_pnl.clear();
    }
    send_account_state(conn, sub);
  });
}

void Stream::handle(const std::shared_ptr<Session>& s, const std::shared_ptr<ws::Connection>& conn,
                    const std::string& text) {
  // Client messages are small; anything large or deeply nested is not one of them.
  if (text.size() > kMaxClientMessage || !json_nesting_ok(text)) {
    conn->send(error_msg("message too large or too deeply nested"));
    return;
  }
  auto m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("type") || !m["type"].is_string()) return;
  const std::string type = m["type"];
  auto text_field = [&](const char* name) {
    auto it = m.find(name);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (type == "ping") {
    conn->send(msg({{"type", "pong"}, {"ts", m.value("ts", nlohmann::json(nullptr))}}));
    return;
  }
  if (type == "hello") {
    const std::string token = text_field("token");
    auto claims = token.empty() ? Expected<nlohmann::json, jwt::Error>(unexpected(jwt::Error::malformed))
                                : jwt::verify(token, secret_);
    auto text_claim = [&](const char* name) {
      auto it = claims->find(name);
      return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!claims || text_claim("sub").empty() || text_claim("role") != "authenticated") {
      const std::string reason = !claims ? std::string("invalid token: ") + std::string(jwt::to_string(claims.error()))
                                 : text_claim("sub").empty() ? "token has no subject"
                                                             : "token is not a user session";
      logger().info("greeting refused on connection " + std::to_string(conn->id()) + ": " + reason);
      conn->close(kBadToken, reason);
      return;
    }
    auto exp_it = claims->find("exp");
    const int64_t exp = exp_it != claims->end() && exp_it->is_number() ? exp_it->get<int64_t>() : 0;
    greet(s, conn, text_claim("sub"), text_field("sub_account_id"), exp);
    return;
  }
  bool greeted;
  {
    std::lock_guard lock(s->mu);
    greeted = s->greeted;
  }
  if (type == "setSubscriptions") {
    auto it = m.find("symbols");
    if (it == m.end() || !it->is_array()) {
      conn->send(error_msg("setSubscriptions needs a symbols list"));
      return;
    }
    std::set<std::string> next;
    for (const auto& v : *it) {
      if (next.size() >= kMaxSymbols) break;
      if (!v.is_string()) continue;
      if (PricePath* p = engine_.path_by_symbol(v.get<std::string>())) next.insert(p->instrument().id);
    }
    std::vector<std::string> added;
    {
      std::lock_guard lock(s->mu);
      for (const auto& id : next)
        if (!s->instruments.count(id)) added.push_back(id);
      s->instruments = std::move(next);
    }
    if (it->size() > kMaxSymbols) conn->send(error_msg("at most 200 symbols are kept"));
    if (greeted && !added.empty()) conn->send(snapshot(added));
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
    PricePath* path = engine_.path(id);
    auto tfs = m.find("timeframes");
    if (!path || tfs == m.end() || !tfs->is_array()) {
      conn->send(error_msg("setChartSubscription needs a known instrument_id and timeframes"));
      return;
    }
    {
      std::lock_guard lock(s->mu);
      if (!s->charts.count(id) && s->charts.size() >= kMaxCharts) {
        conn->send(error_msg("too many chart subscriptions"));
        return;
      }
    }
    std::vector<Timeframe> added;
    for (const auto& t : *tfs)
      if (t.is_string())
        if (auto tf = parse_timeframe(t.get<std::string>())) added.push_back(*tf);
    {
      std::lock_guard lock(s->mu);
      auto& chart = s->charts[id];
      chart.cells += 1;
      chart.timeframes.insert(added.begin(), added.end());
    }
    const int64_t now = now_ms();
    for (Timeframe tf : added)
      if (auto bar = path->forming_bar(tf, now))
        conn->send(msg({{"type", "candle_update"}, {"instrument_id", id}, {"timeframe", timeframe_name(tf)},
                        {"candle", stream_candle_json(*bar)}}));
    return;
  }
  if (type == "removeChartSubscription") {
    // A removal names no timeframe and one instrument may sit in several cells, so the
    // instrument is dropped only once every cell that showed it has let go.
    const std::string id = text_field("instrument_id");
    std::lock_guard lock(s->mu);
    auto it = s->charts.find(id);
    if (it != s->charts.end() && --it->second.cells <= 0) s->charts.erase(it);
    return;
  }
  conn->send(error_msg("unknown message type"));
}

std::string Stream::owner_of(const std::string& sub) {
  return engine_.with_core([&](TradingCore& c) {
    const SubAccount* s = c.sub(sub);
    return s ? s->user_id : std::string();
  });
}

void Stream::on_cycle(const MarketCycle& cycle) {
  std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<ws::Connection>>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_)
      if (auto c = s->conn.lock()) live.emplace_back(s, c);
  }
  if (live.empty()) return;
  std::unordered_map<std::string, std::string> fragments;
  for (const auto& [id, q] : cycle.quotes) fragments.emplace(id, quote_fragment(id, q));

  ws::Message status;
  if (!cycle.closed_changes.empty()) {
    nlohmann::json estado = nlohmann::json::object();
    for (const auto& [id, closed] : cycle.closed_changes) estado[id] = closed;
    status = msg({{"type", "market_status"}, {"estado", estado}, {"parcial", true}});
  }

  // Candles: one computation and one serialisation per (instrument, timeframe) watched.
  std::set<std::pair<std::string, Timeframe>> watched;
  std::set<std::string> subs;
  for (auto& [s, c] : live) {
    std::lock_guard lock(s->mu);
    if (!s->greeted) continue;
    for (const auto& [id, chart] : s->charts)
      for (Timeframe tf : chart.timeframes) watched.emplace(id, tf);
    if (!s->sub.empty()) subs.insert(s->sub);
  }
  std::map<std::pair<std::string, Timeframe>, std::vector<ws::Message>> candle_msgs;
  for (const auto& key : watched) {
    PricePath* path = engine_.path(key.first);
    if (!path) continue;
    std::optional<Bar> bar;
    if (!path->try_run([&] { bar = path->forming_bar(key.second, cycle.now_ms); })) {
      continue;  // history being computed on this path: the bar waits for the next cycle
    }
    auto& out = candle_msgs[key];
    auto make = [&](const char* type, const Bar& b) {
      return msg({{"type", type}, {"instrument_id", key.first}, {"timeframe", timeframe_name(key.second)},
                  {"candle", stream_candle_json(b)}});
    };
    std::lock_guard lock(mu_);
    auto last = last_bars_.find(key);
    if (last != last_bars_.end() && (!bar || bar->ts != last->second.ts)) {
      // The previous bar is finished: send its final form once.
      auto done = path->candles(key.second, last->second.ts + timeframe_seconds(key.second), 1, cycle.now_ms);
      if (!done.empty() && done.back().ts == last->second.ts) out.push_back(make("candle_closed", done.back()));
      if (!bar) last_bars_.erase(last);
    }
    if (bar) {
      const bool changed = last == last_bars_.end() || bar->ts != last->second.ts || bar->close != last->second.close ||
                           bar->high != last->second.high || bar->low != last->second.low ||
                           bar->volume != last->second.volume;
      if (changed) out.push_back(make("candle_update", *bar));
      last_bars_[key] = *bar;
    }
  }
  for (auto it = last_bars_.begin(); it != last_bars_.end();) {
    std::lock_guard lock(mu_);
    it = watched.count(it->first) ? std::next(it) : last_bars_.erase(it);
  }

  // Account figures and floating profit, computed once per greeted sub-account.
  struct Figures {
    std::string account;
    std::map<std::string, double> pnl;
  };
  std::unordered_map<std::string, Figures> figures;
  engine_.with_core([&](TradingCore& core) {
    for (const auto& sub : subs) {
      const SubAccount* s = core.sub(sub);
      if (!s) continue;
      auto j = summary_json(*s, core.metrics(sub));
      j["type"] = "account_update";
      Figures f{j.dump(), {}};
      for (const auto* p : core.open_positions(sub)) f.pnl[p->id] = p->pnl_floating;
      figures.emplace(sub, std::move(f));
    }
    return 0;
  });

  for (auto& [s, conn] : live) {
    std::string tick;
    std::vector<ws::Message> out;
    {
      std::lock_guard lock(s->mu);
      if (!s->greeted) continue;
      if (s->token_exp > 0 && cycle.now_ms / 1000 > s->token_exp + 30) {
        s->greeted = false;
        conn->close(kBadToken, "token expired");
        continue;
      }
      for (const auto& id : s->instruments) {
        auto f = fragments.find(id);
        if (f == fragments.end()) continue;
        tick += tick.empty() ? R"({"type":"tick","quotes":{)" : ",";
        tick += f->second;
      }
      if (status) out.push_back(status);
      for (const auto& [id, chart] : s->charts)
        for (Timeframe tf : chart.timeframes)
          if (auto it = candle_msgs.find({id, tf}); it != candle_msgs.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
      if (auto f = figures.find(s->sub); f != figures.end()) {
        if (f->second.account != s->last_account && cycle.now_ms - s->last_account_ms >= kAccountEveryMs) {
          out.push_back(ws::make_message(f->second.account));
          s->last_account = f->second.account;
          s->last_account_ms = cycle.now_ms;
        }
        if (f->second.pnl != s->last_pnl && cycle.now_ms - s->last_pnl_ms >= kPnlEveryMs) {
          nlohmann::json list = nlohmann::json::array();
          for (const auto& [id, pnl] : f->second.pnl) list.push_back({{"id", id}, {"pnl_floating", pnl}});
          out.push_back(msg({{"type", "positions_update"}, {"sub_account_id", s->sub}, {"positions", list},
                             {"is_full_snapshot", false}}));
          s->last_pnl = f->second.pnl;
          s->last_pnl_ms = cycle.now_ms;
        }
      }
    }
    if (!tick.empty()) conn->send(ws::make_message(tick + "}}"));
    for (auto& m : out) conn->send(std::move(m));
  }

  for (const auto& hit : cycle.alerts) {
    const std::string owner = owner_of(hit.sub_account_id);
    auto m = msg({{"type", "price_alert_triggered"}, {"alert_id", hit.alert_id}, {"instrument_id", hit.instrument_id},
                  {"price", hit.price}, {"direction", hit.direction}, {"sub_account_id", hit.sub_account_id}});
    for (auto& [s, conn] : live) {
      std::lock_guard lock(s->mu);
      if (s->greeted && s->user == owner) conn->send(m);
    }
  }
}

void Stream::on_events(const std::vector<Event>& events) {
  std::set<std::string> changed;
  std::vector<std::pair<std::string, ws::Message>> direct;
  for (const auto& e : events) {
    switch (e.kind) {
      case Event::Kind::PositionsChanged:
      case Event::Kind::AccountChanged:
      case Event::Kind::OrderRejected: changed.insert(e.sub_account_id); break;
      case Event::Kind::MarginCall:
        direct.emplace_back(e.sub_account_id, msg({{"type", "margin_call"}, {"sub_account_id", e.sub_account_id},
                                                   {"margin_level", e.margin_level},
                                                   {"margin_call_level", TradingCore::kMarginCallLevel}}));
        break;
      case Event::Kind::LiquidationPending:
        direct.emplace_back(e.sub_account_id, msg({{"type", "liquidation_pending"}, {"sub_account_id", e.sub_account_id},
                                                   {"quote_status", e.detail}}));
        changed.insert(e.sub_account_id);
        break;
    }
  }
  std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<ws::Connection>>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_)
      if (auto c = s->conn.lock()) live.emplace_back(s, c);
  }
  for (auto& [s, conn] : live) {
    std::string sub;
    {
      std::lock_guard lock(s->mu);
      if (!s->greeted) continue;
      sub = s->sub;
      if (changed.count(sub)) s->last_account.clear();
    }
    if (sub.empty()) continue;
    for (const auto& [target, m] : direct)
      if (target == sub) conn->send(m);
    if (changed.count(sub)) send_account_state(conn, sub);
  }
}

}  // namespace kv::engine
