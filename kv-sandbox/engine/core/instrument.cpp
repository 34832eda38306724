/*
 * Turns catalogue text into the forms the engine compares: symbol keys, weekday indexes and
 * minutes after midnight. The functions are pure and work byte by byte with the C character
 * classes; the two parsers report malformed input as -1.
 */
#include "instrument.hpp"

#include <array>
#include <cctype>

namespace kv::engine {

std::string symbol_key(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    // Slashes are dropped anywhere, so " eur/usd " becomes "EURUSD".
    if (s[i] == '/') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))));
  }
  return out;
}

int weekday_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  std::string lower;
  for (char c : name)
    if (!std::isspace(static_cast<unsigned char>(c)))
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (lower == kNames[i]) return static_cast<int>(i);
  return -1;
}

int minutes_from_clock(std::string_view text) {
  int h = 0, m = 0, digits = 0;
  std::size_t i = 0;
  // At most two hour digits are read, so "123:00" fails the ':' test that follows and gives -1.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 2) {
    h = h * 10 + (text[i] - '0');
    ++i, ++digits;
  }
  if (digits == 0 || i >= text.size() || text[i] != ':') return -1;
  ++i;
  if (i + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[i])) ||
      !std::isdigit(static_cast<unsigned char>(text[i + 1])))
    return -1;
  m = (text[i] - '0') * 10 + (text[i + 1] - '0');
  i += 2;
  if (i < text.size() && text[i] != ':') return -1;
  // 24:00 gives 1440 to end a session at midnight; 24:01 and minute 60 fail.
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return -1;
  return h * 60 + m;
}

}  // namespace kv::engine
