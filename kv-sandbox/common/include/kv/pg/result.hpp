#pragma once
// Rows of a query, read as text with typed accessors.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

struct pg_result;

namespace kv::pg {

// Thrown by Result::get when the asked type does not fit the column: NULL
// into a non-optional, or text that does not parse. That is a mismatch
// between the SQL and the code, not a run-time condition.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

class Result {
 public:
  Result() = default;
  explicit Result(pg_result* res);

  int rows() const;
  int columns() const;
  bool empty() const { return rows() == 0; }
  std::string_view column_name(int col) const;
  int column(std::string_view name) const;  // -1 when absent
  std::uint64_t affected() const;            // rows touched by INSERT/UPDATE/DELETE

  bool is_null(int row, int col) const;
  std::string_view text(int row, int col) const;  // "" for NULL

  // T: std::string, std::string_view, bool, any integer, double, float,
  // nlohmann::json (json/jsonb columns) or std::optional of those.
  template <class T>
  T get(int row, int col) const {
    if constexpr (is_optional<T>::value) {
      if (is_null(row, col)) return std::nullopt;
      return get<typename T::value_type>(row, col);
    } else {
      if (is_null(row, col)) throw ConversionError("NULL in column " + std::string(column_name(col)));
      return convert<T>(text(row, col), col);
    }
  }
  template <class T>
  T get(int row, std::string_view col) const {
    int c = column(col);
    if (c < 0) throw ConversionError("no column " + std::string(col));
    return get<T>(row, c);
  }

 private:
  template <class T>
  T convert(std::string_view text, int col) const;
  [[noreturn]] void fail(int col, std::string_view type) const;

  std::shared_ptr<pg_result> res_;
};

template <>
std::string Result::convert<std::string>(std::string_view text, int col) const;
template <>
std::string_view Result::convert<std::string_view>(std::string_view text, int col) const;
template <>
bool Result::convert<bool>(std::string_view text, int col) const;
template <>
double Result::convert<double>(std::string_view text, int col) const;
template <>
float Result::convert<float>(std::string_view text, int col) const;
template <>
std::int64_t Result::convert<std::int64_t>(std::string_view text, int col) const;
template <>
nlohmann::json Result::convert<nlohmann::json>(std::string_view text, int col) const;

template <class T>
T Result::convert(std::string_view text, int col) const {
  static_assert(std::is_integral_v<T>, "unsupported column type");
  auto wide = convert<std::int64_t>(text, col);
  if (wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (wide > 0 && static_cast<std::uint64_t>(wide) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
    fail(col, "integer in range");
  return static_cast<T>(wide);
}

}  // namespace kv::pg
