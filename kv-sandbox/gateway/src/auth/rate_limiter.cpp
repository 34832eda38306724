#include "auth/rate_limiter.hpp"

namespace kv::gateway::auth {

void RateLimiter::prune(std::deque<Clock::time_point>& hits, Clock::time_point now) const {
  while (!hits.empty() && now - hits.front() >= window_) hits.pop_front();
}

// Keys nobody uses any more are dropped now and then, so that a flood of
// distinct addresses cannot grow the table without bound.
void RateLimiter::prune_all(Clock::time_point now) {
  if (++calls_since_sweep_ < 1024) return;
  calls_since_sweep_ = 0;
  for (auto it = hits_.begin(); it != hits_.end();) {
    prune(it->second, now);
    it = it->second.empty() ? hits_.erase(it) : std::next(it);
  }
}

bool RateLimiter::try_take(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune_all(now);
  auto& hits = hits_[key];
  prune(hits, now);
  if (hits.size() >= limit_) return false;
  hits.push_back(now);
  return true;
}

void RateLimiter::record(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune_all(now);
  auto& hits = hits_[key];
  prune(hits, now);
  hits.push_back(now);
}

bool RateLimiter::exhausted(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = hits_.find(key);
  if (it == hits_.end()) return false;
  prune(it->second, now);
  return it->second.size() >= limit_;
}

}  // namespace kv::gateway::auth
