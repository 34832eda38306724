/*
 * Turns a parsed Query into plans in which every table, column, relationship and function name has
 * been matched against the cached Schema, failing with an ApiError on the first mismatch.
 * plan_table drives the table path. It plans the select tree through the mutually recursive
 * plan_select and plan_embed, which share one embed counter, and then checks filters, order terms,
 * write payloads and upsert keys. plan_rpc picks the first overload of a function whose parameters
 * fit the named JSON arguments. Plans hold raw pointers into the Schema, so a plan is usable only
 * while that Schema lives.
 */
#include "rest/plan.hpp"

#include <set>

#include "rest/sql.hpp"
#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

// Embedded resources in one request, all levels together.
constexpr std::size_t kMaxEmbeds = 8;

// Shared by the select, filter, order and on_conflict checks, so every unknown column gets the
// same message naming both relation and column.
kv::Unexpected<ApiError> unknown_column(const Relation& rel, const std::string& column) {
  return fail(Err::UnknownColumn, "column " + rel.name + "." + column + " does not exist");
}

// Walks the filter tree depth first. A leaf passes when its column exists in rel, and an and/or
// node passes only when every child does, so the first bad column anywhere is reported. A node
// with no children passes.
ApiStatus check_filter(const Relation& rel, const Filter& f) {
  if (f.kind == Filter::Kind::Leaf) {
    if (!rel.find(f.cond.column)) return unknown_column(rel, f.cond.column);
    return {};
  }
  for (const auto& c : f.children) {
    auto s = check_filter(rel, c);
    if (!s) return s;
  }
  return {};
}

ApiResult<EmbedPlan> plan_embed(const Schema& schema, const Relation& parent, const SelectItem& item,
                             std::size_t& embeds);

// `embeds` counts embedded resources across the whole request, not per level, because plan_embed
// passes the same counter down. It is raised before each embed is planned, so the ninth embed at
// any depth fails.
ApiResult<SelectPlan> plan_select(const Schema& schema, const Relation& rel, const std::vector<SelectItem>& items,
                               std::size_t& embeds) {
  SelectPlan plan;
  plan.relation = &rel;
  // An empty select list is planned as a single star.
  if (items.empty()) {
    plan.items.push_back({OutItem::Kind::Star, "", "", {}});
    return plan;
  }
  for (const auto& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::Star:
        plan.items.push_back({OutItem::Kind::Star, "", "", {}});
        break;
      case SelectItem::Kind::Column:
        if (!rel.find(item.name)) return unknown_column(rel, item.name);
        // The alias falls back to the column name, so each output column always has a key.
        plan.items.push_back({OutItem::Kind::Column, item.name, item.alias.empty() ? item.name : item.alias, {}});
        break;
      case SelectItem::Kind::Embed: {
        if (++embeds > kMaxEmbeds) return fail(Err::QueryGrammar, "too many embedded resources");
        auto e = plan_embed(schema, rel, item, embeds);
        if (!e) return kv::unexpected(e.error());
        OutItem out{OutItem::Kind::Embed, "", e->alias, {}};
        out.embed.push_back(std::move(e.value()));
        plan.items.push_back(std::move(out));
        break;
      }
    }
  }
  return plan;
}

// An empty hint accepts every foreign key. Otherwise the hint must be the constraint name or, for
// a single-column key only, the column on either side. For example, hint "buyer_id" picks a key
// orders(buyer_id)→users(id) but never a two-column key that contains buyer_id.
bool hint_matches(const ForeignKey& fk, const std::string& hint) {
  if (hint.empty()) return true;
  if (fk.name == hint) return true;
  return (fk.columns.size() == 1 && fk.columns[0] == hint) ||
         (fk.ref_columns.size() == 1 && fk.ref_columns[0] == hint);
}

