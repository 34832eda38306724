// Requests per second and per-request latency of an authenticated single-row
// select and of an upsert, through the gateway and straight to PostgreSQL.
//
// The direct runs send exactly the statements the gateway sends (the same
// planner produces them) inside the same per-request transaction under the
// same role and claims, so the ratio is the gateway's own cost: HTTP, token
// check, parsing, planning and JSON. The gateway prepares its reads' statements
// once per connection; "DirectPrepared" does the same on the direct side, the
// strictest floor. A "bare" run: the one statement alone on a connection
// already switched to the user's role.
//
// Needs a running sandbox: KV_SANDBOX_JSON (its sandbox.json) and KV_PG_PORT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "auth/jwt.hpp"
#include "kv/jwt.hpp"
#include "db/impersonation.hpp"
#include "rest/statement.hpp"
#include "rest/rest_service.hpp"
#include "util/db.hpp"

#include <libpq-fe.h>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
namespace gw = kv::gateway;

namespace {

struct Env {
  std::string host = "127.0.0.1";
  std::string port;
  std::string anon_key;
  std::string token;
  std::string user_id;
  json claims;
  std::string pg_conninfo;
  std::shared_ptr<const gw::rest::Schema> schema;
};

Env* g_env = nullptr;

json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

class HttpClient {
 public:
  HttpClient() : stream_(ioc_) {
    tcp::resolver resolver(ioc_);
    stream_.connect(resolver.resolve(g_env->host, g_env->port));
  }
  ~HttpClient() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  }
  int request(http::verb verb, const std::string& target, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers, std::string* out = nullptr) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, g_env->host);
    req.set("apikey", g_env->anon_key);
    req.set(http::field::authorization, "Bearer " + g_env->token);
    for (const auto& [k, v] : headers) req.set(k, v);
    if (!body.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
    }
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    http::read(stream_, buffer_, res);
    if (out) *out = res.body();
    return static_cast<int>(res.result_int());
  }

 private:
  boost::asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

gw::rest::Statement select_statement() {
  gw::rest::Query q;
  q.select = gw::rest::parse_select("id,account_number,balance,currency").value();
  q.filters.push_back(gw::rest::parse_filter("user_id", "eq." + g_env->user_id).value());
  return gw::rest::table_sql(*g_env->schema,
                             gw::rest::plan_table(*g_env->schema, "master_accounts", gw::rest::Action::Read, q, {}, nullptr).value());
}

gw::rest::Statement upsert_statement(bool flag) {
  gw::rest::Query q;
  q.on_conflict = {"user_id"};
  gw::rest::Preferences p;
  p.resolution = gw::rest::Resolution::MergeDuplicates;
  json body = {{"user_id", g_env->user_id}, {"one_click_trading", flag}};
  return gw::rest::table_sql(*g_env->schema,
                             gw::rest::plan_table(*g_env->schema, "user_ui_preferences", gw::rest::Action::Insert, q, p, &body).value());
}

