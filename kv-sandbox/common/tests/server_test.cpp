/*
 * Starts a real HTTP and WebSocket server on a loopback port through RunningServer and drives it
 * with the fetch, Client and WsClient helpers. ServerFixture registers a set of small routes: sync
 * and on_pool handlers, a per-route body limit, a handler that never answers, one that throws, a
 * route without CORS, a /wait handler that reports a client disconnect through two promises, and a
 * WebSocket endpoint served by Echo. The tests check JSON error codes, Retry-After on 503s, header
 * values that could split a response, the CORS, origin and host rules, HTTP/1.0 keep-alive and
 * body limits. They also cover WebSocket close codes, back-pressure, pings, shutdown and
 * descriptor release. Several tests build their own server from small_options with one option
 * changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "kv/worker_pool.hpp"
#include "kv/ws/hub.hpp"
#include "test_server.hpp"

using namespace kvtest;
using kv::http::Request;
using kv::http::Responder;
using kv::http::Response;

namespace {

kv::http::ServerOptions small_options() {
  kv::http::ServerOptions o;
  o.component = "test";
  o.io_threads = 2;
  o.body_limit = 1024;
  o.shutdown_grace = std::chrono::milliseconds(1500);
  o.cors.allow_loopback_port(5173);  // a web app served from a test's own port
  return o;
}

// A WebSocket handler steered by the text it receives. "close CODE REASON" closes with that code
// and reason, "flood N" queues N messages of 64 KiB, and anything else is echoed back with an
// "echo:" prefix. When a promise is given, on_close fulfils it with the close info.
class Echo : public kv::ws::Handler {
 public:
  explicit Echo(std::shared_ptr<std::promise<kv::ws::CloseInfo>> closed = nullptr) : closed_(std::move(closed)) {}
  void on_text(const std::shared_ptr<kv::ws::Connection>& c, std::string&& text) override {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (text.rfind("close ", 0) == 0) {
      // "close 4001 reason words"
      auto rest = text.substr(6);
      // With no space after the code, the reason is empty.
      auto sp = rest.find(' ');
      c->close(static_cast<std::uint16_t>(std::stoi(rest.substr(0, sp))), sp == std::string::npos ? "" : rest.substr(sp + 1));
    } else if (text.rfind("flood ", 0) == 0) {
      // One message object is sent n times. For "flood 400" that is 400 × 65536 bytes = 25 MiB,
      // queued within this single call.
      auto chunk = kv::ws::make_message(std::string(64 * 1024, 'x'));
      int n = std::stoi(text.substr(6));
      for (int i = 0; i < n; ++i) c->send(chunk);
    } else {
      c->send_text("echo:" + text);
    }
  }
  void on_close(const kv::ws::CloseInfo& info) override {
    if (closed_) closed_->set_value(info);
  }

 private:
  std::shared_ptr<std::promise<kv::ws::CloseInfo>> closed_;
};

// workers is declared before server, so the server is destroyed first and its on_pool handlers
// never outlive the pool they run on.
struct ServerFixture : ::testing::Test {
  kv::WorkerPool workers{2};
  std::shared_ptr<std::promise<kv::ws::CloseInfo>> ws_closed = std::make_shared<std::promise<kv::ws::CloseInfo>>();
  std::unique_ptr<RunningServer> server;

  void SetUp() override {
    kv::http::Router r;
    // Answers with the decoded {id} capture and the decoded q query value, or "" when q is absent.
    r.get("/items/{id}", kv::http::sync([](const Request& req) {
            return Response::json(200, {{"id", *req.param("id")}, {"q", req.query_value("q").value_or("")}});
          }));
    // Runs on the worker pool; the 50 ms sleep keeps a worker busy while the I/O threads go on
    // answering.
    r.post("/slow", kv::http::on_pool(workers, [](const Request& req) {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return Response::json(201, {{"len", req.body.size()}});
           }));
    // Overrides the body limit for this route only, to 65536 bytes; /echo keeps the server's 1024.
    r.post("/upload", kv::http::sync([](const Request& req) { return Response::json(200, {{"len", req.body.size()}}); }),
           {.body_limit = 64 * 1024});
    r.post("/echo", kv::http::sync([](const Request& req) { return Response::json(200, {{"len", req.body.size()}}); }));
    // Drops its Responder without answering, which the server turns into a 500 INTERNAL.
    r.get("/forgets", [](Request, Responder) {});
    r.get("/redirect", kv::http::sync([](const Request& req) {
            Response res = Response::empty(303);
            res.headers.set("Location", req.query_value("to").value_or("/"));
            return res;
          }));
    r.get("/throws", [](Request, Responder) -> void { throw std::runtime_error("boom"); });
    // The accept callback refuses with a Response (401 for token=bad) or accepts by returning a
    // handler.
    r.websocket("/ws", [this](const Request& req) -> kv::ws::Accept {
      if (req.query_value("token") == "bad") return Response::json(401, {{"error", "UNAUTHORIZED"}});
      return std::make_shared<Echo>(ws_closed);
    });
    // cors = false: the route answers but sends no CORS headers, and its preflight is refused.
    r.get("/mailbox", kv::http::sync([](const Request&) { return Response::text(200, "private"); }), {.cors = false});
    // Watches the request's disconnect signal, then reports through waiting that it is watching,
    // then blocks up to 10 s for the callback. watch is declared after gone, so it is destroyed
    // first, before the promise its callback refers to.
    r.get("/wait", kv::http::on_pool(workers, [this](const Request& req) {
            std::promise<void> gone;
            auto watch = kv::http::Disconnect::watch(req.disconnect, [&] { gone.set_value(); });
            waiting.set_value();
            const bool noticed = gone.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            disconnect_noticed.set_value(noticed);
            return Response::empty(204);
          }));
    server = std::make_unique<RunningServer>(small_options(), std::move(r));
  }
  std::promise<void> waiting;  // the /wait handler is watching its client
  std::promise<bool> disconnect_noticed;
};

// /health answers although the router never registered it. %20 in the path becomes a space, and
// %2B in the query becomes a literal '+', giving "x+y".
TEST_F(ServerFixture, HealthAndRouteCaptures) {
  auto h = fetch(server->port(), "GET", "/health");
  EXPECT_EQ(h.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(h.body), nlohmann::json({{"status", "ok"}}));
  auto r = fetch(server->port(), "GET", "/items/a%20b?q=x%2By");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"id", "a b"}, {"q", "x+y"}}));
}

// Every failure carries a JSON error code. A broken escape in either the query or the path gives
// 400, and a handler that forgets to answer is treated like one that throws.
TEST_F(ServerFixture, ServerErrorsAreJsonAndKeepTheServerUp) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* code;
  };
  for (const Case& c : {Case{"GET", "/missing", 404, "NOT_FOUND"}, Case{"DELETE", "/items/1", 405, "METHOD_NOT_ALLOWED"},
                        Case{"GET", "/items/1?q=%zz", 400, "BAD_REQUEST"}, Case{"GET", "/items/%zz", 400, "BAD_REQUEST"},
                        Case{"GET", "/forgets", 500, "INTERNAL"}, Case{"GET", "/throws", 500, "INTERNAL"}}) {
    auto r = fetch(server->port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(nlohmann::json::parse(r.body).value("error", ""), c.code) << c.target;
  }
  // The 405 names the only method the matching route allows; the last /health shows the server
  // still serves after the errors.
  EXPECT_EQ(fetch(server->port(), "DELETE", "/items/1").header("allow"), "GET");
  EXPECT_EQ(fetch(server->port(), "GET", "/health").status, 200u);
}

// A 503 is passing by definition here (a database away, a full pool): it
// always tells the client when to come back, and /health can say "up, but
// without its database".
TEST(ServerUnavailable, Every503CarriesRetryAfterAndHealthCanBeTheServices) {
  // /away sends a 503 with no Retry-After, and the server adds "1". /later sets its own "30",
  // which is kept.
  kv::http::Router r;
  r.get("/away", kv::http::sync([](const Request&) { return Response::json(503, {{"error", "STORAGE_FAILURE"}}); }));
  r.get("/later", kv::http::sync([](const Request&) {
          auto res = Response::json(503, {{"error", "BUSY"}});
          res.headers.set("Retry-After", "30");
          return res;
        }));
  auto options = small_options();
  // Atomic because the health callback reads it on a server thread while the test thread writes
  // it.
  std::atomic<bool> database_up{false};
  // options.health replaces the built-in /health answer; its 503 gets Retry-After like any other.
  options.health = [&database_up] {
    return database_up ? Response::json(200, {{"status", "ok"}, {"database", "ok"}})
                       : Response::json(503, {{"status", "degraded"}, {"database", "unreachable"}});
  };
  RunningServer server(options, std::move(r));
  EXPECT_EQ(fetch(server.port(), "GET", "/away").header("retry-after"), "1");
  EXPECT_EQ(fetch(server.port(), "GET", "/later").header("retry-after"), "30");
  auto down = fetch(server.port(), "GET", "/health");
  EXPECT_EQ(down.status, 503u);
  EXPECT_EQ(down.header("retry-after"), "1");
  EXPECT_EQ(nlohmann::json::parse(down.body).value("database", ""), "unreachable");
  database_up = true;
  EXPECT_EQ(fetch(server.port(), "GET", "/health").status, 200u);
  EXPECT_EQ(fetch(server.port(), "GET", "/items").header("retry-after"), "");  // a 404 is not passing
}

// %0d%0a decodes to CR LF inside the Location value. The response still has status 303 but carries
// neither Location nor the injected Set-Cookie.
TEST_F(ServerFixture, EchoedHeaderValuesCannotSplitTheResponse) {
  auto ok = fetch(server->port(), "GET", "/redirect?to=%2Fsite%2Fen");
  EXPECT_EQ(ok.header("location"), "/site/en");
  auto evil = fetch(server->port(), "GET", "/redirect?to=%2Fx%0d%0aSet-Cookie:%20a=b");
  EXPECT_EQ(evil.status, 303u);
  EXPECT_EQ(evil.header("set-cookie"), "");
  EXPECT_EQ(evil.header("location"), "");
}

TEST_F(ServerFixture, CorsForCustomSchemeOriginsAndPreflight) {
  auto pre = fetch(server->port(), "OPTIONS", "/items/1", "",
                   {{"Origin", "kv://localhost"},
                    {"Access-Control-Request-Method", "PATCH"},
                    {"Access-Control-Request-Headers", "authorization, apikey, x-client-info, idempotency-key"}});
  EXPECT_EQ(pre.status, 204u);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "kv://localhost");
  EXPECT_EQ(pre.header("access-control-allow-headers"), "authorization, apikey, x-client-info, idempotency-key");
  EXPECT_NE(pre.header("access-control-allow-methods").find("PATCH"), std::string::npos);

  auto get = fetch(server->port(), "GET", "/items/1", "", {{"Origin", "http://127.0.0.1:5173"}});
  EXPECT_EQ(get.header("access-control-allow-origin"), "http://127.0.0.1:5173");
  EXPECT_NE(get.header("access-control-expose-headers").find("Content-Range"), std::string::npos);
  EXPECT_NE(get.header("access-control-expose-headers").find("X-Idempotent-Replay"), std::string::npos);
  // errors carry CORS too, or the browser hides them from the page
  EXPECT_EQ(fetch(server->port(), "GET", "/missing", "", {{"Origin", "kv://localhost"}}).header("access-control-allow-origin"),
            "kv://localhost");
  EXPECT_EQ(fetch(server->port(), "GET", "/items/1").header("access-control-allow-origin"), "");
}

// Which callers get an answer, and which of those may read it from a page.
TEST_F(ServerFixture, OnlyOurOriginsAndLoopbackHostNames) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    unsigned status;
    const char* allow_origin;
  };
  // Without an Origin a request is served with no CORS headers. Listed origins are echoed; other
  // origins, the opaque "null" and a look-alike host get 403. The Host header is checked too: a
  // non-loopback host name is refused, while localhost and [::1] are served.
  const Case cases[] = {
      {"no origin (a program)", {}, 200, ""},
      {"the shell", {{"Origin", "kv://localhost"}}, 200, "kv://localhost"},
      {"a configured loopback port", {{"Origin", "http://127.0.0.1:5173"}}, 200, "http://127.0.0.1:5173"},
      {"localhost on that port", {{"Origin", "http://localhost:5173"}}, 200, "http://localhost:5173"},
      {"another loopback port", {{"Origin", "http://127.0.0.1:8080"}}, 403, ""},
      {"any website", {{"Origin", "https://evil.example"}}, 403, ""},
      {"an opaque origin", {{"Origin", "null"}}, 403, ""},
      {"a look-alike scheme", {{"Origin", "kv://localhost.evil.example"}}, 403, ""},
      {"a rebinding host name", {{"Host", "evil.example:80"}}, 403, ""},
      {"localhost", {{"Host", "localhost:54321"}}, 200, ""},
      {"IPv6 loopback", {{"Host", "[::1]:54321"}}, 200, ""},
  };
  for (const auto& c : cases) {
    auto r = fetch(server->port(), "GET", "/items/1", "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("access-control-allow-origin"), c.allow_origin) << c.name;
    // allow-credentials is "true" exactly when an origin is echoed, and absent otherwise.
    EXPECT_EQ(r.header("access-control-allow-credentials"), *c.allow_origin ? "true" : "") << c.name;
  }
  // The private-network permission goes only to our own pages.
  auto evil = fetch(server->port(), "OPTIONS", "/items/1", "",
                    {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"},
                     {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(evil.status, 403u);
  EXPECT_EQ(evil.header("access-control-allow-private-network"), "");
  auto ours = fetch(server->port(), "OPTIONS", "/items/1", "",
                    {{"Origin", "kv://localhost"}, {"Access-Control-Request-Method", "GET"},
                     {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(ours.status, 204u);
  EXPECT_EQ(ours.header("access-control-allow-private-network"), "true");
  // WebSockets know no CORS: the origin check is the only guard.
  auto upgrade = fetch(server->port(), "GET", "/ws", "",
                       {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Origin", "https://evil.example"}});
  // The upgrade from a foreign origin is refused with 403 before any handshake.
  EXPECT_EQ(upgrade.status, 403u);
}

TEST_F(ServerFixture, RoutesWithoutCorsCannotBeReadByAnyPage) {
  // A listed origin still gets the 200 body, but no allow-origin header, so a browser page cannot
  // read it.
  auto get = fetch(server->port(), "GET", "/mailbox", "", {{"Origin", "kv://localhost"}});
  EXPECT_EQ(get.status, 200u);
  EXPECT_EQ(get.header("access-control-allow-origin"), "");
  auto pre = fetch(server->port(), "OPTIONS", "/mailbox", "",
                   {{"Origin", "kv://localhost"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(pre.status, 403u);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "");
}

TEST(AllowedOrigins, DefaultsAddWhatTheEnvironmentNames) {
  ::setenv("KV_ALLOWED_ORIGINS", " 5173, HTTP://Example.test/ ,,bogus,99999", 1);
  auto origins = kv::http::default_allowed_origins();
  ::unsetenv("KV_ALLOWED_ORIGINS");
  EXPECT_EQ(origins, (std::vector<std::string>{"kv://localhost", "http://127.0.0.1:5173", "http://localhost:5173",
                                               "http://[::1]:5173", "http://example.test"}));
  EXPECT_EQ(kv::http::default_allowed_origins(), std::vector<std::string>{"kv://localhost"});
}

// Both HTTP/1.0 requests with keep-alive are answered on one socket, with "connection: keep-alive"
// echoed. Without that header the server closes after its answer.
TEST_F(ServerFixture, Http10KeepAliveGetsItsAnswerAndTheConnectionStays) {
  Client c(server->port());
  for (int i = 0; i < 2; ++i) {
    c.write_raw("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.read();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("connection"), "keep-alive");
  }
  Client plain(server->port());
  plain.write_raw("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(plain.read().status, 200u);
  EXPECT_TRUE(plain.closed_by_server());
}

// The client closes its socket only after waiting is ready, so the handler is already watching.
// The watch callback must then fire within the handler's 10 s wait.
TEST_F(ServerFixture, AHandlerLearnsThatItsClientWentAway) {
  auto noticed = disconnect_noticed.get_future();
  {
    Client c(server->port());
    c.write_raw("GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }  // closes the socket before any answer
  ASSERT_EQ(noticed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(noticed.get());
}

// 1024 bytes fit /echo's limit and 1025 get 413 PAYLOAD_TOO_LARGE. /upload takes 60000 bytes but
// refuses 70000, over its 65536.
TEST_F(ServerFixture, BodyLimitsPerRoute) {
  EXPECT_EQ(fetch(server->port(), "POST", "/echo", std::string(1024, 'a')).status, 200u);
  auto big = fetch(server->port(), "POST", "/echo", std::string(1025, 'a'));
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(nlohmann::json::parse(big.body)["error"], "PAYLOAD_TOO_LARGE");
  auto upload = fetch(server->port(), "POST", "/upload", std::string(60000, 'a'));
  EXPECT_EQ(upload.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(upload.body)["len"], 60000);
  EXPECT_EQ(fetch(server->port(), "POST", "/upload", std::string(70000, 'a')).status, 413u);
}

// Two chunks of 800 bytes (written as hex "320") total 1600, over the 1024 limit, although no
// Content-Length is sent. The server answers 413 and closes.
TEST_F(ServerFixture, ChunkedBodyOverTheLimitIsRefused) {
  Client c(server->port());
  std::string chunk(800, 'z');
  std::ostringstream raw;
  raw << "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) raw << std::hex << chunk.size() << "\r\n" << chunk << "\r\n";
  raw << "0\r\n\r\n";
  c.write_raw(raw.str());
  EXPECT_EQ(c.read().status, 413u);
  EXPECT_TRUE(c.closed_by_server());
}

// An unparsable request line gets 400, and the connection is closed, not reused.
TEST_F(ServerFixture, MalformedRequestGets400AndClose) {
  Client c(server->port());
  c.write_raw("GARBAGE\r\n\r\n");
  EXPECT_EQ(c.read().status, 400u);
  EXPECT_TRUE(c.closed_by_server());
}

// Three POSTs run one after another on one keep-alive connection. The async /slow then occupies a
// worker while /health is answered on the I/O threads.
TEST_F(ServerFixture, KeepAliveAndAsyncHandlersOnTheWorkerPool) {
  Client c(server->port());
  for (int i = 0; i < 3; ++i) {
    auto r = c.request("POST", "/slow", "abc");
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(nlohmann::json::parse(r.body)["len"], 3);
  }
  // While workers sleep, the I/O threads still answer others.
  auto slow = std::async(std::launch::async, [&] { return fetch(server->port(), "POST", "/slow", "x").status; });
  EXPECT_EQ(fetch(server->port(), "GET", "/health").status, 200u);
  EXPECT_EQ(slow.get(), 201u);
}

// The client sees code 4001 with its reason, and the server-side on_close, through ws_closed, sees
// the same code.
TEST_F(ServerFixture, WebSocketEchoAndCloseWithApplicationCode) {
  WsClient ws(server->port(), "/ws?token=good");
  ws.send("hello");
  EXPECT_EQ(ws.receive(), "echo:hello");
  ws.send("close 4001 token expired");
  EXPECT_EQ(ws.wait_close(), 4001);
  EXPECT_EQ(ws.close_reason(), "token expired");
  auto info = ws_closed->get_future();
  ASSERT_EQ(info.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(info.get().code, 4001);
}

// The refusal is a 401 with the handler's JSON body and the CORS origin echoed. A binary frame
// closes the socket with 1003, the WebSocket code for data a side cannot accept.
TEST_F(ServerFixture, WebSocketRefusalAndBinaryFrames) {
  auto refused = fetch(server->port(), "GET", "/ws?token=bad", "",
                       {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Origin", "kv://localhost"}});
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["error"], "UNAUTHORIZED");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "kv://localhost");

  WsClient ws(server->port(), "/ws");
  ws.send_binary("\x01\x02");
  EXPECT_EQ(ws.wait_close(), 1003);
}

// The queue cap is 1 MiB and "flood 400" queues 25 MiB, so the server closes with 1008 and a "slow
// consumer" reason.
TEST_F(ServerFixture, SlowConsumerIsClosedWith1008) {
  kv::http::ServerOptions o = small_options();
  o.ws.max_queue_bytes = 1 << 20;
  kv::http::Router r;
  r.websocket("/ws", [](const Request&) -> kv::ws::Accept { return std::make_shared<Echo>(); });
  RunningServer tight(o, std::move(r));
  WsClient ws(tight.port(), "/ws");
  // 25 MiB queued by one handler run, before any write can complete, so the
  // queue overflows whether or not the client is reading yet.
  ws.send("flood 400");
  EXPECT_EQ(ws.wait_close(), 1008);
  EXPECT_NE(ws.close_reason().find("slow consumer"), std::string::npos);
}

// With a 1 s idle timeout, a client ping is answered, and the pong is seen while receive reads the
// echo. A second client reads nothing and so never answers the server's pings. Only that ?watch=1
// connection fulfils closed, and its close code is abnormal.
TEST_F(ServerFixture, WebSocketPingsAreAnsweredAndSilentClientsDropped) {
  kv::http::ServerOptions o = small_options();
  o.ws.idle_timeout = std::chrono::seconds(1);
  kv::http::Router r;
  auto closed = std::make_shared<std::promise<kv::ws::CloseInfo>>();
  r.websocket("/ws", [closed](const Request& req) -> kv::ws::Accept {
    return std::make_shared<Echo>(req.query_value("watch") ? closed : nullptr);
  });
  RunningServer srv(o, std::move(r));

  WsClient ws(srv.port(), "/ws");
  bool pong = false;
  ws.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) pong = true;
  });
  ws.stream().ping({});
  ws.send("x");
  EXPECT_EQ(ws.receive(), "echo:x");
  EXPECT_TRUE(pong);

  // A client that reads nothing never answers the server's pings.
  WsClient silent(srv.port(), "/ws?watch=1");
  auto info = closed->get_future();
  ASSERT_EQ(info.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(info.get().code, kv::ws::close_code::abnormal);
}

// stop_and_time blocks until connections end, so it runs on another thread while the test reads
// the 1001 close. The idle keep-alive socket is closed too, and the stop must take under 10 s
// against a 20 s grace.
TEST(ServerShutdown, ClosesWebSocketsWith1001AndEndsWhenTheyAreClosed) {
  // A long grace: returning well inside it shows the sockets closed, rather
  // than the timer running out, with room for a loaded machine.
  auto o = small_options();
  o.shutdown_grace = std::chrono::seconds(20);
  kv::http::Router r;
  r.websocket("/ws", [](const Request&) -> kv::ws::Accept { return std::make_shared<Echo>(); });
  RunningServer srv(o, std::move(r));
  WsClient ws(srv.port(), "/ws");
  ws.send("ping");
  EXPECT_EQ(ws.receive(), "echo:ping");
  Client idle(srv.port());
  EXPECT_EQ(idle.request("GET", "/health").status, 200u);
  auto took = std::async(std::launch::async, [&] { return srv.stop_and_time(); });
  EXPECT_EQ(ws.wait_close(), 1001);
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_LT(took.get(), std::chrono::seconds(10));
}

// Counts the process's open descriptors by listing /proc/self/fd. The iterator's own descriptor is
// counted in every call alike.
std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A service test suite starts and stops many servers: each must give back
// its sockets and its event loop.
TEST(ServerLifetime, StoppedServersReleaseTheirDescriptors) {
  // Each round opens a WebSocket and a keep-alive HTTP connection, so stop has live sockets to
  // give back.
  auto start_and_stop = [] {
    kv::http::Router r;
    r.websocket("/ws", [](const Request&) -> kv::ws::Accept { return std::make_shared<Echo>(); });
    auto o = small_options();
    o.shutdown_grace = std::chrono::milliseconds(200);
    RunningServer s(o, std::move(r));
    WsClient ws(s.port(), "/ws");
    ws.send("a");
    (void)ws.receive();
    Client idle(s.port());
    (void)idle.request("GET", "/health");
    s.stop();
  };
  // A warm-up round, so descriptors opened once per process are already in the baseline.
  start_and_stop();  // first use may open process-wide descriptors
  const auto before = open_fds();
  for (int i = 0; i < 5; ++i) start_and_stop();
  // After five more rounds the count must be back to the baseline.
  EXPECT_EQ(open_fds(), before);
}

}  // namespace