ApiResult<EmbedPlan> plan_embed(const Schema& schema, const Relation& parent, const SelectItem& item,
                             std::size_t& embeds) {
  // An unknown target leaves candidates empty, which ends in the no-relationship error below
  // rather than a separate unknown-table error.
  const Relation* target = schema.relation(item.name);
  std::vector<EmbedPlan> candidates;
  if (target) {
    for (const auto& fk : schema.foreign_keys) {
      if (!hint_matches(fk, item.hint)) continue;
      // Here the parent holds the key pointing at the target, so there is at most one target row
      // per parent. Join pairs are (target column, parent column), as EmbedPlan orders them, so
      // the referenced column comes first.
      if (fk.table == parent.name && fk.ref_table == target->name) {
        EmbedPlan e;
        e.to_one = true;
        for (std::size_t i = 0; i < fk.columns.size(); ++i) e.join.emplace_back(fk.ref_columns[i], fk.columns[i]);
        candidates.push_back(std::move(e));
      }
      // Here the target points back at the parent, giving many rows per parent. A self-referencing
      // key is skipped here because the first branch already took it as to-one; without the guard
      // that one key would yield two candidates and the embed would always be ambiguous.
      if (fk.table == target->name && fk.ref_table == parent.name && fk.table != fk.ref_table) {
        EmbedPlan e;
        e.to_one = false;
        for (std::size_t i = 0; i < fk.columns.size(); ++i) e.join.emplace_back(fk.columns[i], fk.ref_columns[i]);
        candidates.push_back(std::move(e));
      }
    }
  }
  if (candidates.empty())
    return fail(Err::NoRelationship, "Could not find a relationship between '" + parent.name + "' and '" + item.name +
                         "' in the schema cache", "Searched for a foreign key relationship between '" + parent.name + "' and '" + item.name +
                         "' in the schema '" + schema.name + "', but no matches were found.");
  // Two or more keys between the same pair, say buyer and seller both pointing at users, cannot be
  // told apart without a hint, which the error text suggests.
  if (candidates.size() > 1)
    return fail(Err::AmbiguousRelationship,
                "Could not embed because more than one relationship was found for '" + parent.name + "' and '" +
                    item.name + "'",
                std::nullopt, "Try changing '" + item.name + "' to '" + item.name + "!<foreign key name>'");
  EmbedPlan e = std::move(candidates.front());
  e.alias = item.alias.empty() ? item.name : item.alias;
  e.inner = item.inner;
  // Plans the embed's own select list against the target with the same counter, so nested embeds
  // count toward kMaxEmbeds.
  auto sel = plan_select(schema, *target, item.children, embeds);
  if (!sel) return kv::unexpected(sel.error());
  e.select = std::move(sel.value());
  return e;
}

// An explicit columns parameter wins, and the body's keys are then ignored. Otherwise the columns
// are the union of keys over all rows, deduplicated, in the order first met: rows with keys a,b
// and b,c give a, b, c. Either way every column must exist in rel.
ApiResult<std::vector<std::string>> payload_columns(const Relation& rel, const Query& query, const nlohmann::json& body) {
  std::vector<std::string> cols;
  if (query.columns) {
    cols = *query.columns;
  } else {
    std::set<std::string> seen;
    auto add = [&](const nlohmann::json& obj) {
      for (auto it = obj.begin(); it != obj.end(); ++it)
        if (seen.insert(it.key()).second) cols.push_back(it.key());
    };
    if (body.is_array())
      for (const auto& row : body) add(row);
    else
      add(body);
  }
  for (const auto& c : cols)
    if (!rel.find(c))
      return fail(Err::UnknownPayloadColumn,
                  "Could not find the '" + c + "' column of '" + rel.name + "' in the schema cache");
  return cols;
}

// Null yields no text, and strings pass through unchanged. A JSON array sent to an array parameter
// (type ending in "[]", not json or jsonb) becomes an array literal, with string elements kept as
// they are and others dumped, so int4[] with [1,2] gets items "1","2". Anything else, objects and
// numbers included, becomes its JSON text.
std::optional<std::string> argument_text(const FunctionArg& arg, const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();  // NUL refused by plan_rpc
  bool json_type = arg.type == "json" || arg.type == "jsonb";
  if (v.is_array() && !json_type && arg.type.size() > 2 && arg.type.substr(arg.type.size() - 2) == "[]") {
    std::vector<std::string> items;
    for (const auto& e : v) items.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    return array_literal(items);
  }
  return v.dump();
}

}  // namespace

