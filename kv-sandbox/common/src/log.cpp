/*
 * Writes leveled, timestamped log lines to standard error. The threshold is read once from
 * KV_LOG_LEVEL into an atomic and can be changed by set_threshold. write drops messages below it,
 * prefixes a UTC timestamp with milliseconds, and escapes control bytes in the component and
 * message so each entry stays on one line.
 */
#include "kv/log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kv::log {
namespace {

// An unset or unknown value falls back to info; "warning" is accepted as an alias of "warn".
Level level_from_env() {
  const char* v = std::getenv("KV_LOG_LEVEL");
  if (!v) return Level::info;
  std::string s(v);
  if (s == "debug") return Level::debug;
  if (s == "warn" || s == "warning") return Level::warn;
  if (s == "error") return Level::error;
  return Level::info;
}

std::atomic<int>& threshold_cell() {
  // A function-local static is initialized once on first use, so a later change to the environment
  // is ignored.
  static std::atomic<int> cell{static_cast<int>(level_from_env())};
  return cell;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

// Newline, CR and tab get backslash escapes, while other control bytes and DEL become \xNN, so
// 0x1b gives \x1b. Bytes from 0x80 up pass through, so UTF-8 text stays intact.
void append_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else out += static_cast<char>(c);
  }
}

}  // namespace

void set_threshold(Level level) { threshold_cell().store(static_cast<int>(level)); }
Level threshold() { return static_cast<Level>(threshold_cell().load()); }
bool enabled(Level level) { return static_cast<int>(level) >= threshold_cell().load(); }

std::string format_body(Level level, std::string_view component, std::string_view message) {
  std::string line;
  line.reserve(component.size() + message.size() + 16);
  line += level_name(level);
  line += ' ';
  append_escaped(line, component);
  line += ": ";
  append_escaped(line, message);
  return line;
}

void write(Level level, std::string_view component, std::string_view message) {
  if (!enabled(level)) return;
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the same time point as the seconds, so the stamp stays consistent.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r fills the caller's struct, so no static buffer is shared between threads.
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line = stamp;
  line += format_body(level, component, message);
  line += '\n';
  // A single write() keeps lines from different threads whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // An error or a zero-byte write abandons the rest of the line; a partial write continues from
    // where it stopped.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kv::log
