#pragma once
// /realtime/v1/websocket: Phoenix channels with postgres_changes. Row changes
// arrive as NOTIFY kv_realtime (table, operation, id); each subscriber's copy
// is re-read under that subscriber's own role and claims, with the filter it
// asked for, so row-level security decides who receives what.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/identity.hpp"
#include "kv/http/message.hpp"
#include "kv/worker_pool.hpp"
#include "kv/ws/connection.hpp"
#include "realtime/phoenix.hpp"
#include "rest/query.hpp"
#include "rest/schema_cache.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::realtime {

class RealtimeHub : public std::enable_shared_from_this<RealtimeHub> {
 public:
  RealtimeHub(pg::Pool& api, rest::SchemaCache& schema, std::string jwt_secret, kv::WorkerPool& workers)
      : api_(api), schema_(schema), secret_(std::move(jwt_secret)), workers_(workers) {}

  // Answers the upgrade request: a session, or 401/400.
  kv::ws::Accept accept(const kv::http::Request& req);
  // One NOTIFY payload from channel kv_realtime.
  void on_change(const std::string& payload);

  // Session callbacks (public for the session object).
  void opened(std::uint64_t id, const std::shared_ptr<kv::ws::Connection>& conn, Vsn vsn, auth::Identity socket_identity);
  void frame(std::uint64_t id, const std::string& text);
  void closed(std::uint64_t id);

  std::size_t channel_count() const;

 private:
  struct Binding {
    long long id = 0;
    std::string event;  // INSERT, UPDATE, DELETE or *
    std::string schema;
    std::string table;
    nlohmann::json filter_text;  // as sent (string or null)
    std::optional<rest::Filter> filter;
  };
  struct Channel {
    std::string topic;
    nlohmann::json join_ref;
    auth::Identity who;
    std::vector<Binding> bindings;
  };
  struct Client {
    std::weak_ptr<kv::ws::Connection> conn;
    Vsn vsn = Vsn::V1;
    auth::Identity socket_identity;
    std::map<std::string, Channel> channels;
  };

  void send(std::uint64_t id, const Frame& f);
  void join(std::uint64_t id, const Frame& f);
  // Subscribers who read a change the same way: one database read for all.
  struct Group {
    struct Target {
      std::uint64_t client;
      std::string topic;
      nlohmann::json join_ref;
      long long binding_id;
      std::string schema;
    };
    auth::Identity who;
    Binding binding;  // table and filter shared by the group
    std::vector<Target> targets;
  };
  void deliver(const Group& group, const nlohmann::json& change);

  pg::Pool& api_;
  rest::SchemaCache& schema_;
  std::string secret_;
  kv::WorkerPool& workers_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, Client> clients_;
  long long next_binding_ = 1000;
};

}  // namespace kv::gateway::realtime
