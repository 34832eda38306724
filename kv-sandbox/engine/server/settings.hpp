#pragma once
// The engine's own settings, read once from the environment at start.
#include <chrono>
#include <cstddef>
#include <set>
#include <string>

#include "kv/expected.hpp"

namespace kv::engine {

struct EngineSettings {
  // Market cycles per second: each one computes quotes, triggers and pushes.
  // 4 by default; raised (up to 20) for benchmarks of the terminal's market data.
  int quotes_per_second = 4;
  // Symbol keys held closed whatever their sessions say (tests, demonstrations).
  std::set<std::string> closed_symbols;
  // Every market open whatever its sessions say, so that benchmarks of the terminal get
  // quotes for every instrument at any hour (KV_ENGINE_ALL_MARKETS_OPEN=on|off).
  bool all_markets_open = false;
  // Every instrument's quote at every cycle, moved or not (KV_ENGINE_EVERY_QUOTE=on|off), so
  // benchmarks of the terminal's quote path get exactly instruments × cycles quotes a second.
  bool every_quote = false;
  // Stream connections: in all, and per user.
  std::size_t max_streams = 2000;
  std::size_t max_streams_per_user = 20;
  // Seeded leaders trading by themselves (KV_ENGINE_BOTS=on|off); tests switch them off.
  bool bots = true;

  std::chrono::milliseconds cycle() const { return std::chrono::milliseconds(1000 / quotes_per_second); }

  // KV_ENGINE_QUOTES_PER_SECOND, KV_ENGINE_CLOSED_SYMBOLS (comma-separated), KV_ENGINE_ALL_MARKETS_OPEN, KV_ENGINE_EVERY_QUOTE,
  // KV_ENGINE_MAX_STREAMS, KV_ENGINE_MAX_STREAMS_PER_USER. A malformed value is an
  // error naming the variable, never silently replaced by the default.
  static Expected<EngineSettings, std::string> from_env();
};

}  // namespace kv::engine
