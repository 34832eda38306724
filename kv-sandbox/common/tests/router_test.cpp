/*
 * Tests the HTTP router's matching, its checks on route patterns at registration, the Responder's
 * answer-once rule, and the query-string parser and percent codec. One router built by
 * sample_router is matched against a table of MatchCase rows; each row names the expected outcome,
 * the winning pattern and the decoded captures. QueryParse runs a table through parse_query the
 * same way. Both parameterised suites get their case names from by_name and their failure output
 * from PrintTo, so neither depends on the raw bytes of a row.
 */
#include <gtest/gtest.h>

#include "kv/http/query.hpp"
#include "kv/http/router.hpp"

using kv::http::Router;

namespace {

// Cases named by their `name`, so the CTest names stay put from build to build
// (gtest would otherwise number them and CTest print their raw bytes).
constexpr auto by_name = [](const auto& info) { return std::string(info.param.name); };

// Builds the routes every match case runs against. /orders/open is registered after /orders/{id},
// so literal_beats_capture shows that the literal wins on specificity, not on order of
// registration.
Router sample_router() {
  Router r;
  // The handlers are never run here; match looks only at methods and patterns.
  auto noop = [](kv::http::Request, kv::http::Responder) {};
  r.get("/health", noop);
  r.get("/rest/v1/{table}", noop);
  r.post("/rest/v1/{table}", noop);
  r.post("/rest/v1/rpc/{name}", noop);
  r.get("/orders/{id}", noop);
  r.post("/orders/{id}/cancel", noop);
  r.get("/orders/open", noop);
  // {path*} takes the rest of the path, slashes included; the public route differs only by one
  // literal segment, which is what public_literal_wins compares.
  r.get("/storage/v1/object/{bucket}/{path*}", noop);
  r.get("/storage/v1/object/public/{bucket}/{path*}", noop);
  return r;
}

// One table row. pattern and params are compared only when outcome is found, and params must list
// the captures in pattern order.
struct MatchCase {
  const char* name;
  const char* method;
  const char* path;
  Router::Outcome outcome;
  const char* pattern;  // expected route, when found
  std::vector<std::pair<std::string, std::string>> params;
};

// A failing case is shown by its name and request, not by its bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name << " (" << c.method << " " << c.path << ")"; }

class RouterMatch : public ::testing::TestWithParam<MatchCase> {};

// The router is static, so it is built once for the whole table. m.route is read only when the row
// expects found.
TEST_P(RouterMatch, PicksTheMostSpecificRoute) {
  static const Router router = sample_router();
  const auto& c = GetParam();
  auto m = router.match(c.method, c.path);
  ASSERT_EQ(m.outcome, c.outcome) << c.method << " " << c.path;
  if (c.outcome == Router::Outcome::found) {
    EXPECT_EQ(m.route->pattern, c.pattern);
    EXPECT_EQ(m.params, c.params);
  }
}

using O = Router::Outcome;
// HEAD and a trailing slash reach the GET /health route. %2F decodes to a slash inside the {id}
// capture instead of splitting the path. A tail capture needs at least one segment, so
// /storage/v1/object/avatars is not_found. A path that some route matches under another method
// gives method_not_allowed, not not_found. A broken escape or %00 gives bad_path.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterMatch,
    ::testing::Values(
        MatchCase{"health", "GET", "/health", O::found, "/health", {}},
        MatchCase{"health_trailing_slash", "GET", "/health/", O::found, "/health", {}},
        MatchCase{"head_as_get", "HEAD", "/health", O::found, "/health", {}},
        MatchCase{"table_capture", "GET", "/rest/v1/positions", O::found, "/rest/v1/{table}", {{"table", "positions"}}},
        MatchCase{"rpc_route_over_table", "POST", "/rest/v1/rpc/is_username_available", O::found, "/rest/v1/rpc/{name}",
                  {{"name", "is_username_available"}}},
        // literal beats capture in the same position
        MatchCase{"literal_beats_capture", "GET", "/orders/open", O::found, "/orders/open", {}},
        MatchCase{"id_capture", "GET", "/orders/42", O::found, "/orders/{id}", {{"id", "42"}}},
        MatchCase{"decoded_capture", "POST", "/orders/a%20b/cancel", O::found, "/orders/{id}/cancel", {{"id", "a b"}}},
        // an encoded slash stays inside its segment
        MatchCase{"encoded_slash_stays", "GET", "/orders/a%2Fb", O::found, "/orders/{id}", {{"id", "a/b"}}},
        // tail capture keeps slashes; literal "public" wins over the {bucket} capture
        MatchCase{"tail_capture", "GET", "/storage/v1/object/avatars/u1/me.png", O::found, "/storage/v1/object/{bucket}/{path*}",
                  {{"bucket", "avatars"}, {"path", "u1/me.png"}}},
        MatchCase{"public_literal_wins", "GET", "/storage/v1/object/public/avatars/u1/me.png", O::found,
                  "/storage/v1/object/public/{bucket}/{path*}", {{"bucket", "avatars"}, {"path", "u1/me.png"}}},
        MatchCase{"tail_needs_a_path", "GET", "/storage/v1/object/avatars", O::not_found, "", {}},
        MatchCase{"unknown_method", "DELETE", "/orders/42", O::method_not_allowed, "", {}},
        MatchCase{"method_of_a_sibling", "GET", "/orders/42/cancel", O::method_not_allowed, "", {}},
        MatchCase{"unknown_path", "GET", "/nope", O::not_found, "", {}},
        MatchCase{"empty_segment", "GET", "/orders//cancel", O::not_found, "", {}},
        MatchCase{"broken_escape", "GET", "/orders/%zz", O::bad_path, "", {}},
        MatchCase{"nul_escape", "GET", "/orders/%00", O::bad_path, "", {}}),
    by_name);