// Per-request latencies of every thread of a run, pooled: the percentiles
// are those of all requests, not an average of each thread's percentile
// (which hides one thread's slow tail behind the others').
class PooledLatencies {
 public:
  // Thread 0 before the timed loop: the start barrier of the loop orders
  // this before any thread's add().
  void reset(const benchmark::State& state) {
    if (state.thread_index() != 0) return;
    std::lock_guard lock(mu_);
    all_.clear();
    arrived_ = 0;
  }
  // Each thread after its loop; returns when every thread has added.
  std::pair<double, double> add_and_wait(const std::vector<double>& mine, int threads) {
    std::unique_lock lock(mu_);
    all_.insert(all_.end(), mine.begin(), mine.end());
    if (++arrived_ == threads) {
      std::sort(all_.begin(), all_.end());
      done_.notify_all();
    }
    done_.wait(lock, [&] { return arrived_ == threads; });
    if (all_.empty()) return {0, 0};
    return {all_[all_.size() / 2], all_[std::min(all_.size() - 1, all_.size() * 99 / 100)]};
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<double> all_;
  int arrived_ = 0;
};

PooledLatencies g_latencies;

template <class F>
void timed(benchmark::State& state, F&& once) {
  g_latencies.reset(state);
  std::vector<double> us;
  bool failed = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!once()) {
      state.SkipWithError("request failed");
      failed = true;
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // Every thread must arrive, failed or not, or the others would wait forever.
  auto [p50, p99] = g_latencies.add_and_wait(us, state.threads());
  if (failed) return;
  // The same pooled figure on every thread: their average is that figure.
  state.counters["p50_us"] = benchmark::Counter(p50, benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(p99, benchmark::Counter::kAvgThreads);
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Gateway_SelectOne(benchmark::State& state) {
  HttpClient c;
  const std::string target = "/rest/v1/master_accounts?select=id,account_number,balance,currency&user_id=eq." + g_env->user_id;
  timed(state, [&] { return c.request(http::verb::get, target, "", {{"Accept", "application/vnd.pgrst.object+json"}}) == 200; });
}

void BM_Gateway_Upsert(benchmark::State& state) {
  HttpClient c;
  bool flag = false;
  timed(state, [&] {
    flag = !flag;
    json body = {{"user_id", g_env->user_id}, {"one_click_trading", flag}};
    return c.request(http::verb::post, "/rest/v1/user_ui_preferences?on_conflict=user_id", body.dump(),
                     {{"Prefer", "resolution=merge-duplicates"}}) == 201;
  });
}

// The gateway's exchange with PostgreSQL: BEGIN, role and claims and the
// statement in one pipelined round trip (a read commits in it too), then
// COMMIT for a write.
bool direct(kv::pg::Connection& c, const gw::rest::Statement& st, bool read) {
  gw::Identity who{"authenticated", g_env->claims, g_env->token};
  std::vector<kv::pg::Statement> batch{
      {"BEGIN", {}}, gw::db::impersonation(who, read ? "GET" : "POST", "/rest/v1/bench"), {st.sql, st.params}};
  if (read) batch.push_back({"COMMIT", {}});
  for (auto& r : c.pipeline(batch))
    if (!r) return false;
  return read || static_cast<bool>(c.exec("COMMIT"));
}

std::unique_ptr<kv::pg::Connection> connect() {
  return std::make_unique<kv::pg::Connection>(std::move(kv::pg::Connection::connect(g_env->pg_conninfo).value()));
}

void BM_Direct_SelectOne(benchmark::State& state) {
  auto c = connect();
  auto st = select_statement();
  timed(state, [&] { return direct(*c, st, true); });
}

void BM_Direct_Upsert(benchmark::State& state) {
  auto c = connect();
  auto on = upsert_statement(true), off = upsert_statement(false);
  bool flag = false;
  timed(state, [&] {
    flag = !flag;
    return direct(*c, flag ? on : off, false);
  });
}

// The same batch with its statements prepared once on the connection: what a
// client that prepares (as PostgREST does) would save in PostgreSQL's parsing
// and planning. Not what the gateway sends; shown for the split.
bool direct_prepared(kv::pg::Connection& c, const std::vector<kv::pg::Statement>& batch) {
  PGconn* pc = c.native();
  if (!PQenterPipelineMode(pc)) return false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    std::vector<const char*> values;
    for (const auto& p : batch[i].params) values.push_back(p ? p->c_str() : nullptr);
    const std::string name = "bench_" + std::to_string(i);
    if (!PQsendQueryPrepared(pc, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
      return false;
  }
  if (!PQpipelineSync(pc)) return false;
  bool ok = true;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PGresult* r = PQgetResult(pc);
    if (!r || (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)) ok = false;
    // The select found the caller's one row (row-level security let it through).
    if (r && i == 2 && (PQntuples(r) != 1 || std::string(PQgetvalue(r, 0, 0)) != "1")) ok = false;
    if (r) PQclear(r);
    while (PGresult* extra = PQgetResult(pc)) PQclear(extra);
  }
  PGresult* sync = PQgetResult(pc);
  if (sync) PQclear(sync);
  return PQexitPipelineMode(pc) && ok;
}

void BM_DirectPrepared_SelectOne(benchmark::State& state) {
  auto c = connect();
  auto st = select_statement();
  gw::Identity who{"authenticated", g_env->claims, g_env->token};
  std::vector<kv::pg::Statement> batch{
      {"BEGIN", {}}, gw::db::impersonation(who, "GET", "/rest/v1/bench"), {st.sql, st.params}, {"COMMIT", {}}};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PGresult* r = PQprepare(c->native(), ("bench_" + std::to_string(i)).c_str(), batch[i].sql.c_str(), 0, nullptr);
    const bool prepared = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (r) PQclear(r);
    if (!prepared) {
      state.SkipWithError("prepare failed");
      return;
    }
  }
  timed(state, [&] { return direct_prepared(*c, batch); });
}

void BM_DirectBare_SelectOne(benchmark::State& state) {
  auto c = connect();
  gw::Identity who{"authenticated", g_env->claims, g_env->token};
  (void)c->exec("BEGIN");
  (void)gw::db::impersonate(*c, who, "GET", "/rest/v1/bench");
  auto st = select_statement();
  timed(state, [&] { return static_cast<bool>(c->exec_params(st.sql, st.params)); });
  (void)c->exec("ROLLBACK");
}

}  // namespace

BENCHMARK(BM_Gateway_SelectOne)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_Direct_SelectOne)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_DirectPrepared_SelectOne)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_DirectBare_SelectOne)->UseRealTime()->Threads(1);
BENCHMARK(BM_Gateway_Upsert)->UseRealTime()->Threads(1);
BENCHMARK(BM_Direct_Upsert)->UseRealTime()->Threads(1);

