// Hot paths of kv_common: routing, query parsing, token checks, one HTTP
// round trip on a kept-alive connection, and WebSocket fan-out.
//   build/.../kv-sandbox/common/bench/kv_common_bench
#include <benchmark/benchmark.h>

#include "../tests/test_server.hpp"
#include "kv/http/query.hpp"
#include "kv/http/router.hpp"
#include "kv/jwt.hpp"
#include "kv/ws/hub.hpp"

namespace {

// Twenty POST patterns mix literals, one-segment captures and one trailing {path*} capture, so
// match() searches a table of realistic size and shape. The handler is never called, because the
// benchmark only matches.
kv::http::Router engine_like_router() {
  kv::http::Router r;
  auto noop = [](kv::http::Request, kv::http::Responder) {};
  for (const char* p : {"/orders", "/orders/{id}/cancel", "/orders/{id}/lock", "/orders/{id}/unlock", "/orders/{id}/modify",
                        "/positions/{id}/close", "/positions/{id}/reduce", "/positions/{id}/modify",
                        "/sub-accounts/{id}/summary", "/sub-accounts/{id}/max-drawdown", "/price-alerts",
                        "/price-alerts/{id}", "/master-accounts/{id}/balance", "/master-accounts/{id}/sub-balances",
                        "/payments/atlos/checkout/{paymentId}/status", "/v1/market/candles", "/v1/market/quotes",
                        "/rest/v1/{table}", "/rest/v1/rpc/{name}", "/storage/v1/object/{bucket}/{path*}"})
    r.post(p, noop);
  return r;
}

void BM_RouterMatch(benchmark::State& state) {
  auto r = engine_like_router();
  // The three-segment path fits only "/positions/{id}/modify": literal, capture, literal. Its id
  // has no '%', so percent-decoding cannot turn it into bad_path. DoNotOptimize keeps the unused
  // Match from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(r.match("POST", "/positions/8f14e45f-ceea-467f-a0e6-3a1b2c3d4e5f/modify"));
}
BENCHMARK(BM_RouterMatch);

void BM_ParseQuery(benchmark::State& state) {
  // Six '&' pieces give six pairs. The commas, parentheses and dotted operators stay in the
  // values, and %3A is the only escape that must be decoded.
  const std::string q =
      "select=id,symbol,side,volume,open_price,pnl_floating&sub_account_id=eq.8f14e45f-ceea-467f-a0e6-3a1b2c3d4e5f"
      "&status=in.(open,pending)&or=(closed_at.is.null,closed_at.gte.2026-01-01T00%3A00%3A00)&order=opened_at.desc&limit=200";
  for (auto _ : state) benchmark::DoNotOptimize(kv::http::parse_query(q));
}
BENCHMARK(BM_ParseQuery);

void BM_JwtVerify(benchmark::State& state) {
  const std::string secret(64, 'a');
  // The token is signed once, outside the timed loop. Its exp lies an hour ahead, so verify never
  // returns expired during a long run, and require_exp (on by default) finds the claim present.
  auto token = kv::jwt::sign({{"sub", "8f14e45f-ceea-467f-a0e6-3a1b2c3d4e5f"}, {"role", "authenticated"},
                              {"aud", "authenticated"}, {"email", "demo@korvane.test"},
                              {"exp", kv::jwt::now_seconds() + 3600}, {"iat", kv::jwt::now_seconds()}},
                             secret);
  for (auto _ : state) benchmark::DoNotOptimize(kv::jwt::verify(token, secret));
}
BENCHMARK(BM_JwtVerify);

void BM_HttpRoundTrip(benchmark::State& state) {
  kv::http::Router r;
  r.get("/items/{id}", kv::http::sync([](const kv::http::Request& req) {
          // The route always captures id, so dereferencing param("id") is sound here. sync() runs
          // this handler inline on the I/O thread.
          return kv::http::Response::json(200, {{"id", *req.param("id")}});
        }));
  kv::http::ServerOptions o;
  o.component = "bench";
  kvtest::RunningServer server(o, std::move(r));
  kvtest::Client client(server.port());
  // Every iteration is a full request and reply on one client. A non-200 status marks the run as
  // failed without stopping the loop.
  for (auto _ : state) {
    auto reply = client.request("GET", "/items/42");
    if (reply.status != 200) state.SkipWithError("bad status");
  }
  state.SetItemsProcessed(state.iterations());
}
// The reply is produced on server threads, so real time is measured rather than the CPU time of
// the benchmark thread.
BENCHMARK(BM_HttpRoundTrip)->UseRealTime();

// A connection that drops every message, so the time measured is the hub's fan-out alone.
class Sink : public kv::ws::Connection {
 public:
  void send(kv::ws::Message m, std::string) override { benchmark::DoNotOptimize(m); }
  void close(std::uint16_t, std::string) override {}
  std::uint64_t id() const override { return id_; }
  const std::string& remote_address() const override { return addr_; }
  std::uint64_t id_ = 0;
  std::string addr_;
};

void BM_HubPublish(benchmark::State& state) {
  kv::ws::Hub hub;
  std::vector<std::shared_ptr<Sink>> sinks;
  for (int i = 0; i < state.range(0); ++i) {
    sinks.push_back(std::make_shared<Sink>());
    sinks.back()->id_ = static_cast<std::uint64_t>(i + 1);
    hub.subscribe("quotes:EURUSD", sinks.back());
  }
  nlohmann::json quote = {{"type", "quote"}, {"symbol", "EURUSD"}, {"bid", 1.08412}, {"ask", 1.08419}};
  // make_message is inside the loop, so building the message is timed too. Items count one
  // delivery per subscriber, e.g. Arg(100) counts 100 per publish.
  for (auto _ : state) hub.publish("quotes:EURUSD", kv::ws::make_message(quote), "EURUSD");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HubPublish)->Arg(1)->Arg(100)->Arg(1000);

class BatchSink : public Sink {
 public:
  // Publishing a cycle delivers through send_batch, which this override discards.
  void send_batch(std::shared_ptr<const kv::ws::Batch> b) override { benchmark::DoNotOptimize(b); }
};

// One market cycle's fan-out: 60 quotes, each of N sessions watching the same 50
// instruments (the stream's tick path as the cycle thread runs it).
void BM_HubPublishCycle(benchmark::State& state) {
  kv::ws::Hub hub;
  std::vector<std::shared_ptr<BatchSink>> sinks;
  for (int i = 0; i < state.range(0); ++i) {
    sinks.push_back(std::make_shared<BatchSink>());
    sinks.back()->id_ = static_cast<std::uint64_t>(i + 1);
    // Each session watches instrument-0 to instrument-49.
    for (int t = 0; t < 50; ++t) hub.subscribe("q:instrument-" + std::to_string(t), sinks.back());
  }
  std::vector<kv::ws::Hub::Publication> cycle;
  // Topics 50 to 59 have no subscribers, so 10 of the 60 publications reach nobody. All messages
  // are built once, outside the timed loop.
  for (int t = 0; t < 60; ++t) {
    const std::string topic = "q:instrument-" + std::to_string(t);
    cycle.push_back({topic, kv::ws::make_message(R"({"type":"tick","quotes":{"x":{"bid":1.08412,"ask":1.08419}}})"), topic});
  }
  for (auto _ : state) benchmark::DoNotOptimize(hub.publish_many(cycle));
  // Items count sessions per cycle, not quotes: Arg(1000) records 1000 per iteration although
  // 50,000 subscriptions match.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HubPublishCycle)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
