#pragma once
// The PostgREST query grammar as a small typed syntax tree. Parsing checks
// only the grammar; names are checked against the schema by the planner.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/http/message.hpp"
#include "util/api_error.hpp"

namespace kv::gateway::rest {

enum class Op { Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, Is, In };

struct Condition {
  std::string column;
  Op op = Op::Eq;
  std::string value;               // operand of every operator except `in`
  std::vector<std::string> list;   // operand of `in`
};

// A filter: one condition, or an and/or of filters; any node may be negated.
struct Filter {
  enum class Kind { Leaf, And, Or } kind = Kind::Leaf;
  bool negated = false;
  Condition cond;
  std::vector<Filter> children;
};

struct SelectItem {
  enum class Kind { Star, Column, Embed } kind = Kind::Column;
  std::string name;
  std::string alias;   // output key; empty = name
  std::string hint;    // `rel!hint(...)`: foreign key name or column
  bool inner = false;  // `rel!inner(...)`: drop parent rows without a match
  std::vector<SelectItem> children;
};

struct OrderTerm {
  std::string column;
  bool desc = false;
  std::optional<bool> nulls_first;
};

struct Query {
  std::vector<SelectItem> select;  // empty = `*`
  std::vector<Filter> filters;     // implicitly and-ed
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  std::vector<std::string> on_conflict;
  std::optional<std::vector<std::string>> columns;
};

// Decoded once, by the server (kv::http::parse_query).
using QueryParams = kv::http::QueryParams;

ApiResult<std::vector<SelectItem>> parse_select(const std::string& text);
ApiResult<Filter> parse_filter(const std::string& column, const std::string& text);
ApiResult<Filter> parse_logic(const std::string& key, const std::string& text);
ApiResult<std::vector<OrderTerm>> parse_order(const std::string& text);

// Parses a whole request's parameters. `reserved` keys of RPC arguments are
// not filters; for tables every unknown key is a filter on a column.
ApiResult<Query> parse_query(const QueryParams& params);

}  // namespace kv::gateway::rest
