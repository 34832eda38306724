/*
 * Builds the engine's settings from environment variables, starting from the struct's defaults and
 * overriding each variable that is set to a non-empty value. Numeric variables go through whole(),
 * which parses and range-checks them; the on/off flags accept exactly "on" or "off"; closed
 * symbols come from a comma-separated list. The first bad value ends the read with an error naming
 * its variable, so a start never runs on half-applied settings.
 */
#include "settings.hpp"

#include <cstdlib>
#include <string_view>

#include "instrument.hpp"

namespace kv::engine {

namespace {

// Whole number in [low, high] from the variable, or `fallback` when it is unset.
Expected<long, std::string> whole(const char* name, long fallback, long low, long high) {
  const char* raw = std::getenv(name);
  // An empty value counts as unset, so `KV_ENGINE_MAX_STREAMS=` keeps the default.
  if (!raw || !*raw) return fallback;
  char* end = nullptr;
  const long v = std::strtol(raw, &end, 10);
  // `end` must reach the terminator, so "5x" and "" are refused; an overflowing value comes back
  // from strtol as LONG_MAX, which is above every `high` here.
  if (*end != '\0' || v < low || v > high)
    return unexpected(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high));
  return v;
}

}  // namespace

Expected<EngineSettings, std::string> EngineSettings::from_env() {
  EngineSettings s;
  auto qps = whole("KV_ENGINE_QUOTES_PER_SECOND", s.quotes_per_second, 1, 20);
  if (!qps) return unexpected(qps.error());
  // The 1 to 20 range keeps cycle() from dividing by zero; at 20 a cycle lasts 1000 / 20 = 50 ms,
  // at the default 4 it lasts 250 ms.
  s.quotes_per_second = static_cast<int>(*qps);
  auto streams = whole("KV_ENGINE_MAX_STREAMS", static_cast<long>(s.max_streams), 1, 100000);
  if (!streams) return unexpected(streams.error());
  s.max_streams = static_cast<std::size_t>(*streams);
  auto per_user = whole("KV_ENGINE_MAX_STREAMS_PER_USER", static_cast<long>(s.max_streams_per_user), 1, 10000);
  if (!per_user) return unexpected(per_user.error());
  s.max_streams_per_user = static_cast<std::size_t>(*per_user);
  if (const char* raw = std::getenv("KV_ENGINE_BOTS"); raw && *raw) {
    const std::string_view v(raw);
    if (v != "on" && v != "off") return unexpected(std::string("KV_ENGINE_BOTS must be on or off"));
    s.bots = v == "on";
  }
  if (const char* raw = std::getenv("KV_ENGINE_ALL_MARKETS_OPEN"); raw && *raw) {
    const std::string_view v(raw);
    if (v != "on" && v != "off") return unexpected(std::string("KV_ENGINE_ALL_MARKETS_OPEN must be on or off"));
    s.all_markets_open = v == "on";
  }
  if (const char* raw = std::getenv("KV_ENGINE_EVERY_QUOTE"); raw && *raw) {
    const std::string_view v(raw);
    if (v != "on" && v != "off") return unexpected(std::string("KV_ENGINE_EVERY_QUOTE must be on or off"));
    s.every_quote = v == "on";
  }
  // Unlike the flags, an empty value is accepted here and simply yields no symbols.
  if (const char* raw = std::getenv("KV_ENGINE_CLOSED_SYMBOLS")) {
    std::string_view all(raw);
    while (!all.empty()) {
      const auto comma = all.find(',');
      // With no comma left, substr(0, npos) takes the rest, so "A,,B" is cut into "A", "" and "B".
      const std::string key = symbol_key(all.substr(0, comma));
      // Pieces whose key comes out empty, as from ",," or a trailing comma, are dropped;
      // duplicates collapse in the set.
      if (!key.empty()) s.closed_symbols.insert(key);
      all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    }
  }
  return s;
}

}  // namespace kv::engine
