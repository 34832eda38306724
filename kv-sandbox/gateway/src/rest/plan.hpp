#pragma once
// Query → plan: every name of a parsed request checked against the schema,
// embeds resolved to their foreign keys, write payloads to their columns.
// The statement step (statement.hpp) turns a plan into SQL.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/query.hpp"
#include "rest/schema.hpp"
#include "util/api_error.hpp"

namespace kv::gateway::rest {

enum class Action { Read, Insert, Update, Delete };
enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

struct Preferences {
  bool representation = false;  // return=representation
  Resolution resolution = Resolution::None;
  bool count_exact = false;  // count=exact (planned/estimated are answered exactly too)
};

struct OutItem;

struct SelectPlan {
  const Relation* relation = nullptr;
  std::vector<OutItem> items;
};

struct EmbedPlan {
  std::string alias;
  bool to_one = false;
  bool inner = false;
  // (column of the embedded relation, column of the parent)
  std::vector<std::pair<std::string, std::string>> join;
  SelectPlan select;
};

struct OutItem {
  enum class Kind { Star, Column, Embed } kind = Kind::Column;
  std::string column;
  std::string alias;
  std::vector<EmbedPlan> embed;  // exactly one element when kind == Embed
};

struct TablePlan {
  Action action = Action::Read;
  const Relation* relation = nullptr;
  SelectPlan select;
  std::vector<Filter> filters;  // every column checked
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  Preferences prefs;
  // Writes: the JSON rows (always an array for insert, an object for update)
  // and the columns they set.
  std::string payload;
  std::vector<std::string> columns;
  std::vector<std::string> on_conflict;
};

// Builds the plan of a table request. `body` is the parsed request body for
// insert and update (ignored otherwise).
ApiResult<TablePlan> plan_table(const Schema& schema, const std::string& table, Action action, const Query& query,
                             const Preferences& prefs, const nlohmann::json* body);


struct RpcPlan {
  const Function* function = nullptr;
  std::vector<std::pair<const FunctionArg*, std::optional<std::string>>> args;
};

// `args` is the JSON object of named arguments.
ApiResult<RpcPlan> plan_rpc(const Schema& schema, const std::string& name, const nlohmann::json& args);

}  // namespace kv::gateway::rest
