#include <gtest/gtest.h>

#include "rest/response.hpp"

using namespace kv::gateway;
using namespace kv::gateway::rest;

// PostgreSQL's refusals reach supabase-js with PostgREST's statuses; the
// terminal tells "sign in first" (401) from "not yours" (403) by them.
TEST(FromPg, StatusFollowsSqlstateAndRole) {
  struct Case {
    const char* sqlstate;
    const char* role;
    int status;
  } cases[] = {
      {"23505", "authenticated", 409}, {"23503", "authenticated", 409}, {"42501", "anon", 401},
      {"42501", "authenticated", 403}, {"42P01", "authenticated", 404}, {"25006", "authenticated", 405},
      {"P0001", "authenticated", 400}, {"53300", "authenticated", 503}, {"54001", "authenticated", 413},
      {"57014", "authenticated", 500}, {"22P02", "authenticated", 400},
  };
  for (const auto& c : cases) {
    ApiError e = from_pg({c.sqlstate, "msg", "", ""}, c.role);
    EXPECT_EQ(e.status, c.status) << c.sqlstate << " as " << c.role;
    EXPECT_EQ(e.code, c.sqlstate);
  }
  // A lost connection is PostgREST's own retry code, not a SQL state.
  EXPECT_EQ(from_pg({"08006", "gone", "", ""}, "anon").code, "PGRST001");
  EXPECT_EQ(from_pg({"", "no server", "", ""}, "anon").status, 503);
}

TEST(RowsResponse, ShapesFollowTheRequest) {
  auto req = [](const char* method) {
    Request r;
    r.method = method;
    return r;
  };
  // Read: the array, with its range.
  auto read = rows_response(req("GET"), {false, false, false, 10}, {2, "[{\"a\":1},{\"a\":2}]", 40});
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.headers.get("Content-Range"), "10-11/40");
  // One object asked for: the row itself, in the object media type.
  auto one = rows_response(req("GET"), {false, true, false, std::nullopt}, {1, "[{\"a\":1}]", std::nullopt});
  EXPECT_EQ(one.body, "{\"a\":1}");
  EXPECT_EQ(one.headers.get("Content-Type"), "application/vnd.pgrst.object+json; charset=utf-8");
  // ...as PostgreSQL wrote it: an amount or id beyond a double's precision
  // keeps every digit.
  const std::string exact = R"({"balance":12345678901234567.89,"id":9007199254740993})";
  EXPECT_EQ(rows_response(req("GET"), {false, true, false, std::nullopt}, {1, "[" + exact + "]", std::nullopt}).body,
            exact);
  // A procedure's one value that is itself an array: its first element.
  EXPECT_EQ(rows_response(req("POST"), {true, true, false, std::nullopt}, {1, "[[1,2],[3]]", std::nullopt}).body,
            "[1,2]");
  // A write without return=representation: 204, no body, no content type.
  auto patched = rows_response(req("PATCH"), {false, false, false, std::nullopt}, {3, "[]", std::nullopt});
  EXPECT_EQ(patched.status, 204u);
  EXPECT_TRUE(patched.body.empty());
  EXPECT_FALSE(patched.headers.has("Content-Type"));
  EXPECT_EQ(patched.headers.get("Content-Range"), "0-2/*");
  // HEAD: the headers of a read, no body; an empty result has range "*".
  auto head = rows_response(req("HEAD"), {false, false, false, std::nullopt}, {0, std::nullopt, 0});
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.headers.get("Content-Range"), "*/0");
  // A procedure returning nothing answers JSON null.
  EXPECT_EQ(rows_response(req("POST"), {true, false, false, std::nullopt}, {0, std::nullopt, std::nullopt}).body,
            "null");
}
