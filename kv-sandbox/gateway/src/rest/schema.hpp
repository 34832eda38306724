#pragma once
// What the REST layer may touch: the exposed schema's relations, their
// columns, keys and foreign keys, and its functions. Every identifier in a
// request is checked against this model before any SQL is written.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::gateway::rest {

struct Column {
  std::string name;
  std::string type;  // format_type(), e.g. "timestamp with time zone"
  std::string udt;   // pg_type.typname, e.g. "timestamptz" (realtime column types)
};

struct Relation {
  std::string name;
  bool is_view = false;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;

  const Column* find(const std::string& column) const;
};

struct ForeignKey {
  std::string name;
  std::string table;  // referencing side
  std::vector<std::string> columns;
  std::string ref_table;  // referenced side
  std::vector<std::string> ref_columns;
};

struct FunctionArg {
  std::string name;
  std::string type;
  bool has_default = false;
};

enum class ReturnShape { Scalar, Composite, SetOfScalar, SetOfComposite, Void };

struct Function {
  std::string name;
  std::vector<FunctionArg> args;  // input arguments only, in order
  ReturnShape shape = ReturnShape::Scalar;
};

struct Schema {
  std::string name = "public";
  std::map<std::string, Relation> relations;
  std::vector<ForeignKey> foreign_keys;
  std::multimap<std::string, Function> functions;

  const Relation* relation(const std::string& name) const;
};

// One query returning the whole catalogue of a schema as a JSON document;
// bind the schema name as $1.
extern const char* const kCatalogQuery;

// Builds the model from the document that kCatalogQuery returns.
Schema schema_from_catalog(const std::string& schema_name, const nlohmann::json& doc);

}  // namespace kv::gateway::rest
