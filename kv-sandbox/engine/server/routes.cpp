#include "routes.hpp"

#include <cmath>

#include "request_body.hpp"
#include "wire.hpp"

namespace kv::engine {

namespace {

using http::Request;
using http::Response;

Response error(unsigned status, Reject kind, const std::string& reason = {}) {
  return Response::json(status, {{"error", Rejection{kind, reason}.wire()}});
}
Response bad_request(const std::string& reason) { return error(400, Reject::BadRequest, reason); }
Response storage_down() { return error(503, Reject::StorageFailure); }

Response to_response(const Answer& a) {
  Response r = Response::json(static_cast<unsigned>(a.status), a.body);
  if (a.replayed) r.headers.set("X-Idempotent-Replay", "true");
  return r;
}

struct Caller {
  std::string user;
  std::string idempotency_key;
};

// Bearer token of the gateway (same secret) -> the user id; or the refusal to send.
std::variant<Caller, Response> authenticate(const Request& req, Engine& engine, const std::string& secret) {
  auto token = req.bearer_token();
  if (!token || token->empty()) return error(401, Reject::Unauthorized, "missing bearer token");
  auto claims = jwt::verify(*token, secret);
  if (!claims) return error(401, Reject::Unauthorized, std::string(jwt::to_string(claims.error())));
  auto role = claims->find("role");
  auto sub = claims->find("sub");
  if (role == claims->end() || !role->is_string() || *role != "authenticated" || sub == claims->end() ||
      !sub->is_string())
    return error(401, Reject::Unauthorized, "not a user session");
  Caller c{(*claims)["sub"].get<std::string>(), {}};
  const std::string_view key = req.header("Idempotency-Key");
  if (!key.empty()) {
    if (key.size() > 200) return bad_request("Idempotency-Key is longer than 200 characters");
    for (char ch : key)
      if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7e)
        return bad_request("Idempotency-Key must be printable ASCII");
    c.idempotency_key = std::string(key);
  }
  if (auto loaded = engine.ensure_user(c.user); !loaded) return storage_down();
  if (!c.idempotency_key.empty()) {
    // A key already answered gets that answer back, whatever the body says now.
    auto stored = engine.store().find_answer(c.user, c.idempotency_key);
    if (!stored) return storage_down();
    if (*stored) {
      auto body = nlohmann::json::parse((*stored)->body, nullptr, false);
      return to_response({(*stored)->status, body.is_discarded() ? nlohmann::json{{"error", "STORAGE_FAILURE"}} : body, true});
    }
  }
  return c;
}

using Authed = std::function<Response(const Request&, const Caller&)>;
http::Handler authed(WorkerPool& workers, Engine& engine, const std::string& secret, Authed fn) {
  return http::on_pool(workers, [&engine, &secret, fn = std::move(fn)](const Request& req) {
    auto who = authenticate(req, engine, secret);
    if (auto* refusal = std::get_if<Response>(&who)) return std::move(*refusal);
    return fn(req, std::get<Caller>(who));
  });
}

// Accounts created elsewhere (sign-up, other services) are picked up on first mention.
template <class F>
bool owns(Engine& engine, const std::string& user, F&& check) {
  if (engine.with_core([&](TradingCore& c) { return check(c); })) return true;
  if (!engine.ensure_user(user, true)) return false;
  return engine.with_core([&](TradingCore& c) { return check(c); });
}

// Money moved into or out of the account by other services (transfers, refills) is
// taken from the database before anything is decided on the balance.
bool refresh_balance(Engine& engine, const std::string& sub) { return engine.refresh_balance(sub); }

std::string param(const Request& req, const char* name) { return std::string(req.param(name).value_or("")); }

Engine::Reply ok_reply() {
  return [](const Change& c, const TradingCore&) {
    nlohmann::json j = {{"ok", true}};
    if (!c.created_id.empty()) j["id"] = c.created_id;
    for (const auto& [id, p] : c.positions) j["position"] = position_json(p);
    for (const auto& [id, o] : c.orders) j["order"] = order_json(o);
    return j;
  };
}

// Position or order of the caller, or nothing (another user's id reads as unknown).
std::string position_sub(TradingCore& c, const std::string& user, const std::string& id) {
  const Position* p = c.position(id);
  return p && c.owned_sub(user, p->sub_account_id) ? p->sub_account_id : std::string();
}
std::string order_sub(TradingCore& c, const std::string& user, const std::string& id) {
  const Order* o = c.order(id);
  return o && c.owned_sub(user, o->sub_account_id) ? o->sub_account_id : std::string();
}

bool owns_master(Engine& engine, const Caller& who, const std::string& id) {
  return owns(engine, who.user, [&](TradingCore& c) { return c.owned_master(who.user, id) != nullptr; });
}

std::optional<double> level(Body& b, const char* name) {
  auto v = b.number(name);
  if (v && *v == 0) return std::nullopt;  // 0 means "no level", as the ticket stores it
  return v;
}

}  // namespace

