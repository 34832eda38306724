#include "realtime/realtime_hub.hpp"

#include "kv/jwt.hpp"

#include "rest/plan.hpp"
#include "rest/rest_service.hpp"

namespace kv::gateway::realtime {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxChannels = 100;
constexpr std::size_t kMaxBindings = 20;

class Session : public kv::ws::Handler {
 public:
  Session(std::shared_ptr<RealtimeHub> hub, Vsn vsn, auth::Identity who)
      : hub_(std::move(hub)), vsn_(vsn), who_(std::move(who)) {}
  void on_open(const std::shared_ptr<kv::ws::Connection>& c) override {
    id_ = c->id();
    hub_->opened(id_, c, vsn_, who_);
  }
  void on_text(const std::shared_ptr<kv::ws::Connection>&, std::string&& text) override { hub_->frame(id_, text); }
  void on_close(const kv::ws::CloseInfo&) override { hub_->closed(id_); }

 private:
  std::shared_ptr<RealtimeHub> hub_;
  Vsn vsn_;
  auth::Identity who_;
  std::uint64_t id_ = 0;
};

kv::http::Response refuse(unsigned status, const std::string& message) {
  return kv::http::Response::json(status, {{"message", message}});
}

bool token_expired(const auth::Identity& who) {
  return who.claims.contains("exp") && who.claims["exp"].is_number() &&
         who.claims["exp"].get<double>() <= static_cast<double>(kv::jwt::now_seconds());
}

}  // namespace

kv::ws::Accept RealtimeHub::accept(const kv::http::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.query = req.query_string;
  for (const auto& f : req.headers) {
    std::string name = f.name;
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers.emplace(name, f.value);
  }
  std::string vsn_text;
  for (const auto& [k, v] : rest::parse_query_string(req.query_string))
    if (k == "vsn") vsn_text = v;
  auto vsn = parse_vsn(vsn_text);
  if (!vsn) return refuse(400, "Unsupported protocol version");
  // Browsers cannot set headers on a socket: the key travels as ?apikey=.
  r.headers.erase("authorization");
  auto who = auth::identify(r, secret_, true);
  if (!who) return refuse(401, who.error().message);
  return std::shared_ptr<kv::ws::Handler>(std::make_shared<Session>(shared_from_this(), *vsn, *who));
}

void RealtimeHub::opened(std::uint64_t id, const std::shared_ptr<kv::ws::Connection>& conn, Vsn vsn,
                         auth::Identity socket_identity) {
  std::lock_guard lock(mu_);
  clients_[id] = Client{conn, vsn, std::move(socket_identity), {}};
}

void RealtimeHub::closed(std::uint64_t id) {
  std::lock_guard lock(mu_);
  clients_.erase(id);
}

std::size_t RealtimeHub::channel_count() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [id, c] : clients_) n += c.channels.size();
  return n;
}

void RealtimeHub::send(std::uint64_t id, const Frame& f) {
  std::shared_ptr<kv::ws::Connection> conn;
  Vsn vsn;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    conn = it->second.conn.lock();
    vsn = it->second.vsn;
  }
  if (conn) conn->send_text(encode(f, vsn));
}

void RealtimeHub::frame(std::uint64_t id, const std::string& text) {
  Vsn vsn;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    vsn = it->second.vsn;
  }
  auto f = decode(text, vsn);
  if (!f) {
    std::shared_ptr<kv::ws::Connection> conn;
    {
      std::lock_guard lock(mu_);
      if (auto it = clients_.find(id); it != clients_.end()) conn = it->second.conn.lock();
    }
    if (conn) conn->close(1003, "malformed message");
    return;
  }
  if (f->topic == "phoenix" && f->event == "heartbeat") return send(id, reply(*f, true, json::object()));
  if (f->event == "phx_join") return join(id, *f);
  if (f->event == "phx_leave") {
    {
      std::lock_guard lock(mu_);
      if (auto it = clients_.find(id); it != clients_.end()) it->second.channels.erase(f->topic);
    }
    send(id, reply(*f, true, json::object()));
    return send(id, Frame{f->join_ref, f->ref, f->topic, "phx_close", json::object()});
  }
  if (f->event == "access_token") {
    std::string token = f->payload.is_object() ? f->payload.value("access_token", "") : "";
    auto who = auth::identify_token(token, secret_);
    bool known;
    {
      std::lock_guard lock(mu_);
      auto it = clients_.find(id);
      if (it == clients_.end()) return;
      auto ch = it->second.channels.find(f->topic);
      known = ch != it->second.channels.end();
      if (known && who) ch->second.who = *who;
      if (known && !who) it->second.channels.erase(ch);
    }
    if (known && !who) {
      send(id, Frame{f->join_ref, nullptr, f->topic, "system",
                     {{"status", "error"}, {"message", who.error().message}, {"extension", "system"},
                      {"channel", f->topic.substr(f->topic.find(':') + 1)}}});
      send(id, Frame{f->join_ref, nullptr, f->topic, "phx_close", json::object()});
    }
    return;
  }
  // Broadcast and presence are not offered; acknowledge so the client does not wait.
  if (f->ref.is_string()) send(id, reply(*f, true, json::object()));
}

