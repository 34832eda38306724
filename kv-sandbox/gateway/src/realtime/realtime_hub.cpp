/*
 * Serves the Realtime websocket and turns database change notifications into postgres_changes
 * messages. accept() checks the protocol version and the key, then gives each socket a Session
 * that forwards open, text and close events to the hub. Clients, their channels and their bindings
 * live in clients_ under mu_. join() checks bindings against the schema cache, on_change() groups
 * matching bindings by who would read the row, and deliver() re-reads that row on a worker as the
 * subscriber's role.
 */
#include "realtime/realtime_hub.hpp"

#include "kv/jwt.hpp"

#include "rest/statement.hpp"
#include "db/impersonation.hpp"

namespace kv::gateway::realtime {
namespace {

using nlohmann::json;

// The terminal opens one channel with two bindings per socket, and a user has
// a socket per open terminal window; these bounds leave ample room for that
// while one client cannot make the gateway hold (and re-read for) thousands.
constexpr std::size_t kMaxChannels = 10;          // per socket
// A join that asks for more postgres_changes bindings than this is refused.
constexpr std::size_t kMaxBindings = 10;          // per channel
// Only the other sockets are counted, and a socket counts once no matter how many of its channels
// belong to the user.
constexpr std::size_t kMaxSocketsPerUser = 10;    // sockets with a channel joined as that user

// Each session holds a shared_ptr to the hub, so the hub lives at least as long as any socket it
// accepted.
class Session : public kv::ws::Handler {
 public:
  Session(std::shared_ptr<RealtimeHub> hub, Vsn vsn, auth::Identity who)
      : hub_(std::move(hub)), vsn_(vsn), who_(std::move(who)) {}
  void on_open(const std::shared_ptr<kv::ws::Connection>& c) override {
    // The connection id is the key into clients_ for every later event of this session.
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

// A token without a numeric exp never counts as expired. A token whose exp equals the current
// second already does.
bool token_expired(const auth::Identity& who) {
  return who.claims.contains("exp") && who.claims["exp"].is_number() &&
         who.claims["exp"].get<double>() <= static_cast<double>(kv::jwt::now_seconds());
}

}  // namespace

kv::ws::Accept RealtimeHub::accept(const kv::http::Request& req) {
  std::string vsn_text;
  for (const auto& [k, v] : req.query)
    if (k == "vsn") vsn_text = v;
  auto vsn = parse_vsn(vsn_text);
  // Any vsn other than empty, 1.0.0 or 2.0.0 is refused before the key is looked at.
  if (!vsn) return refuse(400, "Unsupported protocol version");
  // Browsers cannot set headers on a socket: the key travels as ?apikey=.
  kv::http::Request r = req;
  // The header is dropped on a copy, so the caller's request keeps its headers.
  r.headers.erase("authorization");
  auto who = auth::identify(r, secret_, true);
  if (!who) return refuse(401, who.error().message);
  // shared_from_this() requires the hub to be owned by a shared_ptr, which main provides through
  // make_shared.
  return std::shared_ptr<kv::ws::Handler>(std::make_shared<Session>(shared_from_this(), *vsn, *who));
}

void RealtimeHub::opened(std::uint64_t id, const std::shared_ptr<kv::ws::Connection>& conn, Vsn vsn,
                         auth::Identity socket_identity) {
  std::lock_guard lock(mu_);
  // A new client starts with no channels. Its socket identity is what join() uses when a join
  // carries no token.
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

// The connection and version are copied under the lock, then the frame is encoded and sent outside
// it, so a slow send never holds mu_. If the client is gone or its connection has expired, the
// frame is dropped.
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
  // Decoding runs outside the lock, so the client may have gone by the time a malformed frame is
  // answered; hence the second lookup.
  auto f = decode(text, vsn);
  if (!f) {
    std::shared_ptr<kv::ws::Connection> conn;
    {
      std::lock_guard lock(mu_);
      if (auto it = clients_.find(id); it != clients_.end()) conn = it->second.conn.lock();
    }
    // 1003 is the WebSocket close code for data the endpoint cannot accept.
    if (conn) conn->close(1003, "malformed message");
    return;
  }
  if (f->topic == "phoenix" && f->event == "heartbeat") return send(id, reply(*f, true, json::object()));
  if (f->event == "phx_join") return join(id, *f);
  if (f->event == "phx_leave") {
    {
      std::lock_guard lock(mu_);
      // Leaving a topic that was never joined still gets an ok reply and a phx_close.
      if (auto it = clients_.find(id); it != clients_.end()) it->second.channels.erase(f->topic);
    }
    send(id, reply(*f, true, json::object()));
    return send(id, Frame{f->join_ref, f->ref, f->topic, "phx_close", json::object()});
  }
  // A refreshed token replaces the identity of the channel named by the topic. An invalid token
  // removes that channel and tells the client through a system error and a phx_close. For a topic
  // this socket has not joined, the token is ignored.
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
  // rfind from position 0 is a prefix test, so only topics that start with "realtime:" can be
  // joined.
  if (f.topic.rfind("realtime:", 0) != 0) return fail("unmatched topic");
  const json& payload = f.payload;
  if (!payload.is_object()) return fail("malformed join payload");
  auth::Identity who;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    who = it->second.socket_identity;
    // Rejoining a topic the socket already holds is allowed even at the limit, because it replaces
    // that channel rather than adding one.
    if (it->second.channels.size() >= kMaxChannels && !it->second.channels.count(f.topic))
      return fail("Too many channels");
  }
  // A token in the join payload overrides the socket identity for this channel only. A token that
  // is not a string is ignored.
  if (payload.contains("access_token") && payload["access_token"].is_string()) {
    auto user = auth::identify_token(payload["access_token"].get<std::string>(), secret_);
    if (!user) return fail(user.error().message);
    who = *user;
  }
  // Joins with an empty user id skip the per-user socket bound.
  if (const std::string user = who.user_id(); !user.empty()) {
    std::lock_guard lock(mu_);
    std::size_t sockets = 0;
    for (const auto& [cid, client] : clients_) {
      if (cid == id) continue;
      for (const auto& [topic, ch] : client.channels)
        if (ch.who.user_id() == user) {
          ++sockets;
          break;
        }
    }
    if (sockets >= kMaxSocketsPerUser) return fail("Too many connections for this user");
  }
  // A missing config or postgres_changes gives a join with no bindings. It succeeds, but its
  // channel never matches a change and gets no "Subscribed" message.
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
    // The filter is kept exactly as sent, so it can be echoed in the reply and used in on_change's
    // grouping key.
    b.filter_text = c.contains("filter") ? c["filter"] : json();
    if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
      return fail("invalid event " + b.event);
    if (b.schema != schema->name) return fail("schema " + b.schema + " is not available");
    const rest::Relation* rel = schema->relation(b.table);
    if (!rel) return fail("Unable to subscribe to changes with given parameters: unknown table " + b.table);
    // An empty or non-string filter means no filter. For example, "id=eq.5" is split at its first
    // '=' into column "id" and "eq.5", and the column must exist in the table.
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
      // Binding ids come from one counter for the whole hub, so they are unique across sockets.
      // Change messages carry this id.
      b.id = ++next_binding_;
    }
    answer.push_back({{"id", b.id}, {"event", b.event}, {"schema", b.schema}, {"table", b.table}, {"filter", b.filter_text}});
    channel.bindings.push_back(std::move(b));
  }
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    // The channel is stored only after every binding has passed. A failed join leaves any earlier
    // channel on the topic untouched, while a successful one replaces it.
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
  // Parsing with exceptions off yields a discarded value instead of throwing. Anything other than
  // an object with both table and id is ignored.
  if (change.is_discarded() || !change.is_object() || !change.contains("table") || !change.contains("id")) return;
  std::string table = change.value("table", ""), type = change.value("type", "");
  // Subscribers that would read the same row the same way (same role, user
  // and filter) share one read: a change costs one query per group, not one
  // per binding.
  std::map<std::string, Group> groups;
  {
    std::lock_guard lock(mu_);
    for (const auto& [cid, client] : clients_)
      for (const auto& [topic, ch] : client.channels)
        for (const auto& b : ch.bindings) {
          if (b.table != table || (b.event != "*" && b.event != type)) continue;
          // The filter is compared by its JSON dump, so "id=eq.5" and an absent filter (null) fall
          // into different groups. The first binding seen sets the group's identity and filter,
          // and later bindings only add targets.
          const std::string key = ch.who.role + '\n' + ch.who.user_id() + '\n' + b.table + '\n' + b.filter_text.dump();
          auto& g = groups[key];
          if (g.targets.empty()) {
            g.who = ch.who;
            g.binding = b;
          }
          g.targets.push_back({cid, topic, ch.join_ref, b.id, b.schema});
        }
  }
  for (auto& [key, group] : groups) {
    auto self = shared_from_this();
    // Each group is read on a worker, outside mu_. The hub is captured by shared_ptr, so it
    // outlives the task.
    workers_.post([self, group = std::move(group), change] { self->deliver(group, change); });
  }
}

