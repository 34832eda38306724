/*
 * Drops terminations older than the window, records the new one, and gives up once the count
 * reaches the limit.
 */
#include "app/restart_budget.h"

namespace kv::app {

RestartBudget::Action RestartBudget::on_termination(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() >= limit_ ? Action::give_up : Action::reload;
}

}  // namespace kv::app
