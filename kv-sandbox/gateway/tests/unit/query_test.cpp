/*
 * Unit tests for the REST query parser: select lists with aliases, hinted inner embeds and stars,
 * filter values and quoted in-lists, nested or/and logic, and order terms. A parameterised table
 * of malformed single parameters must each be refused by parse_query with code PGRST100 and status
 * 400. Two further cases check that nesting depth is bounded and that a very long value is never
 * split.
 */
#include <gtest/gtest.h>

#include "rest/query.hpp"

using namespace kv::gateway::rest;

TEST(Select, ColumnsAliasesAndEmbeds) {
  // Four top-level items: a plain column, alias:name, an embed carrying a hint and the inner
  // modifier with two children, and a star. The commas inside the embed's parentheses do not split
  // the top level.
  auto s = parse_select("id, label:name,instruments!items_instrument_fk!inner(symbol,digits),*");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(s->size(), 4u);
  EXPECT_EQ((*s)[1].alias, "label");
  EXPECT_EQ((*s)[1].name, "name");
  EXPECT_EQ((*s)[2].kind, SelectItem::Kind::Embed);
  EXPECT_EQ((*s)[2].hint, "items_instrument_fk");
  EXPECT_TRUE((*s)[2].inner);
  EXPECT_EQ((*s)[2].children.size(), 2u);
  EXPECT_EQ((*s)[3].kind, SelectItem::Kind::Star);
}

TEST(Filter, InListKeepsQuotedCommas) {
  // Quoted items keep their commas and the backslash-escaped quote is unescaped, so the list
  // yields three values, not four.
  auto f = parse_filter("symbol", "in.(EURUSD,\"A,B\",\"q\\\"x\")");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->cond.list, (std::vector<std::string>{"EURUSD", "A,B", "q\"x"}));
}

TEST(Logic, NestedAndInsideOr) {
  // The timestamp keeps its colons and hyphens as one value, and neq parses as its own operator
  // inside the second nested and.
  auto f = parse_logic("or", "(and(status.eq.closed,closed_at.gte.2026-03-07T00:00:00),and(status.eq.open,pnl_closed.neq.0))");
  ASSERT_TRUE(f.has_value()) << f.error().message;
  EXPECT_EQ(f->kind, Filter::Kind::Or);
  ASSERT_EQ(f->children.size(), 2u);
  EXPECT_EQ(f->children[0].kind, Filter::Kind::And);
  EXPECT_EQ(f->children[0].children[1].cond.value, "2026-03-07T00:00:00");
  EXPECT_EQ(f->children[1].children[1].cond.op, Op::Neq);
}

TEST(Order, DirectionsAndNulls) {
  // The nullslast suffix sets nulls_first to false, and a bare column defaults to ascending.
  auto o = parse_order("closed_at.desc.nullslast,id");
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE((*o)[0].desc);
  EXPECT_EQ((*o)[0].nulls_first, std::optional<bool>(false));
  EXPECT_FALSE((*o)[1].desc);
}

// One query parameter, passed alone to parse_query as a key/value pair.
struct BadInput {
  const char* key;
  const char* value;
};

class RejectsGrammar : public ::testing::TestWithParam<BadInput> {};

// Every malformed case must fail as a grammar error, never as a database error, so the response is
// always 400.
TEST_P(RejectsGrammar, WithPgrst100) {
  auto q = parse_query({{GetParam().key, GetParam().value}});
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().code, "PGRST100");
  EXPECT_EQ(q.error().status, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, RejectsGrammar,
    ::testing::Values(BadInput{"id", "eq"},                          // no value
                      BadInput{"id", "equals.1"},                     // unknown operator
                      BadInput{"id", "in.1,2"},                       // list without parentheses
                      BadInput{"id", "is.maybe"},                     // is. with a non-keyword
                      BadInput{"id;drop table x", "eq.1"},            // column name with SQL in it
                      BadInput{"id--", "eq.1"},                       // comment marker in a name
                      BadInput{"or", "(id.eq.1"},                     // unbalanced
                      BadInput{"or", "(id.eq.1,)"},                   // empty condition
                      BadInput{"or", "(id.eq.\"1)"},                  // unterminated quote
                      BadInput{"select", "id,instruments(symbol"},    // unbalanced embed
                      BadInput{"select", "id::text"},                 // casts are not offered
                      BadInput{"select", "a\"b"},                     // quote in a name
                      BadInput{"order", "id.sideways"},               // bad direction
                      BadInput{"limit", "-1"},                        // negative
                      BadInput{"limit", "1; select 1"}));             // trailing text

TEST(Logic, DepthIsBounded) {
  std::string deep = "(id.eq.1)";
  // Forty wraps in (and…) give a group nested 41 levels deep, which the parser must refuse with
  // PGRST100 rather than accept.
  for (int i = 0; i < 40; ++i) deep = "(and" + deep + ")";
  auto f = parse_logic("or", deep);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().code, "PGRST100");
}

TEST(Filter, VeryLongValueStaysOneValue) {
  // The 200,000 characters contain no separator, so everything after eq. must come back as one
  // value of identical length.
  std::string v(200000, 'x');
  auto f = parse_filter("symbol", "eq." + v);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->cond.value.size(), v.size());
}
