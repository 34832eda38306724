#include "rest/plan.hpp"

#include <set>

#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

// Embedded resources in one request, all levels together.
constexpr std::size_t kMaxEmbeds = 8;

kv::Unexpected<ApiError> unknown_column(const Relation& rel, const std::string& column) {
  return fail(Err::UnknownColumn, "column " + rel.name + "." + column + " does not exist");
}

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

ApiResult<SelectPlan> plan_select(const Schema& schema, const Relation& rel, const std::vector<SelectItem>& items,
                               std::size_t& embeds) {
  SelectPlan plan;
  plan.relation = &rel;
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

bool hint_matches(const ForeignKey& fk, const std::string& hint) {
  if (hint.empty()) return true;
  if (fk.name == hint) return true;
  return (fk.columns.size() == 1 && fk.columns[0] == hint) ||
         (fk.ref_columns.size() == 1 && fk.ref_columns[0] == hint);
}

ApiResult<EmbedPlan> plan_embed(const Schema& schema, const Relation& parent, const SelectItem& item,
                             std::size_t& embeds) {
  const Relation* target = schema.relation(item.name);
  std::vector<EmbedPlan> candidates;
  if (target) {
    for (const auto& fk : schema.foreign_keys) {
      if (!hint_matches(fk, item.hint)) continue;
      if (fk.table == parent.name && fk.ref_table == target->name) {
        EmbedPlan e;
        e.to_one = true;
        for (std::size_t i = 0; i < fk.columns.size(); ++i) e.join.emplace_back(fk.ref_columns[i], fk.columns[i]);
        candidates.push_back(std::move(e));
      }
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
  if (candidates.size() > 1)
    return fail(Err::AmbiguousRelationship, "Could not embed because more than one relationship was found for '" + parent.name +
                         "' and '" + item.name + "'", std::nullopt, "Try changing '" + item.name + "' to '" + item.name + "!<foreign key name>'");
  EmbedPlan e = std::move(candidates.front());
  e.alias = item.alias.empty() ? item.name : item.alias;
  e.inner = item.inner;
  auto sel = plan_select(schema, *target, item.children, embeds);
  if (!sel) return kv::unexpected(sel.error());
  e.select = std::move(sel.value());
  return e;
}

// ---- SQL emission --------------------------------------------------------

std::string alias_of(int level) { return "_t" + std::to_string(level); }

void emit_filter(SqlWriter& w, const std::string& alias, const Filter& f) {
  if (f.negated) w.raw("NOT (");
  if (f.kind != Filter::Kind::Leaf) {
    if (f.children.empty()) {
      w.raw(f.kind == Filter::Kind::And ? "TRUE" : "FALSE");
    } else {
      w.raw("(");
      for (std::size_t i = 0; i < f.children.size(); ++i) {
        if (i) w.raw(f.kind == Filter::Kind::And ? " AND " : " OR ");
        emit_filter(w, alias, f.children[i]);
      }
      w.raw(")");
    }
  } else {
    const Condition& c = f.cond;
    w.ident(alias).raw(".").ident(c.column);
    switch (c.op) {
      case Op::Eq: w.raw(" = ").bind(c.value); break;
      case Op::Neq: w.raw(" <> ").bind(c.value); break;
      case Op::Gt: w.raw(" > ").bind(c.value); break;
      case Op::Gte: w.raw(" >= ").bind(c.value); break;
      case Op::Lt: w.raw(" < ").bind(c.value); break;
      case Op::Lte: w.raw(" <= ").bind(c.value); break;
      case Op::Like:
      case Op::Ilike: {
        std::string pattern = c.value;
        for (auto& ch : pattern)
          if (ch == '*') ch = '%';
        w.raw(c.op == Op::Like ? " LIKE " : " ILIKE ").bind(pattern);
        break;
      }
      case Op::In: w.raw(" = ANY (").bind(array_literal(c.list)).raw(")"); break;
      case Op::Is:
        if (c.value == "null") w.raw(" IS NULL");
        else if (c.value == "not_null") w.raw(" IS NOT NULL");
        else if (c.value == "true") w.raw(" IS TRUE");
        else if (c.value == "false") w.raw(" IS FALSE");
        else w.raw(" IS UNKNOWN");
        break;
    }
  }
  if (f.negated) w.raw(")");
}

void emit_where(SqlWriter& w, const std::string& alias, const std::vector<Filter>& filters) {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    w.raw(i == 0 ? " WHERE " : " AND ");
    emit_filter(w, alias, filters[i]);
  }
}

void emit_select_list(SqlWriter& w, const Schema& schema, const SelectPlan& plan, int level);

void emit_join(SqlWriter& w, const EmbedPlan& e, int level) {
  for (std::size_t i = 0; i < e.join.size(); ++i) {
    w.raw(i == 0 ? " WHERE " : " AND ");
    w.ident(alias_of(level + 1)).raw(".").ident(e.join[i].first).raw(" = ");
    w.ident(alias_of(level)).raw(".").ident(e.join[i].second);
  }
}

void emit_embed(SqlWriter& w, const Schema& schema, const EmbedPlan& e, int level) {
  std::string sub = "_e" + std::to_string(level + 1);
  w.raw(e.to_one ? "(SELECT row_to_json(" : "(SELECT coalesce(json_agg(").raw(sub);
  w.raw(e.to_one ? ") FROM (SELECT " : "), '[]'::json) FROM (SELECT ");
  emit_select_list(w, schema, e.select, level + 1);
  w.raw(" FROM ").raw(qualified(schema.name, e.select.relation->name)).raw(" AS ").ident(alias_of(level + 1));
  emit_join(w, e, level);
  w.raw(e.to_one ? " LIMIT 1) " : ") ").raw(sub).raw(")");
}

void emit_select_list(SqlWriter& w, const Schema& schema, const SelectPlan& plan, int level) {
  bool first = true;
  for (const auto& item : plan.items) {
    if (!first) w.raw(", ");
    first = false;
    switch (item.kind) {
      case OutItem::Kind::Star: w.ident(alias_of(level)).raw(".*"); break;
      case OutItem::Kind::Column:
        w.ident(alias_of(level)).raw(".").ident(item.column).raw(" AS ").ident(item.alias);
        break;
      case OutItem::Kind::Embed:
        emit_embed(w, schema, item.embed.front(), level);
        w.raw(" AS ").ident(item.alias);
        break;
    }
  }
}

// `!inner` embeds drop parent rows that have no match.
void emit_inner_conditions(SqlWriter& w, const Schema& schema, const SelectPlan& plan, bool has_where) {
  for (const auto& item : plan.items) {
    if (item.kind != OutItem::Kind::Embed || !item.embed.front().inner) continue;
    const EmbedPlan& e = item.embed.front();
    w.raw(has_where ? " AND " : " WHERE ");
    has_where = true;
    w.raw("EXISTS (SELECT 1 FROM ").raw(qualified(schema.name, e.select.relation->name)).raw(" AS ");
    w.ident(alias_of(1));
    emit_join(w, e, 0);
    w.raw(")");
  }
}

void emit_order_limit(SqlWriter& w, const TablePlan& plan) {
  for (std::size_t i = 0; i < plan.order.size(); ++i) {
    const auto& o = plan.order[i];
    w.raw(i == 0 ? " ORDER BY " : ", ").ident(alias_of(0)).raw(".").ident(o.column);
    w.raw(o.desc ? " DESC" : " ASC");
    if (o.nulls_first) w.raw(*o.nulls_first ? " NULLS FIRST" : " NULLS LAST");
  }
  if (plan.limit) w.raw(" LIMIT " + std::to_string(*plan.limit));
  if (plan.offset) w.raw(" OFFSET " + std::to_string(*plan.offset));
}

// The row set of a write, as the CTE _m.
void emit_write_cte(SqlWriter& w, const Schema& schema, const TablePlan& plan) {
  const std::string table = qualified(schema.name, plan.relation->name);
  w.raw("WITH _m AS (");
  switch (plan.action) {
    case Action::Insert: {
      w.raw("INSERT INTO ").raw(table).raw(" AS ").ident(alias_of(0)).raw(" (");
      for (std::size_t i = 0; i < plan.columns.size(); ++i) w.raw(i ? ", " : "").ident(plan.columns[i]);
      w.raw(") SELECT ");
      for (std::size_t i = 0; i < plan.columns.size(); ++i) w.raw(i ? ", " : "").raw("_p.").ident(plan.columns[i]);
      w.raw(" FROM json_populate_recordset(NULL::").raw(table).raw(", ").bind(plan.payload).raw("::json) AS _p");
      if (plan.prefs.resolution != Resolution::None) {
        w.raw(" ON CONFLICT (");
        for (std::size_t i = 0; i < plan.on_conflict.size(); ++i) w.raw(i ? ", " : "").ident(plan.on_conflict[i]);
        if (plan.prefs.resolution == Resolution::IgnoreDuplicates) {
          w.raw(") DO NOTHING");
        } else {
          w.raw(") DO UPDATE SET ");
          for (std::size_t i = 0; i < plan.columns.size(); ++i)
            w.raw(i ? ", " : "").ident(plan.columns[i]).raw(" = EXCLUDED.").ident(plan.columns[i]);
        }
      }
      break;
    }
    case Action::Update: {
      w.raw("UPDATE ").raw(table).raw(" AS ").ident(alias_of(0)).raw(" SET ");
      for (std::size_t i = 0; i < plan.columns.size(); ++i)
        w.raw(i ? ", " : "").ident(plan.columns[i]).raw(" = _p.").ident(plan.columns[i]);
      w.raw(" FROM (SELECT * FROM json_populate_record(NULL::").raw(table).raw(", ");
      w.bind(plan.payload).raw("::json)) AS _p");
      emit_where(w, alias_of(0), plan.filters);
      break;
    }
    case Action::Delete:
      w.raw("DELETE FROM ").raw(table).raw(" AS ").ident(alias_of(0));
      emit_where(w, alias_of(0), plan.filters);
      break;
    case Action::Read: break;
  }
  w.raw(" RETURNING ").ident(alias_of(0)).raw(".*) ");
}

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
      return fail(Err::UnknownPayloadColumn, "Could not find the '" + c + "' column of '" + rel.name + "' in the schema cache");
  return cols;
}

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
    plan.payload = (action == Action::Insert && body->is_object()) ? nlohmann::json::array({*body}).dump()
                                                                    : body->dump();
  }
  if (action == Action::Insert && prefs.resolution != Resolution::None) {
    plan.on_conflict = query.on_conflict.empty() ? rel->primary_key : query.on_conflict;
    if (plan.on_conflict.empty())
      return fail(Err::QueryGrammar, "on_conflict is required: '" + rel->name + "' has no primary key");
    for (const auto& c : plan.on_conflict)
      if (!rel->find(c)) return unknown_column(*rel, c);
  }
  if ((action == Action::Update || action == Action::Delete) && plan.filters.empty())
    return fail(Err::WriteWithoutFilter, std::string(action == Action::Update ? "UPDATE" : "DELETE") + " requires a WHERE clause", std::nullopt, "Add a filter such as id=eq.<value>");
  if (action == Action::Insert && plan.columns.empty())
    return fail(Err::InvalidJson, std::nullopt, "Send at least one column");
  return plan;
}

