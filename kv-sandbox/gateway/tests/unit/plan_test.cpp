/*
 * Tests how REST requests become parameterised SQL on the fixture schema. translate takes a case
 * through the steps a request takes. The raw query string is split into parameters and parsed into
 * a query. It is then planned against a table with the action, preferences and optional JSON body,
 * and table_sql renders it into SQL text plus bound values. Translates cases compare the exact SQL
 * and parameters. Refuses cases expect the status and code of the first step that fails. The Rpc
 * tests plan and render function calls.
 */
#include <gtest/gtest.h>

#include "fixture_schema.hpp"
#include "kv/http/query.hpp"
#include "rest/statement.hpp"

using namespace kv::gateway::rest;
using kv::gateway::ApiResult;
using nlohmann::json;

namespace {

// One request and the statement it must produce. params lists the values for $1, $2 and so on in
// order, with nullopt where a null is bound.
struct Case {
  const char* name;
  Action action;
  const char* table;
  const char* query;
  const char* body;  // nullptr: none
  Preferences prefs;
  const char* sql;
  std::vector<std::optional<std::string>> params;
};

ApiResult<Statement> translate(const Case& c) {
  // Declared static const, so it is built on the first call and shared by every later case.
  static const Schema schema = kv::gateway::rest::testing::fixture_schema();
  auto params = kv::http::parse_query(c.query);
  // A query string that cannot be split becomes a 400 with PGRST100. Errors from the later steps
  // are passed on unchanged.
  if (!params) return kv::gateway::api_error(400, "PGRST100", params.error());
  auto q = parse_query(*params);
  if (!q) return kv::unexpected(q.error());
  // With no body the planner gets nullptr, not a null JSON value. A body of literal null would
  // therefore reach it as a value.
  json body = c.body ? json::parse(c.body) : json();
  auto plan = plan_table(schema, c.table, c.action, *q, c.prefs, c.body ? &body : nullptr);
  if (!plan) return kv::unexpected(plan.error());
  return table_sql(schema, *plan);
}

// representation asks for the changed rows back. merge turns an insert into an upsert that updates
// on conflict.
Preferences representation() {
  Preferences p;
  p.representation = true;
  return p;
}
Preferences merge() {
  Preferences p;
  p.resolution = Resolution::MergeDuplicates;
  return p;
}

const std::string kRead = "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT ";

class Translates : public ::testing::TestWithParam<Case> {};

// Matching is exact, so any change in the quoting, aliasing or spacing of the generated SQL must
// be mirrored here. Each read wraps its select in an outer query that returns the row count and
// the rows as a JSON array, both as text, with '[]' when nothing matches.
TEST_P(Translates, ToParameterisedSql) {
  auto st = translate(GetParam());
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(st->sql, GetParam().sql);
  EXPECT_EQ(st->params, GetParam().params);
}

// limit=500 is written into the SQL, not bound. in.(a,b) binds one array literal {"a","b"} used
// with = ANY, and not.is.null wraps the test in NOT. or=( ) nests and( ) as a parenthesised AND,
// taking $2 to $4 after $1. An embed of one row is a row_to_json subquery with LIMIT 1; an embed
// of many is a json_agg defaulting to '[]'. Writes run inside a WITH _m CTE. The upsert sorts body
// columns by name and updates all of them on conflict. The update binds the body as $1, before the
// filter's $2.
INSTANTIATE_TEST_SUITE_P(
    Requests, Translates,
    ::testing::Values(
        Case{"select_eq_order_limit", Action::Read, "positions",
             "select=id,symbol&sub_account_id=eq.S1&order=closed_at.desc.nullslast&limit=500", nullptr, {},
             "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT \"_t0\".\"id\" AS \"id\", "
             "\"_t0\".\"symbol\" AS \"symbol\" FROM \"public\".\"positions\" AS \"_t0\" WHERE \"_t0\".\"sub_account_id\" = $1 "
             "ORDER BY \"_t0\".\"closed_at\" DESC NULLS LAST LIMIT 500) _r",
             {"S1"}},
        Case{"in_null_and_or", Action::Read, "positions",
             "sub_account_id=in.(a,b)&closed_at=not.is.null&or=(status.eq.open,and(pnl_closed.gte.1,pnl_closed.lte.2))",
             nullptr, {},
             "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT \"_t0\".* FROM "
             "\"public\".\"positions\" AS \"_t0\" WHERE \"_t0\".\"sub_account_id\" = ANY ($1) AND NOT "
             "(\"_t0\".\"closed_at\" IS NULL) AND (\"_t0\".\"status\" = $2 OR (\"_t0\".\"pnl_closed\" >= $3 AND "
             "\"_t0\".\"pnl_closed\" <= $4))) _r",
             {"{\"a\",\"b\"}", "open", "1", "2"}},
        Case{"hostile_value_is_bound", Action::Read, "positions", "symbol=eq.x'%3B drop table positions;--", nullptr,
             {},
             "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT \"_t0\".* FROM "
             "\"public\".\"positions\" AS \"_t0\" WHERE \"_t0\".\"symbol\" = $1) _r",
             {"x'; drop table positions;--"}},
        Case{"embedded_to_one", Action::Read, "user_watchlist_items", "select=id,instruments(symbol)", nullptr, {},
             "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT \"_t0\".\"id\" AS \"id\", "
             "(SELECT row_to_json(_e1) FROM (SELECT \"_t1\".\"symbol\" AS \"symbol\" FROM \"public\".\"instruments\" AS "
             "\"_t1\" WHERE \"_t1\".\"id\" = \"_t0\".\"instrument_id\" LIMIT 1) _e1) AS \"instruments\" FROM "
             "\"public\".\"user_watchlist_items\" AS \"_t0\") _r",
             {}},
        Case{"embedded_to_many", Action::Read, "user_watchlists", "select=name,user_watchlist_items(id)", nullptr, {},
             "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT \"_t0\".\"name\" AS \"name\", "
             "(SELECT coalesce(json_agg(_e1), '[]'::json) FROM (SELECT \"_t1\".\"id\" AS \"id\" FROM "
             "\"public\".\"user_watchlist_items\" AS \"_t1\" WHERE \"_t1\".\"user_watchlist_id\" = \"_t0\".\"id\") _e1) AS "
             "\"user_watchlist_items\" FROM \"public\".\"user_watchlists\" AS \"_t0\") _r",
             {}},
        Case{"upsert_on_conflict", Action::Insert, "user_sub_account_ui_preferences",
             "on_conflict=user_id,sub_account_id", "{\"user_id\":\"u\",\"sub_account_id\":\"s\",\"prefs\":{\"a\":1}}",
             merge(),
             "WITH _m AS (INSERT INTO \"public\".\"user_sub_account_ui_preferences\" AS \"_t0\" (\"prefs\", "
             "\"sub_account_id\", \"user_id\") SELECT _p.\"prefs\", _p.\"sub_account_id\", _p.\"user_id\" FROM "
             "json_populate_recordset(NULL::\"public\".\"user_sub_account_ui_preferences\", $1::json) AS _p ON CONFLICT "
             "(\"user_id\", \"sub_account_id\") DO UPDATE SET \"prefs\" = EXCLUDED.\"prefs\", \"sub_account_id\" = "
             "EXCLUDED.\"sub_account_id\", \"user_id\" = EXCLUDED.\"user_id\" RETURNING \"_t0\".*) SELECT "
             "count(*)::text, NULL::text FROM _m",
             {"[{\"prefs\":{\"a\":1},\"sub_account_id\":\"s\",\"user_id\":\"u\"}]"}},
        Case{"update_returning", Action::Update, "user_watchlists", "id=eq.7&select=id,name", "{\"name\":\"FX\"}",
             representation(),
             "WITH _m AS (UPDATE \"public\".\"user_watchlists\" AS \"_t0\" SET \"name\" = _p.\"name\" FROM (SELECT * "
             "FROM json_populate_record(NULL::\"public\".\"user_watchlists\", $1::json)) AS _p WHERE \"_t0\".\"id\" = $2 "
             "RETURNING \"_t0\".*) SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM (SELECT "
             "\"_t0\".\"id\" AS \"id\", \"_t0\".\"name\" AS \"name\" FROM _m AS \"_t0\") _r",
             {"{\"name\":\"FX\"}", "7"}},
        Case{"delete", Action::Delete, "user_watchlist_items", "id=eq.9", nullptr, {},
             "WITH _m AS (DELETE FROM \"public\".\"user_watchlist_items\" AS \"_t0\" WHERE \"_t0\".\"id\" = $1 "
             "RETURNING \"_t0\".*) SELECT count(*)::text, NULL::text FROM _m",
             {"9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request the planner must refuse, with the HTTP status and error code it must report.
struct Refusal {
  const char* name;
  Action action;
  const char* table;
  const char* query;
  const char* body;
  int status;
  const char* code;
};

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithPostgrestError) {
  // Refusals have no preferences and no expected SQL, so only the error is compared.
  Case c{GetParam().name, GetParam().action, GetParam().table, GetParam().query, GetParam().body, {}, "", {}};
  auto st = translate(c);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().status, GetParam().status);
  EXPECT_EQ(st.error().code, GetParam().code);
}

// An unknown table gives 404 PGRST205, and an unknown column in select, a filter, or= or order
// gives 42703. A body key that is not a column gives PGRST204. A body of numbers for an insert, or
// an array for an update, gives PGRST102. An update or delete with no filter gives 21000.
INSTANTIATE_TEST_SUITE_P(
    Requests, Refuses,
    ::testing::Values(Refusal{"unknown_table", Action::Read, "pg_authid", "", nullptr, 404, "PGRST205"},
                      Refusal{"unknown_column_select", Action::Read, "positions", "select=id,password", nullptr, 400, "42703"},
                      Refusal{"unknown_column_filter", Action::Read, "positions", "secret=eq.1", nullptr, 400, "42703"},
                      Refusal{"unknown_column_in_or", Action::Read, "positions", "or=(id.eq.1,nope.eq.2)", nullptr, 400, "42703"},
                      Refusal{"unknown_column_order", Action::Read, "positions", "order=nope.desc", nullptr, 400, "42703"},
                      Refusal{"no_relationship", Action::Read, "positions", "select=id,instruments(symbol)", nullptr, 400, "PGRST200"},
                      Refusal{"unknown_body_column", Action::Insert, "user_watchlists", "", "{\"name\":\"a\",\"owner\":1}", 400, "PGRST204"},
                      Refusal{"body_not_object", Action::Insert, "user_watchlists", "", "[1,2]", 400, "PGRST102"},
                      Refusal{"update_array", Action::Update, "user_watchlists", "id=eq.1", "[{\"name\":\"a\"}]", 400, "PGRST102"},
                      Refusal{"update_without_filter", Action::Update, "user_watchlists", "", "{\"name\":\"a\"}", 400, "21000"},
                      Refusal{"delete_without_filter", Action::Delete, "user_watchlists", "", nullptr, 400, "21000"},
                      // Each embed is a subquery per parent row: bounded in depth and number.
                      Refusal{"embeds_four_deep", Action::Read, "user_watchlists",
                              "select=id,user_watchlist_items(id,instruments(id,a(b(id))))", nullptr, 400, "PGRST100"},
                      Refusal{"nine_embeds", Action::Read, "user_watchlist_items",
                              "select=a:instruments(id),b:instruments(id),c:instruments(id),d:instruments(id),"
                              "e:instruments(id),f:instruments(id),g:instruments(id),h:instruments(id),i:instruments(id)",
                              nullptr, 400, "PGRST100"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments are written with := and cast to their catalog types, so a JSON null binds as nullopt
// but keeps its type. They come in the function's declared order (p_sub_account_id, p_from, p_to),
// not in the sorted order of the JSON keys.
TEST(Rpc, NamedArgumentsAreBoundWithCatalogTypes) {
  const Schema schema = kv::gateway::rest::testing::fixture_schema();
  auto plan = plan_rpc(schema, "get_sub_account_history_totals_closed",
                       json{{"p_sub_account_id", "S1"}, {"p_from", nullptr}, {"p_to", nullptr}});
  ASSERT_TRUE(plan.has_value());
  auto st = rpc_sql(schema, *plan);
  EXPECT_EQ(st.sql,
            "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM "
            "\"public\".\"get_sub_account_history_totals_closed\"(\"p_sub_account_id\" := $1::uuid, \"p_from\" := "
            "$2::timestamp with time zone, \"p_to\" := $3::timestamp with time zone) _r");
  EXPECT_EQ(st.params, (SqlParams{"S1", std::nullopt, std::nullopt}));
}

// PGRST202 covers a function not in the schema, an argument the function lacks, and an empty
// argument object for a function that takes p_username.
TEST(Rpc, UnknownFunctionOrArgumentIs404) {
  const Schema schema = kv::gateway::rest::testing::fixture_schema();
  EXPECT_EQ(plan_rpc(schema, "pg_sleep", json::object()).error().code, "PGRST202");
  EXPECT_EQ(plan_rpc(schema, "is_username_available", json{{"p_username", "a"}, {"p_extra", 1}}).error().code,
            "PGRST202");
  EXPECT_EQ(plan_rpc(schema, "is_username_available", json::object()).error().code, "PGRST202");
}

}  // namespace

// The value holds 12 bytes with a NUL after "taken". Planning refuses it with 400 instead of
// binding a value cut short at the NUL.
TEST(Rpc, NulInAnArgumentIsRefusedNotCut) {
  const Schema schema = kv::gateway::rest::testing::fixture_schema();
  auto plan = plan_rpc(schema, "is_username_available", json{{"p_username", std::string("taken\0suffix", 12)}});
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().status, 400);
}