ApiResult<TablePlan> plan_table(const Schema& schema, const std::string& table, Action action, const Query& query,
                             const Preferences& prefs, const nlohmann::json* body) {
  const Relation* rel = schema.relation(table);
  if (!rel)
    return fail(Err::UnknownTable, "Could not find the table '" + schema.name + "." + table + "' in the schema cache");
  TablePlan plan;
  plan.action = action;
  plan.relation = rel;
  plan.prefs = prefs;
  std::size_t embeds = 0;
  auto sel = plan_select(schema, *rel, query.select, embeds);
  if (!sel) return kv::unexpected(sel.error());
  plan.select = std::move(sel.value());
  for (const auto& f : query.filters) {
    auto s = check_filter(*rel, f);
    if (!s) return kv::unexpected(s.error());
  }
  plan.filters = query.filters;
  for (const auto& o : query.order)
    if (!rel->find(o.column)) return unknown_column(*rel, o.column);
  plan.order = query.order;
  plan.limit = query.limit;
  plan.offset = query.offset;

  // Insert accepts one object or an array of objects, while update accepts only one object. An
  // array with any non-object element is refused.
  if (action == Action::Insert || action == Action::Update) {
    if (!body) return fail(Err::InvalidJson);
    bool rows_ok = body->is_object() || (action == Action::Insert && body->is_array());
    if (rows_ok && body->is_array())
      for (const auto& row : *body)
        if (!row.is_object()) rows_ok = false;
    if (!rows_ok) return fail(Err::InvalidJson, std::nullopt, "Expected a JSON object or an array of objects");
    auto cols = payload_columns(*rel, query, *body);
    if (!cols) return kv::unexpected(cols.error());
    plan.columns = std::move(cols.value());
    // A single inserted object is wrapped in a one-element array, so insert payloads are always
    // arrays; an update payload stays the object.
    plan.payload = (action == Action::Insert && body->is_object()) ? nlohmann::json::array({*body}).dump()
                                                                    : body->dump();
  }
  // Upsert only: the conflict columns default to the primary key, and a table without one is
  // refused unless on_conflict names the columns.
  if (action == Action::Insert && prefs.resolution != Resolution::None) {
    plan.on_conflict = query.on_conflict.empty() ? rel->primary_key : query.on_conflict;
    if (plan.on_conflict.empty())
      return fail(Err::QueryGrammar, "on_conflict is required: '" + rel->name + "' has no primary key");
    for (const auto& c : plan.on_conflict)
      if (!rel->find(c)) return unknown_column(*rel, c);
  }
  // Update and delete are refused when the request carries no filter at all, so a write must
  // always carry a WHERE condition.
  if ((action == Action::Update || action == Action::Delete) && plan.filters.empty())
    return fail(Err::WriteWithoutFilter,
                std::string(action == Action::Update ? "UPDATE" : "DELETE") + " requires a WHERE clause", std::nullopt,
                "Add a filter such as id=eq.<value>");
  // Checked last. An insert body of {} or [] names no columns. Only inserts are checked, so an
  // update with {} passes.
  if (action == Action::Insert && plan.columns.empty())
    return fail(Err::InvalidJson, std::nullopt, "Send at least one column");
  return plan;
}

ApiResult<RpcPlan> plan_rpc(const Schema& schema, const std::string& name, const nlohmann::json& args) {
  // The arguments must be an object even when the function takes none.
  if (!args.is_object()) return fail(Err::InvalidJson, std::nullopt, "Expected an object of named arguments");
  // Every overload under the name is tried in range order, and the first that fits wins.
  auto [begin, end] = schema.functions.equal_range(name);
  std::string wanted;
  // Comma-joined argument names, used only in the error text.
  for (auto it = args.begin(); it != args.end(); ++it) wanted += (wanted.empty() ? "" : ", ") + it.key();
  for (auto it = begin; it != end; ++it) {
    const Function& fn = it->second;
    bool fits = true;
    // A candidate fits when each given argument names one of its parameters and each parameter
    // without a default was given. For f(a, b with default), {a} and {a,b} fit, but {b} and {a,c}
    // do not.
    for (auto a = args.begin(); a != args.end() && fits; ++a) {
      bool known = false;
      for (const auto& fa : fn.args) known = known || fa.name == a.key();
      fits = known;
    }
    for (const auto& fa : fn.args)
      if (!fa.has_default && !args.contains(fa.name)) fits = false;
    if (!fits) continue;
    // Runs only once an overload fits, so a NUL in arguments to an unknown function is reported as
    // an unknown function.
    for (auto a = args.begin(); a != args.end(); ++a)
      if (a->is_string() && a->get<std::string>().find('\0') != std::string::npos)
        return fail(Err::NulInArgument, "invalid byte sequence: argument " + a.key() + " holds a NUL byte");
    RpcPlan plan;
    plan.function = &fn;
    // Arguments follow the function's parameter order, not the JSON order, and defaulted
    // parameters that were not sent are left out. Each pointer refers into fn.args.
    for (const auto& fa : fn.args)
      if (args.contains(fa.name)) plan.args.emplace_back(&fa, argument_text(fa, args.at(fa.name)));
    return plan;
  }
  return fail(Err::UnknownFunction,
              "Could not find the function " + schema.name + "." + name + "(" + wanted + ") in the schema cache",
              "Searched for the function " + schema.name + "." + name + " with parameters " + wanted +
                  ", but no matches were found in the schema cache.");
}

}  // namespace kv::gateway::rest
