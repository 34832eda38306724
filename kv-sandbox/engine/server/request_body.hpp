#pragma once
// Reading request bodies field by field, with a clear reason for the first bad one.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/http/json_body.hpp"

namespace kv::engine {

// Input nesting deeper than kv_common's limit is refused before parsing, because
// the parser recurses once per level.
using kv::http::json_nesting_ok;

class Body {
 public:
  // Empty text counts as {} (actions send "{}" but a bare POST is harmless).
  static std::optional<Body> parse(const std::string& text, std::string& error);

  // Field absent -> fallback; wrong type -> error recorded.
  std::optional<std::string> text(const char* name, std::size_t max_len = 200);
  std::optional<double> number(const char* name);  // null or absent -> nullopt
  bool present(const char* name) const { return j_.contains(name); }
  bool is_null(const char* name) const { return j_.contains(name) && j_[name].is_null(); }
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  nlohmann::json j_;
  std::string error_;
};

}  // namespace kv::engine