// DELETE /rest/v1/x matches both {table} routes by path, so allowed lists their methods, GET then
// POST.
TEST(Router, MethodNotAllowedListsTheAllowedMethods) {
  auto m = sample_router().match("DELETE", "/rest/v1/x");
  ASSERT_EQ(m.outcome, Router::Outcome::method_not_allowed);
  EXPECT_EQ(m.allowed, (std::vector<std::string>{"GET", "POST"}));
}

// Each pattern throws std::invalid_argument at registration: no leading slash, an unclosed brace,
// text after a capture in the same segment, a tail capture before another segment, an empty
// segment, an empty capture name.
TEST(Router, RejectsMalformedPatternsAtStartUp) {
  Router r;
  auto noop = [](kv::http::Request, kv::http::Responder) {};
  for (const char* bad : {"health", "/a/{", "/a/{x}y", "/a/{rest*}/b", "/a//b", "/{}"})
    EXPECT_THROW(r.get(bad, noop), std::invalid_argument) << bad;
}

// The first call delivers 201 and the second is ignored. A Responder destroyed unanswered delivers
// 500, so delivered ends as {201, 500}.
TEST(Responder, AnswersOnceAndSends500WhenDropped) {
  std::vector<unsigned> delivered;
  {
    kv::http::Responder r([&](kv::http::Response&& res) { delivered.push_back(res.status); });
    r(kv::http::Response::empty(201));
    r(kv::http::Response::empty(202));
  }
  { kv::http::Responder dropped([&](kv::http::Response&& res) { delivered.push_back(res.status); }); }
  EXPECT_EQ(delivered, (std::vector<unsigned>{201, 500}));
}

// expected is compared whole, so the order of pairs and repeated names both count.
struct QueryCase {
  const char* name;
  const char* text;
  kv::http::QueryParams expected;
};
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name << " (" << c.text << ")"; }
class QueryParse : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryParse, Decodes) {
  auto q = kv::http::parse_query(GetParam().text);
  ASSERT_TRUE(q) << GetParam().text;
  EXPECT_EQ(*q, GetParam().expected);
}

// '+' decodes to a space. Escaped '=' and '&' stay inside the key or value. A name with no '='
// gets an empty value, and the empty piece between "&&" yields no pair.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryParse,
    ::testing::Values(
        QueryCase{"empty", "", {}},
        QueryCase{"star", "select=*", {{"select", "*"}}},
        QueryCase{"plus_and_escape", "a=1&b=x%20y+z", {{"a", "1"}, {"b", "x y z"}}},
        // repeated names stay, in order (two filters on one column)
        QueryCase{"repeated_names", "created_at=gte.2024-01-01T00%3A00%3A00&created_at=lte.2024-01-31T23%3A59%3A59",
                  {{"created_at", "gte.2024-01-01T00:00:00"}, {"created_at", "lte.2024-01-31T23:59:59"}}},
        QueryCase{"parentheses", "or=(status.eq.open,status.is.null)", {{"or", "(status.eq.open,status.is.null)"}}},
        QueryCase{"empty_values", "flag&&x=", {{"flag", ""}, {"x", ""}}},
        QueryCase{"escaped_separators", "k%3D=v%26w", {{"k=", "v&w"}}},
        QueryCase{"utf8", "name=%C3%A9t%C3%A9", {{"name", "\xC3\xA9t\xC3\xA9"}}}),
    by_name);

// Truncated or non-hex escapes and NUL bytes, escaped or raw, in a key or a value, all make
// parse_query fail. The explicit lengths keep the raw NULs inside the string_views.
TEST(Query, RejectsBrokenEscapesAndNul) {
  for (std::string_view bad : {std::string_view("a=%"), std::string_view("a=%4"), std::string_view("a=%G1"),
                               std::string_view("%zz=1"), std::string_view("a=%00"), std::string_view("a=x%00y"),
                               std::string_view("a=x\0y", 5), std::string_view("\0=1", 3)})
    EXPECT_FALSE(kv::http::parse_query(bad)) << bad;
}

// The check finds the first reserved character or UTF-8 lead byte in the output and requires it to
// be the first '%'. A raw space, slash, '?', '=', '&' or 0xC3 before any escape would fail it.
// Decoding must then give back raw exactly.
TEST(Query, PercentEncodeRoundTrips) {
  std::string raw = "a b/c?d=e&f%g\xC3\xA9~._-";
  auto enc = kv::http::percent_encode(raw);
  EXPECT_EQ(enc.find_first_of(" /?=&%\xC3"), enc.find('%'));  // only escapes remain
  EXPECT_EQ(kv::http::percent_decode(enc, false), raw);
}

}  // namespace
