#pragma once
// SQL text is only ever written through these helpers: identifiers are
// quoted, every value from a request becomes a bound parameter.
#include <optional>
#include <string>
#include <vector>

namespace kv::gateway::rest {

using SqlParams = std::vector<std::optional<std::string>>;

struct Statement {
  std::string sql;
  SqlParams params;
};

std::string quote_ident(const std::string& name);
// "public"."table"
std::string qualified(const std::string& schema, const std::string& name);
// A PostgreSQL array literal {"a","b"} holding the given texts.
std::string array_literal(const std::vector<std::string>& items);

class SqlWriter {
 public:
  SqlWriter& raw(const std::string& text) {
    out_ += text;
    return *this;
  }
  SqlWriter& ident(const std::string& name) {
    out_ += quote_ident(name);
    return *this;
  }
  // Appends $n for the value and records it.
  SqlWriter& bind(std::optional<std::string> value) {
    params_.push_back(std::move(value));
    out_ += "$" + std::to_string(params_.size());
    return *this;
  }
  Statement finish() { return {std::move(out_), std::move(params_)}; }

 private:
  std::string out_;
  SqlParams params_;
};

}  // namespace kv::gateway::rest