int main(int argc, char** argv) {
  const char* json_path = std::getenv("KV_SANDBOX_JSON");
  const char* pg_port = std::getenv("KV_PG_PORT");
  if (!json_path || !pg_port) {
    std::cerr << "kv_gateway_bench: set KV_SANDBOX_JSON and KV_PG_PORT (bench/gateway.sh does)\n";
    return 2;
  }
  json sandbox = read_json(json_path);
  json secrets = read_json(std::filesystem::path(json_path).parent_path() / "secrets.json");
  Env env;
  std::string backend = sandbox.at("backendUrl").get<std::string>();
  env.port = backend.substr(backend.rfind(':') + 1);
  env.anon_key = sandbox.at("backendKey").get<std::string>();
  env.pg_conninfo = gw::gateway_conninfo("127.0.0.1", std::stoi(pg_port), "korvane", "authenticator",
                                     secrets.at("pg_password").get<std::string>());
  g_env = &env;
  {
    HttpClient c;
    std::string out;
    json creds = {{"email", sandbox.at("demoEmail")}, {"password", sandbox.at("demoPassword")}};
    // Sign in with the anon key as bearer, as the client does before a session exists.
    env.token = env.anon_key;
    if (c.request(http::verb::post, "/auth/v1/token?grant_type=password", creds.dump(), {}, &out) != 200) {
      std::cerr << "kv_gateway_bench: demo sign-in failed\n";
      return 1;
    }
    json session = json::parse(out);
    env.token = session.at("access_token").get<std::string>();
    env.user_id = session.at("user").at("id").get<std::string>();
    std::string payload = env.token.substr(env.token.find('.') + 1);
    payload = payload.substr(0, payload.find('.'));
    std::string decoded = kv::jwt::base64url_decode(payload).value_or("{}");
    env.claims = json::parse(decoded);
  }
  {
    auto c = connect();
    auto rows = c->exec_params(gw::rest::kCatalogQuery, {std::string("public")});
    env.schema = std::make_shared<const gw::rest::Schema>(gw::rest::schema_from_catalog("public", json::parse(rows->text(0, 0))));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