Statement table_sql(const Schema& schema, const TablePlan& plan) {
  SqlWriter w;
  const std::string body = "coalesce(json_agg(_r), '[]'::json)::text";
  if (plan.action == Action::Read) {
    w.raw("SELECT count(*)::text, ").raw(body);
    if (plan.prefs.count_exact) {
      w.raw(", (SELECT count(*) FROM ").raw(qualified(schema.name, plan.relation->name)).raw(" AS ").ident(alias_of(0));
      emit_where(w, alias_of(0), plan.filters);
      emit_inner_conditions(w, schema, plan.select, !plan.filters.empty());
      w.raw(")::text");
    }
    w.raw(" FROM (SELECT ");
    emit_select_list(w, schema, plan.select, 0);
    w.raw(" FROM ").raw(qualified(schema.name, plan.relation->name)).raw(" AS ").ident(alias_of(0));
    emit_where(w, alias_of(0), plan.filters);
    emit_inner_conditions(w, schema, plan.select, !plan.filters.empty());
    emit_order_limit(w, plan);
    w.raw(") _r");
    return w.finish();
  }
  emit_write_cte(w, schema, plan);
  if (plan.prefs.representation) {
    w.raw("SELECT count(*)::text, ").raw(body).raw(" FROM (SELECT ");
    emit_select_list(w, schema, plan.select, 0);
    w.raw(" FROM _m AS ").ident(alias_of(0));
    for (std::size_t i = 0; i < plan.order.size(); ++i) {
      const auto& o = plan.order[i];
      w.raw(i == 0 ? " ORDER BY " : ", ").ident(alias_of(0)).raw(".").ident(o.column).raw(o.desc ? " DESC" : " ASC");
    }
    w.raw(") _r");
  } else {
    w.raw("SELECT count(*)::text, NULL::text FROM _m");
  }
  return w.finish();
}