void RealtimeHub::join(std::uint64_t id, const Frame& f) {
  auto fail = [&](const std::string& reason) { send(id, reply(f, false, {{"reason", reason}})); };
  if (f.topic.rfind("realtime:", 0) != 0) return fail("unmatched topic");
  const json& payload = f.payload;
  if (!payload.is_object()) return fail("malformed join payload");
  auth::Identity who;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    who = it->second.socket_identity;
    if (it->second.channels.size() >= kMaxChannels && !it->second.channels.count(f.topic))
      return fail("Too many channels");
  }
  if (payload.contains("access_token") && payload["access_token"].is_string()) {
    auto user = auth::identify_token(payload["access_token"].get<std::string>(), secret_);
    if (!user) return fail(user.error().message);
    who = *user;
  }
  json config = payload.value("config", json::object());
  json changes = config.is_object() ? config.value("postgres_changes", json::array()) : json::array();
  if (!changes.is_array() || changes.size() > kMaxBindings) return fail("malformed postgres_changes");
  auto schema = schema_.get();
  Channel channel{f.topic, f.join_ref, who, {}};
  json answer = json::array();
  for (const auto& c : changes) {
    if (!c.is_object()) return fail("malformed postgres_changes");
    Binding b;
    b.event = c.value("event", "*");
    b.schema = c.value("schema", "public");
    b.table = c.value("table", "");
    b.filter_text = c.contains("filter") ? c["filter"] : json();
    if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
      return fail("invalid event " + b.event);
    if (b.schema != schema->name) return fail("schema " + b.schema + " is not available");
    const rest::Relation* rel = schema->relation(b.table);
    if (!rel) return fail("Unable to subscribe to changes with given parameters: unknown table " + b.table);
    if (b.filter_text.is_string() && !b.filter_text.get<std::string>().empty()) {
      std::string text = b.filter_text.get<std::string>();
      auto eq = text.find('=');
      if (eq == std::string::npos || text.find('\0') != std::string::npos) return fail("invalid filter");
      auto parsed = rest::parse_filter(text.substr(0, eq), text.substr(eq + 1));
      if (!parsed || !rel->find(parsed->cond.column)) return fail("invalid filter " + text);
      b.filter = *parsed;
    }
    {
      std::lock_guard lock(mu_);
      b.id = ++next_binding_;
    }
    answer.push_back({{"id", b.id}, {"event", b.event}, {"schema", b.schema}, {"table", b.table}, {"filter", b.filter_text}});
    channel.bindings.push_back(std::move(b));
  }
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    it->second.channels[f.topic] = channel;
  }
  send(id, reply(f, true, {{"postgres_changes", answer}}));
  if (!answer.empty())
    send(id, Frame{f.join_ref, nullptr, f.topic, "system",
                   {{"message", "Subscribed to PostgreSQL"}, {"status", "ok"}, {"extension", "postgres_changes"},
                    {"channel", f.topic.substr(9)}}});
}

void RealtimeHub::on_change(const std::string& payload) {
  auto change = json::parse(payload, nullptr, false);
  if (change.is_discarded() || !change.is_object() || !change.contains("table") || !change.contains("id")) return;
  std::string table = change.value("table", ""), type = change.value("type", "");
  struct Target {
    std::uint64_t client;
    std::string topic;
    json join_ref;
    auth::Identity who;
    Binding binding;
  };
  std::vector<Target> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [cid, client] : clients_)
      for (const auto& [topic, ch] : client.channels)
        for (const auto& b : ch.bindings)
          if (b.table == table && (b.event == "*" || b.event == type)) targets.push_back({cid, topic, ch.join_ref, ch.who, b});
  }
  for (auto& t : targets) {
    auto self = shared_from_this();
    workers_.post([self, t, change] { self->deliver(t.client, t.topic, t.join_ref, t.who, t.binding, change); });
  }
}

void RealtimeHub::deliver(std::uint64_t client, const std::string& topic, const json& join_ref, const auth::Identity& who,
                          const Binding& binding, const json& change) {
  if (token_expired(who)) return;
  auto schema = schema_.get();
  const rest::Relation* rel = schema->relation(binding.table);
  if (!rel || !rel->find("id")) return;
  rest::Query query;
  rest::Filter by_id;
  by_id.cond.column = "id";
  by_id.cond.op = rest::Op::Eq;
  by_id.cond.value = change["id"].is_string() ? change["id"].get<std::string>() : change["id"].dump();
  query.filters.push_back(by_id);
  if (binding.filter) query.filters.push_back(*binding.filter);
  auto plan = rest::plan_table(*schema, binding.table, rest::Action::Read, query, {}, nullptr);
  if (!plan) return;
  auto st = rest::table_sql(*schema, *plan);
  auto lease = api_.acquire();
  if (!lease) return;
  pg::Connection& c = **lease;
  if (!c.exec("BEGIN")) return;
  if (!rest::impersonate(c, who, "REALTIME", "/realtime/v1")) return;
  auto rows = c.exec_params(st.sql, st.params);
  (void)c.exec("COMMIT");
  if (!rows || rows->empty() || cell(*rows, 0, 0) == "0") return;
  json records = json::parse(cell(*rows, 0, 1), nullptr, false);
  if (!records.is_array() || records.empty()) return;
  json columns = json::array();
  for (const auto& col : rel->columns) columns.push_back({{"name", col.name}, {"type", col.udt}});
  std::string type = change.value("type", "");
  json data = {{"schema", binding.schema},       {"table", binding.table},
               {"commit_timestamp", change.value("commit_timestamp", "")},
               {"type", type},                  {"columns", columns},
               {"record", records[0]},          {"errors", nullptr}};
  if (type == "UPDATE") data["old_record"] = {{"id", change["id"]}};
  send(client, Frame{join_ref, nullptr, topic, "postgres_changes", {{"ids", {binding.id}}, {"data", data}}});
}

}  // namespace kv::gateway::realtime
