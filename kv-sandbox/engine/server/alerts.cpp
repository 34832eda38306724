#include "alerts.hpp"

namespace kv::engine {

void AlertBook::put(WatchedAlert a) {
  std::lock_guard lock(mu_);
  by_id_[a.id] = std::move(a);
}

void AlertBook::move(const std::string& id, double price) {
  std::lock_guard lock(mu_);
  if (auto it = by_id_.find(id); it != by_id_.end()) it->second.price = price;
}

std::optional<WatchedAlert> AlertBook::get(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

void AlertBook::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  by_id_.erase(id);
}

std::vector<AlertHit> AlertBook::crossed(const std::string& instrument_id, const Quote& q) {
  std::vector<AlertHit> out;
  if (!q.valid()) return out;
  std::lock_guard lock(mu_);
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    const auto& a = it->second;
    const bool hit = a.instrument_id == instrument_id &&
                     (a.direction == "above" ? q.bid >= a.price : q.bid <= a.price);
    if (hit) {
      out.push_back({a.id, a.sub_account_id, a.instrument_id, a.direction, a.price});
      it = by_id_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace kv::engine