void RealtimeHub::deliver(const Group& group, const json& change) {
  const auth::Identity& who = group.who;
  const Binding& binding = group.binding;
  // The expiry check happens at delivery time. A subscriber whose token has since expired gets
  // nothing until it sends a new access_token.
  if (token_expired(who)) return;
  auto schema = schema_.get();
  const rest::Relation* rel = schema->relation(binding.table);
  // Rows are found by their id column, so a table without one gets no deliveries.
  if (!rel || !rel->find("id")) return;
  rest::Query query;
  rest::Filter by_id;
  by_id.cond.column = "id";
  by_id.cond.op = rest::Op::Eq;
  // A string id is used as is, and any other JSON id is dumped, so 42 becomes "42".
  by_id.cond.value = change["id"].is_string() ? change["id"].get<std::string>() : change["id"].dump();
  query.filters.push_back(by_id);
  if (binding.filter) query.filters.push_back(*binding.filter);
  auto plan = rest::plan_table(*schema, binding.table, rest::Action::Read, query, {}, nullptr);
  if (!plan) return;
  auto st = rest::table_sql(*schema, *plan);
  // The connection goes back to the pool before the sends.
  auto read = [&]() -> std::optional<std::string> {
    auto lease = api_.acquire();
    if (!lease) return std::nullopt;
    auto rows = pg::transaction(**lease, [&](pg::Connection& c) -> kv::Expected<pg::Result, pg::Error> {
      // Impersonation runs in the same transaction as the read, so the role and claims apply to
      // exactly this statement.
      if (auto imp = db::impersonate(c, who, "REALTIME", "/realtime/v1"); !imp) return kv::unexpected(imp.error());
      return c.exec_params(st.sql, st.params);
    });
    // A failed read, an empty result, or a first cell of "0" all mean nothing is sent to this
    // group.
    if (!rows || rows->empty() || cell(*rows, 0, 0) == "0") return std::nullopt;
    return cell(*rows, 0, 1);
  }();
  if (!read) return;
  json records = json::parse(*read, nullptr, false);
  if (!records.is_array() || records.empty()) return;
  json columns = json::array();
  for (const auto& col : rel->columns) columns.push_back({{"name", col.name}, {"type", col.udt}});
  std::string type = change.value("type", "");
  for (const auto& t : group.targets) {
    json data = {{"schema", t.schema},       {"table", binding.table},
                 {"commit_timestamp", change.value("commit_timestamp", "")},
                 {"type", type},             {"columns", columns},
                 {"record", records[0]},     {"errors", nullptr}};
    // For an UPDATE, only the old row's id is known here, so old_record carries just that.
    if (type == "UPDATE") data["old_record"] = {{"id", change["id"]}};
    // Every target gets the same record, tagged with its own topic, join_ref and binding id.
    send(t.client, Frame{t.join_ref, nullptr, t.topic, "postgres_changes", {{"ids", {t.binding_id}}, {"data", data}}});
  }
}

}  // namespace kv::gateway::realtime
