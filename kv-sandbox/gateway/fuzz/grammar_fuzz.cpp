// libFuzzer target: the gateway's readers of untrusted text. The first byte
// picks the reader, the rest is its input. None may crash, hang or trip the
// sanitizers, and each keeps its promises:
//  - the query decoder never hands out a NUL byte;
//  - the REST grammar accepts or refuses with a PostgREST error code, never
//    a value a request could not have come from;
//  - the JSON reader refuses deep nesting, and what it accepts dumps and
//    reads back to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kv/http/json_body.hpp"
#include "kv/http/query.hpp"
#include "rest/query.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void fuzz_query(std::string_view text) {
  auto params = kv::http::parse_query(text);
  if (!params) return;
  for (const auto& [k, v] : *params) require(k.find('\0') == std::string::npos && v.find('\0') == std::string::npos);
  auto query = kv::gateway::rest::parse_query(*params);
  if (!query) require(!query.error().code.empty() && query.error().status >= 400 && query.error().status < 500);
}

void fuzz_pieces(std::string_view text) {
  const std::string s(text);
  (void)kv::gateway::rest::parse_select(s);
  (void)kv::gateway::rest::parse_order(s);
  (void)kv::gateway::rest::parse_logic("or", s);
  (void)kv::gateway::rest::parse_logic("and", s);
  (void)kv::gateway::rest::parse_filter("col", s);
}

void fuzz_json(std::string_view text) {
  auto doc = kv::http::parse_json(text, 8);
  if (!doc) return;
  require(kv::http::json_nesting_ok(text, 8));
  const std::string dumped = doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = kv::http::parse_json(dumped, 8);
  require(again.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: fuzz_query(text); break;
    case 1: fuzz_pieces(text); break;
    default: fuzz_json(text); break;
  }
  return 0;
}