ApiResult<RpcPlan> plan_rpc(const Schema& schema, const std::string& name, const nlohmann::json& args) {
  if (!args.is_object()) return fail(Err::InvalidJson, std::nullopt, "Expected an object of named arguments");
  auto [begin, end] = schema.functions.equal_range(name);
  std::string wanted;
  for (auto it = args.begin(); it != args.end(); ++it) wanted += (wanted.empty() ? "" : ", ") + it.key();
  for (auto it = begin; it != end; ++it) {
    const Function& fn = it->second;
    bool fits = true;
    for (auto a = args.begin(); a != args.end() && fits; ++a) {
      bool known = false;
      for (const auto& fa : fn.args) known = known || fa.name == a.key();
      fits = known;
    }
    for (const auto& fa : fn.args)
      if (!fa.has_default && !args.contains(fa.name)) fits = false;
    if (!fits) continue;
    for (auto a = args.begin(); a != args.end(); ++a)
      if (a->is_string() && a->get<std::string>().find('\0') != std::string::npos)
        return fail(Err::NulInArgument, "invalid byte sequence: argument " + a.key() + " holds a NUL byte");
    RpcPlan plan;
    plan.function = &fn;
    for (const auto& fa : fn.args)
      if (args.contains(fa.name)) plan.args.emplace_back(&fa, argument_text(fa, args.at(fa.name)));
    return plan;
  }
  return fail(Err::UnknownFunction, "Could not find the function " + schema.name + "." + name + "(" + wanted + ") in the schema cache", "Searched for the function " + schema.name + "." + name + " with parameters " + wanted +
                       ", but no matches were found in the schema cache.");
}

