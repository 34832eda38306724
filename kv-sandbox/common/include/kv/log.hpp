#pragma once
// One line per event on stderr: "<UTC time> <LEVEL> <component>: <message>".
// The threshold comes from KV_LOG_LEVEL (debug, info, warn, error; default info).
// Never pass secrets, tokens or passwords to these functions.
#include <string>
#include <string_view>

namespace kv::log {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

void set_threshold(Level level);
Level threshold();
bool enabled(Level level);

// Writes one line; newlines and control characters in the message are escaped
// so that one event always stays one line.
void write(Level level, std::string_view component, std::string_view message);

// Formats the line that write() prints, without the time stamp (for tests).
std::string format_body(Level level, std::string_view component, std::string_view message);

class Logger {
 public:
  explicit Logger(std::string component) : component_(std::move(component)) {}
  void debug(std::string_view m) const { write(Level::debug, component_, m); }
  void info(std::string_view m) const { write(Level::info, component_, m); }
  void warn(std::string_view m) const { write(Level::warn, component_, m); }
  void error(std::string_view m) const { write(Level::error, component_, m); }
  const std::string& component() const { return component_; }

 private:
  std::string component_;
};

}  // namespace kv::log
