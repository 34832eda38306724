#pragma once
// Reading request bodies field by field, with a clear reason for the first bad one.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::engine {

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
