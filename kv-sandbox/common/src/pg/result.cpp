/*
 * Wraps a libpq result and converts its text-format cells into C++ values. The result is owned
 * with PQclear as its deleter, and an empty wrapper reports zero rows and columns. Cell reads go
 * through is_null's bounds check. Typed reads are convert<T> specialisations that throw
 * ConversionError through fail() when the text does not fit the type.
 */
#include "kv/pg/result.hpp"

#include <libpq-fe.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kv/pg/error.hpp"

namespace kv::pg {

std::string Error::to_string() const {
  // For example "53300: no database connection became free in time". The " (detail)" part is added
  // only when a detail exists.
  std::string s = sqlstate + ": " + message;
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}

Result::Result(pg_result* res) : res_(res, PQclear) {}

int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }

std::string_view Result::column_name(int col) const {
  const char* n = res_ ? PQfname(res_.get(), col) : nullptr;
  return n ? std::string_view(n) : std::string_view();
}

int Result::column(std::string_view name) const {
  // This is a linear scan. With duplicate column names the first one wins, and -1 means there is
  // no such column.
  for (int c = 0; c < columns(); ++c)
    if (column_name(c) == name) return c;
  return -1;
}

std::uint64_t Result::affected() const {
  const char* n = res_ ? PQcmdTuples(res_.get()) : nullptr;
  // PQcmdTuples gives an empty string for commands without a row count, and that reads as 0 here.
  if (!n || !*n) return 0;
  return std::strtoull(n, nullptr, 10);
}

bool Result::is_null(int row, int col) const {
  if (row < 0 || row >= rows() || col < 0 || col >= columns())
    throw ConversionError("row " + std::to_string(row) + " column " + std::to_string(col) + " out of range");
  // Both indexes are checked, so text() and every typed read throw instead of reading outside the
  // result.
  return PQgetisnull(res_.get(), row, col) != 0;
}

std::string_view Result::text(int row, int col) const {
  // NULL and an empty string both give an empty view, so callers must ask is_null when it matters.
  // The view points into the result and lives only as long as this Result.
  if (is_null(row, col)) return {};
  return std::string_view(PQgetvalue(res_.get(), row, col), static_cast<size_t>(PQgetlength(res_.get(), row, col)));
}

void Result::fail(int col, std::string_view type) const {
  // This produces messages such as "column price is not an integer".
  throw ConversionError("column " + std::string(column_name(col)) + " is not " + std::string(type));
}

template <>
std::string Result::convert<std::string>(std::string_view text, int) const {
  return std::string(text);
}

template <>
std::string_view Result::convert<std::string_view>(std::string_view text, int) const {
  return text;
}

template <>
bool Result::convert<bool>(std::string_view text, int col) const {
  // PostgreSQL prints booleans as t and f. The long spellings are accepted too, and anything else
  // throws.
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  fail(col, "a boolean");
}

template <>
std::int64_t Result::convert<std::int64_t>(std::string_view text, int col) const {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "12a", " 12" and values beyond the int64 range all fail.
  if (ec != std::errc() || p != text.data() + text.size()) fail(col, "an integer");
  return v;
}

template <>
double Result::convert<double>(std::string_view text, int col) const {
  // numeric, float8 and the special values PostgreSQL prints for them.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) fail(col, "a number");
  return v;
}

template <>
float Result::convert<float>(std::string_view text, int col) const {
  return static_cast<float>(convert<double>(text, col));
}

template <>
nlohmann::json Result::convert<nlohmann::json>(std::string_view text, int col) const {
  // Parsing without exceptions yields a discarded value on bad input, which becomes a
  // ConversionError here.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) fail(col, "JSON");
  return j;
}

}  // namespace kv::pg
