/*
 * Turns a checked TablePlan or RpcPlan into one statement through a single SqlWriter, so $n
 * placeholders are numbered in the order values are written. Reads aggregate a derived table _r;
 * writes run in a CTE _m with RETURNING; embeds become correlated subqueries. Table aliases are
 * _t<level>: _t0 is the requested relation and each embed nests one level deeper, which is how
 * join and filter text names the right table.
 */
#include "rest/statement.hpp"

namespace kv::gateway::rest {
namespace {


// Level 2 gives "_t2", a relation embedded inside an embed.
std::string alias_of(int level) { return "_t" + std::to_string(level); }

void emit_filter(SqlWriter& w, const std::string& alias, const Filter& f) {
  // Negation wraps the whole node, leaf or group, so NOT applies after AND/OR are grouped.
  if (f.negated) w.raw("NOT (");
  if (f.kind != Filter::Kind::Leaf) {
    if (f.children.empty()) {
      // An empty group gets its identity value: AND of nothing is TRUE, OR of nothing is FALSE.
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
    // The column comes from the checked plan and is quoted; comparison values below are bound,
    // never spliced.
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
        // '*' stands for the SQL wildcard, so ab*c is bound as ab%c; every other character, '%'
        // included, passes unchanged.
        std::string pattern = c.value;
        for (auto& ch : pattern)
          if (ch == '*') ch = '%';
        w.raw(c.op == Op::Like ? " LIKE " : " ILIKE ").bind(pattern);
        break;
      }
      // The whole list is one text parameter in array-literal form, e.g. {"a","b"}, compared with
      // = ANY.
      case Op::In: w.raw(" = ANY (").bind(array_literal(c.list)).raw(")"); break;
      case Op::Is:
        // Only these four words map to their own tests; any other value falls through to IS
        // UNKNOWN.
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
  // Each pair is (child column, parent column): the child is at level+1, the parent at level, so
  // one pair gives WHERE "_t1"."x" = "_t0"."y".
  for (std::size_t i = 0; i < e.join.size(); ++i) {
    w.raw(i == 0 ? " WHERE " : " AND ");
    w.ident(alias_of(level + 1)).raw(".").ident(e.join[i].first).raw(" = ");
    w.ident(alias_of(level)).raw(".").ident(e.join[i].second);
  }
}

void emit_embed(SqlWriter& w, const Schema& schema, const EmbedPlan& e, int level) {
  // The derived-table alias carries the level so nested embeds do not clash.
  std::string sub = "_e" + std::to_string(level + 1);
  // A to-one embed yields one object via row_to_json and LIMIT 1; a to-many embed yields an array,
  // with coalesce turning no rows into [] instead of NULL.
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
        // Only the first plan in item.embed is emitted.
        emit_embed(w, schema, item.embed.front(), level);
        w.raw(" AS ").ident(item.alias);
        break;
    }
  }
}

// `!inner` embeds drop parent rows that have no match.
void emit_inner_conditions(SqlWriter& w, const Schema& schema, const SelectPlan& plan, bool has_where) {
  // Each such embed adds an EXISTS subquery over its join at fixed levels (_t1 against _t0), so it
  // fits embeds of the top relation; has_where picks between opening WHERE and appending AND.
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
  // Limit and offset are numbers, so they are written as literals rather than bound.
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
      // json_populate_recordset types each JSON field by the table's own row type; only
      // plan.columns are inserted, so other columns take their defaults.
      w.raw(" FROM json_populate_recordset(NULL::").raw(table).raw(", ").bind(plan.payload).raw("::json) AS _p");
      if (plan.prefs.resolution != Resolution::None) {
        w.raw(" ON CONFLICT (");
        for (std::size_t i = 0; i < plan.on_conflict.size(); ++i) w.raw(i ? ", " : "").ident(plan.on_conflict[i]);
        if (plan.prefs.resolution == Resolution::IgnoreDuplicates) {
          w.raw(") DO NOTHING");
        } else {
          // Any resolution other than IgnoreDuplicates overwrites each inserted column from
          // EXCLUDED on a conflict over plan.on_conflict.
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
      // Update reads a single JSON object, so every row matching the filters gets the same values
      // from _p.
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
  // RETURNING every column makes _m hold exactly the affected rows, which the outer SELECT counts
  // and renders.
  w.raw(" RETURNING ").ident(alias_of(0)).raw(".*) ");
}

}  // namespace

Statement table_sql(const Schema& schema, const TablePlan& plan) {
  SqlWriter w;
  // json_agg over no rows is NULL, so coalesce makes the body [].
  const std::string body = "coalesce(json_agg(_r), '[]'::json)::text";
  if (plan.action == Action::Read) {
    // count(*) counts the rows of _r, i.e. after limit and offset, not the table total.
    w.raw("SELECT count(*)::text, ").raw(body);
    if (plan.prefs.count_exact) {
      // The exact total repeats the filters and inner conditions without order, limit or offset;
      // its values are bound again with new numbers, so a filter x = 5 is $1 here and $2 in the
      // main query.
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
  // With a representation wanted, affected rows are rendered with the select list and order (no
  // nulls placement); otherwise only their count is returned and the body is NULL.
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

Statement rpc_sql(const Schema& schema, const RpcPlan& plan) {
  SqlWriter call;
  call.raw(qualified(schema.name, plan.function->name)).raw("(");
  for (std::size_t i = 0; i < plan.args.size(); ++i) {
    // Named notation means the plan's argument order need not match the function's; each bound
    // text is cast to the argument's type.
    call.raw(i ? ", " : "").ident(plan.args[i].first->name).raw(" := ").bind(plan.args[i].second);
    // The type comes from pg_catalog, never from the request.
    call.raw("::").raw(plan.args[i].first->type);
  }
  call.raw(")");
  Statement c = call.finish();
  std::string sql;
  switch (plan.function->shape) {
    // A scalar call yields one row, so the count is the literal '1'.
    case ReturnShape::Scalar: sql = "SELECT '1', to_json(" + c.sql + ")::text"; break;
    // Counting the single row of the call keeps the (count, body) shape with a NULL body.
    case ReturnShape::Void: sql = "SELECT count(*)::text, NULL::text FROM (SELECT " + c.sql + ") _v"; break;
    case ReturnShape::Composite:
      // The first aggregated row is the body; with no row, json_agg is NULL and so is the body.
      sql = "SELECT count(*)::text, (json_agg(_r) -> 0)::text FROM " + c.sql + " _r";
      break;
    case ReturnShape::SetOfComposite:
      sql = "SELECT count(*)::text, coalesce(json_agg(_r), '[]'::json)::text FROM " + c.sql + " _r";
      break;
    case ReturnShape::SetOfScalar:
      // Naming the single output column v makes json_agg return bare values, e.g. [1,2], rather
      // than objects.
      sql = "SELECT count(*)::text, coalesce(json_agg(_r.v), '[]'::json)::text FROM " + c.sql + " AS _r(v)";
      break;
  }
  return {sql, std::move(c.params)};
}

}  // namespace kv::gateway::rest
