#pragma once
// Method + path pattern -> handler. Patterns are made of literal segments,
// "{name}" captures of one segment and a final "{name*}" capture of the rest
// of the path (slashes included). When several routes match, the most
// specific wins: literal before capture before tail, segment by segment.
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/http/message.hpp"
#include "kv/worker_pool.hpp"
#include "kv/ws/connection.hpp"

namespace kv::http {

// Delivers the response of one request, from any thread, once. If every copy
// is dropped without answering, the client gets a 500 instead of waiting.
class Responder {
 public:
  using Deliver = std::function<void(Response&&)>;
  explicit Responder(Deliver deliver);
  void operator()(Response response) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// A handler may answer at once or later (from a worker thread).
using Handler = std::function<void(Request, Responder)>;

// How many requests of a group of routes may be under way at once (from their
// header to their answer); one more is answered 503 before its body is read.
struct InFlightLimit {
  explicit InFlightLimit(int max) : max(max) {}
  const int max;
  std::atomic<int> now{0};
};

struct RouteOptions {
  std::optional<std::size_t> body_limit;  // overrides the server's default
  // False for pages no other origin may read (a mailbox): no CORS fields, and
  // preflights are refused.
  bool cors = true;
  // Shared by the routes it bounds together.
  std::shared_ptr<InFlightLimit> in_flight;
  // Runs on the I/O thread once the header is read, before the body is: an
  // answer here (e.g. 401 for a bad token) is sent without reading the body.
  // CPU only; the request has no body yet.
  std::function<std::optional<Response>(const Request&)> before_body;
};

struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  RouteOptions options;
};

class Router {
 public:
  // Throws std::invalid_argument on a malformed pattern (a start-up error).
  void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
  void get(std::string pattern, Handler h, RouteOptions o = {}) { add("GET", std::move(pattern), std::move(h), o); }
  void post(std::string pattern, Handler h, RouteOptions o = {}) { add("POST", std::move(pattern), std::move(h), o); }
  void put(std::string pattern, Handler h, RouteOptions o = {}) { add("PUT", std::move(pattern), std::move(h), o); }
  void patch(std::string pattern, Handler h, RouteOptions o = {}) { add("PATCH", std::move(pattern), std::move(h), o); }
  void del(std::string pattern, Handler h, RouteOptions o = {}) { add("DELETE", std::move(pattern), std::move(h), o); }
  void websocket(std::string pattern, ws::Factory factory);

  enum class Outcome { found, method_not_allowed, not_found, bad_path };
  struct Match {
    Outcome outcome = Outcome::not_found;
    const Route* route = nullptr;
    PathParams params;
    std::vector<std::string> allowed;  // methods of the path, for 405's Allow
  };
  // HEAD falls back to a GET route. Path captures are percent-decoded; a
  // malformed escape gives bad_path.
  Match match(std::string_view method, std::string_view path) const;

  struct WsMatch {
    const ws::Factory* factory = nullptr;
    PathParams params;
  };
  std::optional<WsMatch> match_websocket(std::string_view path) const;

  bool has_route(std::string_view method, std::string_view pattern) const;

 private:
  struct Segment {
    enum Kind { literal, capture, tail } kind;
    std::string text;  // literal text or capture name
  };
  struct Compiled {
    std::vector<Segment> segments;
    Route route;
    std::shared_ptr<ws::Factory> ws_factory;
  };
  static std::vector<Segment> compile(const std::string& pattern);
  static std::optional<std::vector<int>> match_segments(const std::vector<Segment>& pattern,
                                                        const std::vector<std::string_view>& path,
                                                        PathParams& params, bool& bad);

  std::vector<Compiled> routes_;
  std::vector<Compiled> websockets_;
};

// Runs a synchronous handler inline: only for cheap work that never blocks.
Handler sync(std::function<Response(const Request&)> fn);
// Runs a blocking handler on the worker pool and answers from there.
Handler on_pool(WorkerPool& pool, std::function<Response(const Request&)> fn);

}  // namespace kv::http