void add_routes(http::Router& router, Engine& engine, WorkerPool& workers, const std::string& secret) {
  auto route = [&](Authed fn) { return authed(workers, engine, secret, std::move(fn)); };

  // ---- trading ------------------------------------------------------------------------
  router.post("/orders", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    NewOrder o;
    o.sub_account_id = body->text("sub_account_id").value_or("");
    o.instrument_id = body->text("instrument_id").value_or("");
    o.symbol = body->text("symbol", 64).value_or("");
    const auto side = parse_side(body->text("side").value_or(""));
    const auto type = parse_order_type(body->text("order_type").value_or(""));
    o.time_in_force = body->text("time_in_force", 16).value_or("");
    const auto lots = body->number("quantity_lots");
    o.price = body->number("price");
    o.stop_limit_price = body->number("stop_limit_price");
    o.stop_loss = level(*body, "stop_loss");
    o.take_profit = level(*body, "take_profit");
    o.comment = body->text("comment", 255).value_or("");
    if (!body->ok()) return bad_request(body->error());
    if (o.sub_account_id.empty()) return bad_request("sub_account_id is required");
    if (o.instrument_id.empty()) return bad_request("instrument_id is required");
    if (!side) return bad_request("side must be buy or sell");
    if (!type) return bad_request("order_type must be market, limit, stop or stop_limit");
    if (!lots) return bad_request("quantity_lots is required");
    o.side = *side;
    o.type = *type;
    o.lots = *lots;
    const std::string user = who.user;
    if (owns(engine, user, [&](TradingCore& c) { return c.owned_sub(user, o.sub_account_id) != nullptr; }) &&
        !refresh_balance(engine, o.sub_account_id))
      return storage_down();
    return to_response(engine.execute(user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(user, o.sub_account_id)) return Rejection{Reject::SubAccountNotFound, {}};
      return c.place_order(o, now_ms());
    }, ok_reply()));
  }));

  router.post("/positions/{id}/close", route([&](const Request& req, const Caller& who) {
    std::string why;
    if (!Body::parse(req.body, why)) return bad_request(why);
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      if (sub.empty()) return Rejection{Reject::OrderNotFound, {}};
      return c.close_position(sub, id, now_ms());
    }, ok_reply()));
  }));

  router.post("/positions/{id}/reduce", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto lots = body->number("quantity_lots");
    if (!body->ok()) return bad_request(body->error());
    if (!lots) return bad_request("quantity_lots is required");
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      if (sub.empty()) return Rejection{Reject::OrderNotFound, {}};
      return c.reduce_position(sub, id, *lots, now_ms());
    }, ok_reply()));
  }));

  router.post("/positions/{id}/modify", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const bool has_sl = body->present("stop_loss"), has_tp = body->present("take_profit");
    const auto sl = level(*body, "stop_loss");
    const auto tp = level(*body, "take_profit");
    std::optional<TrailingEdit> trailing;
    if (body->present("trailing_type")) {
      const auto type = body->text("trailing_type", 16);
      const auto value = body->number("trailing_value");
      if (!type) {
        trailing = TrailingEdit{TrailingType::None, 0};
      } else if (*type == "pips" || *type == "percent") {
        if (!value) return bad_request("trailing_value is required with trailing_type");
        trailing = TrailingEdit{*type == "pips" ? TrailingType::Pips : TrailingType::Percent, *value};
      } else {
        return bad_request("trailing_type must be pips, percent or null");
      }
    }
    if (!body->ok()) return bad_request(body->error());
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      if (sub.empty()) return Rejection{Reject::OrderNotFound, {}};
      const Position* p = c.position(id);
      // A level left out of the body stays as it is; null removes it.
      return c.modify_position(sub, id, has_sl ? sl : p->stop_loss, has_tp ? tp : p->take_profit, trailing, now_ms());
    }, ok_reply()));
  }));

  auto order_action = [&](auto action) {
    return route([&, action](const Request& req, const Caller& who) {
      std::string why;
      if (!Body::parse(req.body, why)) return bad_request(why);
      const std::string id = param(req, "id");
      return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
        const std::string sub = order_sub(c, who.user, id);
        if (sub.empty()) return Rejection{Reject::OrderNotFound, {}};
        return action(c, sub, id);
      }, ok_reply()));
    });
  };
  router.post("/orders/{id}/cancel", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.cancel_order(sub, id, now_ms());
  }));
  router.post("/orders/{id}/lock", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.lock_order(sub, id, now_ms());
  }));
  router.post("/orders/{id}/unlock", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.unlock_order(sub, id, now_ms());
  }));

  router.post("/orders/{id}/modify", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    OrderEdit e{body->number("price"), body->number("stop_limit_price"), level(*body, "stop_loss"),
                level(*body, "take_profit")};
    if (!body->ok()) return bad_request(body->error());
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = order_sub(c, who.user, id);
      if (sub.empty()) return Rejection{Reject::OrderNotFound, {}};
      return c.modify_order(sub, id, e, now_ms());
    }, ok_reply()));
  }));

  // ---- summary and risk -----------------------------------------------------------------
  router.get("/sub-accounts/{id}/summary", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    std::string master;
    if (!owns(engine, who.user, [&](TradingCore& c) {
          const SubAccount* s = c.owned_sub(who.user, id);
          if (s) master = s->master_id;
          return s != nullptr;
        }))
      return error(404, Reject::SubAccountNotFound);
    if (!engine.refresh_balances(master)) return storage_down();
    return Response::json(200, engine.with_core([&](TradingCore& c) { return summary_json(*c.sub(id), c.metrics(id)); }));
  }));

  router.post("/sub-accounts/{id}/max-drawdown", route([&](const Request& req, const Caller& who) {
    // Refusals of this endpoint are shown to the user as raw text: answer a sentence.
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return Response::text(400, "The request body must be a JSON object.");
    const auto pct = body->number("risk_max_drawdown_pct");
    if (!body->ok() || !pct || *pct < 0 || *pct > 100)
      return Response::text(400, "Max drawdown must be a number from 0 to 100.");
    const std::string id = param(req, "id");
    const Answer a = engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(who.user, id)) return Rejection{Reject::SubAccountNotFound, {}};
      return c.set_max_drawdown(id, *pct);
    }, ok_reply());
    if (a.status == 404) return Response::text(404, "This sub-account was not found.");
    if (a.status >= 300) return Response::text(static_cast<unsigned>(a.status), "The drawdown limit could not be saved.");
    return to_response(a);
  }));

  // ---- price alerts ---------------------------------------------------------------------
  router.post("/price-alerts", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    PriceAlert a;
    a.sub_account_id = body->text("sub_account_id").value_or("");
    a.instrument_id = body->text("instrument_id").value_or("");
    a.direction = body->text("direction", 8).value_or("");
    const auto price = body->number("price");
    if (!body->ok()) return bad_request(body->error());
    if (a.direction != "above" && a.direction != "below") return bad_request("direction must be above or below");
    if (!price || *price <= 0) return bad_request("price must be a positive number");
    PricePath* path = engine.path(a.instrument_id);
    if (!path) return error(404, Reject::UnknownInstrument);
    if (!on_tick(*price, path->instrument().tick_size)) return error(400, Reject::InvalidPrice, "price is off the tick grid");
    if (!owns(engine, who.user, [&](TradingCore& c) { return c.owned_sub(who.user, a.sub_account_id) != nullptr; }))
      return error(404, Reject::SubAccountNotFound);
    a.id = random::uuid_v4();
    a.symbol = path->instrument().symbol;
    a.price = *price;
    if (auto r = engine.store().insert_alert(a); !r) return storage_down();
    engine.alerts().put({a.id, a.sub_account_id, a.instrument_id, a.direction, a.price});
    return Response::json(200, {{"ok", true}, {"id", a.id}});
  }));

  router.patch("/price-alerts/{id}", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto price = body->number("price");
    if (!body->ok()) return bad_request(body->error());
    if (!price || *price <= 0) return bad_request("price must be a positive number");
    const std::string id = param(req, "id");
    auto watched = engine.alerts().get(id);
    if (!watched) return error(404, Reject::NotFound, "alert");
    if (PricePath* p = engine.path(watched->instrument_id); p && !on_tick(*price, p->instrument().tick_size))
      return error(400, Reject::InvalidPrice, "price is off the tick grid");
    auto moved = engine.store().move_alert(id, who.user, *price);
    if (!moved) return storage_down();
    if (!*moved) return error(404, Reject::NotFound, "alert");
    engine.alerts().move(id, *price);
    return Response::json(200, {{"ok", true}});
  }));

  router.del("/price-alerts/{id}", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    auto gone = engine.store().delete_alert(id, who.user);
    if (!gone) return storage_down();
    if (!*gone) return error(404, Reject::NotFound, "alert");
    engine.alerts().remove(id);
    return Response::json(200, {{"ok", true}});
  }));

  // ---- master and sub-accounts ----------------------------------------------------------

  router.get("/master-accounts/{id}/balance", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    if (!owns_master(engine, who, id)) return error(404, Reject::NotFound, "master account");
    auto balance = engine.store().master_balance(id);
    if (!balance) return storage_down();
    return Response::json(200, {{"balance", balance->value_or(0)}});
  }));

  router.get("/master-accounts/{id}/sub-balances", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    if (!owns_master(engine, who, id)) return error(404, Reject::NotFound, "master account");
    auto balances = engine.refresh_balances(id);
    if (!balances) return storage_down();
    return Response::json(200, {{"balances", *balances}});
  }));

  router.post("/master-accounts/{masterId}/sub-accounts", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    NewSubAccount n;
    n.master_id = param(req, "masterId");
    n.account_type = body->text("account_type", 8).value_or("");
    n.currency = body->text("display_currency", 8).value_or("USD");
    const auto leverage = body->number("leverage");
    n.initial_deposit = body->number("initial_deposit");
    if (!body->ok()) return bad_request(body->error());
    if (!leverage || *leverage != std::floor(*leverage)) return bad_request("leverage must be 50, 100, 200 or 500");
    n.leverage = static_cast<int>(*leverage);
    if (!owns_master(engine, who, n.master_id)) return error(404, Reject::NotFound, "master account");
    auto login = engine.store().next_login();
    if (!login) return storage_down();
    n.login_number = *login;
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) {
      return c.create_sub_account(who.user, n, now_ms());
    }, [](const Change& c, const TradingCore&) {
      nlohmann::json j = {{"ok", true}, {"id", c.created_id}};
      if (auto it = c.subs.find(c.created_id); it != c.subs.end())
        j["sub_account"] = {{"id", it->second.id}, {"login_number", it->second.login_number},
                            {"account_type", it->second.account_type}, {"currency", it->second.currency},
                            {"leverage", it->second.leverage}, {"balance", it->second.balance}};
      return j;
    }));
  }));

  router.post("/master-accounts/{masterId}/display-currency", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto currency = body->text("display_currency", 8);
    if (!body->ok()) return bad_request(body->error());
    if (!currency) return bad_request("display_currency is required");
    const std::string id = param(req, "masterId");
    if (!owns_master(engine, who, id)) return error(404, Reject::NotFound, "master account");
    return to_response(engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) {
      return c.set_display_currency(id, *currency);
    }, ok_reply()));
  }));

  router.post("/sub-accounts/{id}/close", route([&](const Request& req, const Caller& who) {
    std::string why;
    if (!Body::parse(req.body, why)) return bad_request(why);
    const std::string id = param(req, "id");
    if (owns(engine, who.user, [&](TradingCore& c) { return c.owned_sub(who.user, id) != nullptr; }) &&
        !refresh_balance(engine, id))
      return storage_down();
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(who.user, id)) return Rejection{Reject::SubAccountNotFound, {}};
      return c.close_sub_account(id, now_ms());
    }, ok_reply()));
  }));

  // ---- market data (no authorisation) ---------------------------------------------------
  router.get("/v1/market/candles", http::on_pool(workers, [&](const Request& req) {
    const std::string symbol(req.query_value("symbol").value_or(""));
    const auto tf = parse_timeframe(req.query_value("tf").value_or(""));
    if (symbol.empty()) return bad_request("symbol is required");
    if (!tf) return bad_request("tf must be one of 1m, 5m, 15m, 1h, 4h, 1d");
    auto whole = [](std::string_view text) -> std::optional<int64_t> {
      if (text.empty() || text.size() > 15) return std::nullopt;
      int64_t v = 0;
      for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
      }
      return v;
    };
    int limit = 300;
    if (auto text = req.query_value("limit")) {
      auto v = whole(*text);
      if (!v) return bad_request("limit must be a whole number");
      limit = static_cast<int>(std::clamp<int64_t>(*v, 1, 1000));
    }
    std::optional<int64_t> before;
    if (auto text = req.query_value("before"); text && !text->empty()) {
      before = whole(*text);
      if (!before) return bad_request("before must be whole seconds");
    }
    PricePath* path = engine.path_by_symbol(symbol);
    if (!path) return error(404, Reject::UnknownInstrument, symbol_key(symbol));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : path->candles(*tf, before, limit, now_ms())) list.push_back(candle_json(b));
    return Response::json(200, {{"candles", std::move(list)}});
  }));

  router.get("/v1/market/quotes", http::sync([&](const Request& req) {
    const std::string all(req.query_value("symbols").value_or(""));
    nlohmann::json list = nlohmann::json::array();
    std::size_t start = 0, count = 0;
    while (start <= all.size() && count < 100) {
      std::size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      const std::string key = symbol_key(std::string_view(all).substr(start, comma - start));
      start = comma + 1;
      if (key.empty()) continue;
      ++count;
      PricePath* p = engine.path_by_symbol(key);
      if (!p) continue;
      auto q = engine.quote(p->instrument().id);
      if (!q || !q->valid()) continue;
      list.push_back({{"symbol", p->instrument().symbol}, {"bid", q->bid}, {"ask", q->ask}, {"last", clean_price(q->mid())},
                      {"timestamp", iso_time(q->ts_ms)}});
    }
    return Response::json(200, {{"quotes", std::move(list)}});
  }));
}

}  // namespace kv::engine
