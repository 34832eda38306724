#pragma once
// HTTP/1.1 + WebSocket server on Boost.Beast: listener -> HTTP session ->
// WebSocket session, one object per connection. Each I/O thread runs its own
// event loop; a connection is given one in turn and stays on it.
// Answers CORS preflights, GET /health (unless routed), and shuts down
// gracefully on SIGINT/SIGTERM.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv/expected.hpp"
#include "kv/http/cors.hpp"
#include "kv/http/router.hpp"
#include "kv/ws/connection.hpp"

namespace boost::asio {
class io_context;
}

namespace kv::http {

struct ServerOptions {
  std::string component = "http";  // name in log lines
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0 = any free port (see Server::port())
  int io_threads = 2;
  std::size_t body_limit = 1 << 20;      // per route overridable (RouteOptions)
  std::size_t header_limit = 16 << 10;
  std::chrono::seconds read_timeout{30};   // a whole request, and an idle keep-alive
  std::chrono::seconds write_timeout{30};
  std::chrono::milliseconds shutdown_grace{3000};  // bounded wait for sockets to close
  ws::Limits ws;
  // Origins allowed to call (kv://localhost and KV_ALLOWED_ORIGINS by
  // default). A request whose Origin is not one of them is refused with 403.
  CorsPolicy cors;
  // Host names (without port) the server answers to; anything else gets 403,
  // so a page on a rebinding DNS name cannot reach a loopback service. Empty
  // list: any host.
  std::vector<std::string> allowed_hosts = loopback_host_names();
  bool log_requests = true;  // one line per request: method, path (never the query), status, time
  // Body of errors the server produces itself (400, 404, 405, 413, 500).
  std::function<Response(unsigned status, std::string_view code, std::string_view message)> error_body;
  // The answer of the built-in GET /health (default 200 {"status":"ok"});
  // e.g. pg::HealthCheck::response, so that "up" and "up without its
  // database" differ. Called on an I/O thread: it must not block.
  std::function<Response()> health;
};

class Server {
 public:
  Server(ServerOptions options, Router router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; an error (e.g. port in use) is returned, not thrown.
  Expected<void, std::string> listen();
  std::uint16_t port() const;  // the bound port

  // Runs the I/O threads until stop() or SIGINT/SIGTERM, then returns.
  void run();
  // Thread-safe: stop accepting, close WebSockets with 1001 "server shutting
  // down", let answers in progress finish, and after shutdown_grace stop.
  void stop();
  // Called once on the I/O thread when a shutdown begins (before sockets close).
  void on_shutdown(std::function<void()> hook);

  boost::asio::io_context& io_context();
  // Runs the task on the first I/O thread (thread-safe). Work that hands messages to
  // many sessions is cheaper there: that thread's own sessions take them at once.
  void post(std::function<void()> task);
  std::size_t open_connections() const;

  struct State;  // internal, shared with the sessions

 private:
  std::shared_ptr<State> state_;
};

// Default body of server-produced errors: {"error": code, "message": message}.
Response default_error_body(unsigned status, std::string_view code, std::string_view message);

}  // namespace kv::http
