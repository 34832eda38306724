/*
 * Builds the in-memory Schema from one catalog query. kCatalogQuery takes a schema name as $1 and
 * returns one JSON text listing that schema's relations, the foreign keys between them, and its
 * functions. schema_from_catalog reads that document into Relation, ForeignKey and Function
 * records keyed by name. Relation::find and Schema::relation are the lookups the planner uses, and
 * both return null on a miss.
 */
#include "rest/schema.hpp"

namespace kv::gateway::rest {

// Linear scan in the catalog's attnum order; the first column with that name wins.
const Column* Relation::find(const std::string& column) const {
  for (const auto& c : columns)
    if (c.name == column) return &c;
  return nullptr;
}

const Relation* Schema::relation(const std::string& rel) const {
  auto it = relations.find(rel);
  return it == relations.end() ? nullptr : &it->second;
}

// $1 filters both relations and functions. Each list is wrapped in coalesce so an empty one
// arrives as [] rather than null. A foreign key is listed only when both of its tables are in
// rels, so keys pointing outside the schema are left out. Function arguments iterate over
// proallargtypes, which includes output arguments, when it exists, and otherwise over pronargs;
// proargtypes is zero-based, hence i - 1. A missing proargmodes makes every mode 'i'.
const char* const kCatalogQuery = R"SQL(
with rels as (
  select c.oid, c.relname, c.relkind
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = $1 and c.relkind in ('r', 'v', 'm', 'p', 'f')
)
select json_build_object(
  'relations', coalesce((
    select json_agg(json_build_object(
      'name', r.relname,
      'is_view', r.relkind in ('v', 'm'),
      'columns', (select coalesce(json_agg(json_build_object(
                     'name', a.attname,
                     'type', format_type(a.atttypid, a.atttypmod),
                     'udt', t.typname) order by a.attnum), '[]')
                  from pg_attribute a join pg_type t on t.oid = a.atttypid
                  where a.attrelid = r.oid and a.attnum > 0 and not a.attisdropped),
      'primary_key', (select coalesce(json_agg(a.attname order by k.ord), '[]')
                      from pg_constraint pc
                      cross join lateral unnest(pc.conkey) with ordinality as k(attnum, ord)
                      join pg_attribute a on a.attrelid = pc.conrelid and a.attnum = k.attnum
                      where pc.conrelid = r.oid and pc.contype = 'p')))
    from rels r), '[]'),
  'foreign_keys', coalesce((
    select json_agg(json_build_object(
      'name', pc.conname,
      'table', src.relname,
      'ref_table', dst.relname,
      'columns', (select json_agg(a.attname order by k.ord)
                  from unnest(pc.conkey) with ordinality as k(attnum, ord)
                  join pg_attribute a on a.attrelid = pc.conrelid and a.attnum = k.attnum),
      'ref_columns', (select json_agg(a.attname order by k.ord)
                      from unnest(pc.confkey) with ordinality as k(attnum, ord)
                      join pg_attribute a on a.attrelid = pc.confrelid and a.attnum = k.attnum)))
    from pg_constraint pc
    join rels src on src.oid = pc.conrelid
    join rels dst on dst.oid = pc.confrelid
    where pc.contype = 'f'), '[]'),
  'functions', coalesce((
    select json_agg(json_build_object(
      'name', p.proname,
      'retset', p.proretset,
      'rettype', format_type(p.prorettype, null),
      'rettyptype', rt.typtype,
      'table_result', coalesce('t' = any(p.proargmodes::text[]), false),
      'args', (select coalesce(json_agg(json_build_object(
                  'name', coalesce(p.proargnames[i], ''),
                  'type', format_type(coalesce(p.proallargtypes[i], p.proargtypes[i - 1]), null),
                  'mode', coalesce(p.proargmodes[i]::text, 'i'),
                  'position', i) order by i), '[]')
               from generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) i),
      'nargdefaults', p.pronargdefaults))
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    join pg_type rt on rt.oid = p.prorettype
    where n.nspname = $1 and p.prokind = 'f'), '[]')
)::text
)SQL";

Schema schema_from_catalog(const std::string& schema_name, const nlohmann::json& doc) {
  Schema s;
  s.name = schema_name;
  // value() with an empty-array default makes a missing top-level key yield nothing, while at()
  // inside each entry throws when a field is absent.
  for (const auto& r : doc.value("relations", nlohmann::json::array())) {
    Relation rel;
    rel.name = r.at("name").get<std::string>();
    rel.is_view = r.at("is_view").get<bool>();
    for (const auto& c : r.at("columns"))
      rel.columns.push_back({c.at("name").get<std::string>(), c.at("type").get<std::string>(),
                             c.at("udt").get<std::string>()});
    for (const auto& k : r.at("primary_key")) rel.primary_key.push_back(k.get<std::string>());
    // emplace does not replace an existing entry, so the first relation of a given name is kept.
    s.relations.emplace(rel.name, std::move(rel));
  }
  for (const auto& f : doc.value("foreign_keys", nlohmann::json::array())) {
    ForeignKey fk;
    fk.name = f.at("name").get<std::string>();
    fk.table = f.at("table").get<std::string>();
    fk.ref_table = f.at("ref_table").get<std::string>();
    for (const auto& c : f.at("columns")) fk.columns.push_back(c.get<std::string>());
    for (const auto& c : f.at("ref_columns")) fk.ref_columns.push_back(c.get<std::string>());
    s.foreign_keys.push_back(std::move(fk));
  }
  for (const auto& f : doc.value("functions", nlohmann::json::array())) {
    Function fn;
    fn.name = f.at("name").get<std::string>();
    const auto& args = f.at("args");
    // Counts only modes i, b and v as inputs; output-only modes are skipped both here and below.
    int inputs = 0;
    for (const auto& a : args) {
      std::string mode = a.at("mode").get<std::string>();
      if (mode == "i" || mode == "b" || mode == "v") inputs++;
    }
    // Defaults belong to the last inputs. With 4 inputs and 1 default, only the fourth input (seen
    // 4 > 3) is marked as having a default.
    int defaults = f.value("nargdefaults", 0);
    int seen = 0;
    for (const auto& a : args) {
      std::string mode = a.at("mode").get<std::string>();
      if (mode != "i" && mode != "b" && mode != "v") continue;
      seen++;
      fn.args.push_back({a.at("name").get<std::string>(), a.at("type").get<std::string>(),
                         seen > inputs - defaults});
    }
    bool set = f.at("retset").get<bool>();
    std::string typtype = f.at("rettyptype").get<std::string>();
    // The result counts as composite when the return type is composite, when any argument has mode
    // 't', or when the type is record.
    bool composite = typtype == "c" || f.at("table_result").get<bool>() ||
                     f.at("rettype").get<std::string>() == "record";
    // void is checked first, so a void function is Void whether or not it returns a set.
    if (f.at("rettype").get<std::string>() == "void")
      fn.shape = ReturnShape::Void;
    else if (set)
      fn.shape = composite ? ReturnShape::SetOfComposite : ReturnShape::SetOfScalar;
    else
      fn.shape = composite ? ReturnShape::Composite : ReturnShape::Scalar;
    // Functions are keyed by name alone; for an overloaded name, emplace keeps the first entry the
    // query returned.
    s.functions.emplace(fn.name, std::move(fn));
  }
  return s;
}

}  // namespace kv::gateway::rest