Statement rpc_sql(const Schema& schema, const RpcPlan& plan) {
  SqlWriter call;
  call.raw(qualified(schema.name, plan.function->name)).raw("(");
  for (std::size_t i = 0; i < plan.args.size(); ++i) {
    call.raw(i ? ", " : "").ident(plan.args[i].first->name).raw(" := ").bind(plan.args[i].second);
    // The type comes from pg_catalog, never from the request.
    call.raw("::").raw(plan.args[i].first->type);
  }
  call.raw(")");
  Statement c = call.finish();
  std::string sql;
  switch (plan.function->shape) {
    case ReturnShape::Scalar: sql = "SELECT '1', to_json(" + c.sql + ")::text"; break;
    case ReturnShape::Void: sql = "SELECT count(*)::text, NULL::text FROM (SELECT " + c.sql + ") _v"; break;
    case ReturnShape::Composite:
      sql = "SELECT count(*)::text, (json_agg(_r) -> 0)::text FROM " + c.sql + " _r";
      break;
    case ReturnShape::SetOfComposite:
      sql = "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM " + c.sql + " _r";
      break;
    case ReturnShape::SetOfScalar:
      sql = "SELECT count(*)::text, coalesce(json_agg(_r.v), '[]'::json)::text FROM " + c.sql + " AS _r(v)";
      break;
  }
  return {sql, std::move(c.params)};
}

}  // namespace kv::gateway::rest
