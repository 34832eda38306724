/*
 * Routes requests by method and slash-separated path against compiled patterns made of literal
 * segments, {name} captures and a final {name*} tail. match scores every route that fits, keeps
 * the most specific one for the method, and lists the other methods for a 405; WebSocket routes
 * match by path alone. Responder delivers at most one answer per request, and sync and on_pool
 * turn plain functions into handlers.
 */
#include "kv/http/router.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "kv/http/query.hpp"
#include "kv/log.hpp"

namespace kv::http {

// Shared by every copy of a Responder: when the last copy goes away unanswered, the destructor
// still delivers a 500.
struct Responder::Slot {
  Deliver deliver;
  std::atomic<bool> used{false};
  ~Slot() {
    if (!used.exchange(true) && deliver) {
      deliver(Response::json(500, {{"error", "INTERNAL"}, {"message", "the request was not answered"}}));
    }
  }
};

Responder::Responder(Deliver deliver) : slot_(std::make_shared<Slot>()) { slot_->deliver = std::move(deliver); }

void Responder::operator()(Response response) const {
  if (slot_->used.exchange(true)) return;  // a second answer is ignored
  slot_->deliver(std::move(response));
}

bool Responder::answered() const { return slot_->used.load(); }

namespace {

// "/a/b/" gives ["a", "b"] and "/" gives an empty list. "/a//b" keeps an empty middle segment,
// which match rejects.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // One trailing slash is not significant: "/health/" is "/health".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return out;
  size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

// Throws invalid_argument when a route is added. "/files/{id}/{rest*}" compiles to literal files,
// capture id and tail rest; "{}" fails the size check.
std::vector<Router::Segment> Router::compile(const std::string& pattern) {
  if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("route pattern must start with '/': " + pattern);
  std::vector<Segment> out;
  auto parts = split_path(pattern);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.empty()) throw std::invalid_argument("empty segment in route pattern: " + pattern);
    if (p.front() == '{') {
      if (p.back() != '}' || p.size() < 3) throw std::invalid_argument("bad capture in route pattern: " + pattern);
      std::string_view name = p.substr(1, p.size() - 2);
      if (name.back() == '*') {
        if (i + 1 != parts.size()) throw std::invalid_argument("tail capture must be last: " + pattern);
        name.remove_suffix(1);
        out.push_back({Segment::tail, std::string(name)});
      } else {
        out.push_back({Segment::capture, std::string(name)});
      }
    } else {
      if (p.find_first_of("{}") != std::string_view::npos)
        throw std::invalid_argument("braces inside a literal segment: " + pattern);
      out.push_back({Segment::literal, std::string(p)});
    }
  }
  return out;
}

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
  Compiled c{compile(pattern), Route{std::move(method), std::move(pattern), std::move(handler), options}, nullptr};
  routes_.push_back(std::move(c));
}

void Router::websocket(std::string pattern, ws::Factory factory) {
  Compiled c{compile(pattern), Route{"GET", std::move(pattern), nullptr, {}},
             std::make_shared<ws::Factory>(std::move(factory))};
  websockets_.push_back(std::move(c));
}

// Compares the raw pattern text, so "/a" and "/a/" count as different here although they match the
// same paths.
bool Router::has_route(std::string_view method, std::string_view pattern) const {
  for (const auto& r : routes_)
    if (r.route.method == method && r.route.pattern == pattern) return true;
  return false;
}

