#pragma once
// Counts attempts per key (an address or a client) in a sliding window, in
// memory: the sandbox runs one gateway, and a restart forgets nothing an
// attacker could not try again anyway after the window.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kv::gateway::auth {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(std::size_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // True when `key` is still under its limit; the attempt is then counted.
  bool try_take(const std::string& key, Clock::time_point now = Clock::now());
  // Counts an attempt without asking (e.g. a failed sign-in).
  void record(const std::string& key, Clock::time_point now = Clock::now());
  // True when `key` has used up its limit.
  bool exhausted(const std::string& key, Clock::time_point now = Clock::now());

 private:
  void prune(std::deque<Clock::time_point>& hits, Clock::time_point now) const;
  void prune_all(Clock::time_point now);

  std::size_t limit_;
  std::chrono::seconds window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> hits_;
  std::size_t calls_since_sweep_ = 0;
};

}  // namespace kv::gateway::auth
