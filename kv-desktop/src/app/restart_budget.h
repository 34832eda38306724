#pragma once
// What to do when the web content's process dies: start it again, unless it
// died too often lately. A page that brings its process down on every load
// would otherwise spin the machine in a reload loop that the user cannot stop.
#include <chrono>
#include <cstddef>
#include <deque>

namespace kv::app {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { reload, give_up };

  // `limit` terminations within `window` give up; fewer reload.
  explicit RestartBudget(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(2))
      : limit_(limit), window_(window) {}

  Action on_termination(Clock::time_point now);
  // The user asked for a fresh start: earlier terminations no longer count.
  void forget() { recent_.clear(); }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

}  // namespace kv::app