// Returns the specificity vector of a match (2 literal, 1 capture, 0 tail),
// compared lexicographically to choose between overlapping patterns.
std::optional<std::vector<int>> Router::match_segments(const std::vector<Segment>& pattern,
                                                       const std::vector<std::string_view>& path,
                                                       PathParams& params, bool& bad) {
  std::vector<int> score;
  params.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const Segment& s = pattern[i];
    // A tail joins the remaining segments and decodes them together: "/files/{p*}" on
    // "/files/a/b%20c" gives p = "a/b c" and the score [2, 0].
    if (s.kind == Segment::tail) {
      if (i >= path.size()) return std::nullopt;  // a tail needs at least one segment
      std::string rest;
      for (size_t j = i; j < path.size(); ++j) {
        if (j > i) rest += '/';
        rest += path[j];
      }
      auto decoded = percent_decode(rest, false);
      if (!decoded) { bad = true; return std::nullopt; }
      params.emplace_back(s.text, std::move(*decoded));
      score.push_back(0);
      return score;
    }
    if (i >= path.size()) return std::nullopt;
    if (s.kind == Segment::literal) {
      // Literals compare against the raw, still-encoded segment.
      if (path[i] != s.text) return std::nullopt;
      score.push_back(2);
    } else {
      // Rejecting an empty segment here is what keeps "//" out of captures for match_websocket,
      // which does not check for it itself.
      if (path[i].empty()) return std::nullopt;
      auto decoded = percent_decode(path[i], false);
      // Flags a failed decode, so that match reports bad_path rather than not found when no route
      // matches.
      if (!decoded) { bad = true; return std::nullopt; }
      params.emplace_back(s.text, std::move(*decoded));
      score.push_back(1);
    }
  }
  // Reached only for patterns without a tail, where leftover path segments mean no match.
  if (path.size() != pattern.size()) return std::nullopt;
  return score;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match result;
  auto parts = split_path(path);
  for (const auto& p : parts)
    if (p.empty()) return result;  // "//" never names a resource
  std::optional<std::vector<int>> best_score;
  bool bad = false;
  auto try_method = [&](std::string_view m) {
    for (const auto& r : routes_) {
      PathParams params;
      auto score = match_segments(r.segments, parts, params, bad);
      if (!score) continue;
      // A route that fits the path under another method is not chosen, but its method goes into
      // allowed once, for the Allow header.
      if (r.route.method != m) {
        if (std::find(result.allowed.begin(), result.allowed.end(), r.route.method) == result.allowed.end())
          result.allowed.push_back(r.route.method);
        continue;
      }
      // Scores compare lexicographically: for "/users/me", the pattern "/users/me" at [2, 2] beats
      // "/users/{id}" at [2, 1]. On a tie the earlier route stays.
      if (!best_score || *score > *best_score) {
        best_score = score;
        result.route = &r.route;
        result.params = std::move(params);
      }
    }
  };
  try_method(method);
  // HEAD falls back to GET routes when no HEAD route fits.
  if (!result.route && method == "HEAD") try_method("GET");
  if (result.route) {
    result.outcome = Outcome::found;
  } else if (bad) {
    result.outcome = Outcome::bad_path;
  } else if (!result.allowed.empty()) {
    result.outcome = Outcome::method_not_allowed;
  }
  return result;
}

std::optional<Router::WsMatch> Router::match_websocket(std::string_view path) const {
  auto parts = split_path(path);
  std::optional<std::vector<int>> best_score;
  std::optional<WsMatch> best;
  bool bad = false;
  for (const auto& r : websockets_) {
    PathParams params;
    auto score = match_segments(r.segments, parts, params, bad);
    if (score && (!best_score || *score > *best_score)) {
      best_score = score;
      // The factory pointer is owned by the router's entry and stays valid only as long as that
      // entry does.
      best = WsMatch{r.ws_factory.get(), std::move(params)};
    }
  }
  return best;
}

Handler sync(std::function<Response(const Request&)> fn) {
  // Runs inline on the dispatching thread, so an exception reaches the handler's caller.
  return [fn = std::move(fn)](Request req, Responder res) { res(fn(req)); };
}

// The pool is captured by reference and must outlive every copy of the handler. The request and
// responder move into the posted task, and a std::exception there becomes a logged 500.
Handler on_pool(WorkerPool& pool, std::function<Response(const Request&)> fn) {
  auto shared = std::make_shared<std::function<Response(const Request&)>>(std::move(fn));
  return [&pool, shared](Request req, Responder res) {
    pool.post([shared, req = std::move(req), res]() mutable {
      try {
        res((*shared)(req));
      } catch (const std::exception& e) {
        log::write(log::Level::error, "http", std::string("handler failed: ") + e.what());
        res(Response::json(500, {{"error", "INTERNAL"}, {"message", "internal error"}}));
      }
    });
  };
}

}  // namespace kv::http
