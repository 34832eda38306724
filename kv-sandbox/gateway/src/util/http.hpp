#pragma once
// Small helpers on kv_common's request and response for the gateway's
// handlers: HTML pages, redirects, and headers that may repeat.
#include <string>
#include <string_view>
#include <utility>

#include "kv/http/message.hpp"

namespace kv::gateway {

using kv::http::Request;
using kv::http::Response;

inline Response html_response(unsigned status, std::string body) {
  return Response::text(status, std::move(body), "text/html; charset=utf-8");
}

inline Response redirect_response(std::string_view location) {
  Response r = Response::empty(303);
  r.headers.set("Location", location);
  return r;
}

// A header's value as a string ("" when absent).
inline std::string header_text(const Request& req, std::string_view name) { return std::string(req.header(name)); }

// All values of a header that may repeat (Prefer), joined with commas.
inline std::string header_all(const Request& req, std::string_view name) {
  std::string out;
  for (const auto& f : req.headers)
    if (kv::http::iequals(f.name, name)) out += (out.empty() ? "" : ",") + f.value;
  return out;
}

// The first decoded query value named `name` ("" when absent).
inline std::string query_text(const Request& req, std::string_view name) {
  return std::string(req.query_value(name).value_or(""));
}

}  // namespace kv::gateway
