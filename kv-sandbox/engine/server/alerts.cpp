/*
 * Keeps each alert in three indexes under one mutex. by_id_ holds the alert itself, by_instrument_
 * files its id in the "above" or "below" multimap of its instrument's ladder, and per_sub_ counts
 * alerts per sub-account. put, move and remove keep all three in step. unindex is their shared
 * step that undoes the ladder entry and the count, so it must run with mu_ held and before by_id_
 * drops the alert. crossed walks a ladder from the bid's side inward and removes every alert it
 * fires.
 */
#include "alerts.hpp"

namespace kv::engine {

// Only the ladder entry whose id matches is erased, since several alerts may share a price. An
// instrument left with no alerts loses its ladder. A sub-account whose count reaches zero loses
// its entry, so count() then reports 0 from the missing key.
void AlertBook::unindex(const WatchedAlert& a) {
  auto ladder = by_instrument_.find(a.instrument_id);
  if (ladder != by_instrument_.end()) {
    auto& side = a.direction == "above" ? ladder->second.above : ladder->second.below;
    auto [from, to] = side.equal_range(a.price);
    for (auto it = from; it != to; ++it)
      if (it->second == a.id) {
        side.erase(it);
        break;
      }
    if (ladder->second.above.empty() && ladder->second.below.empty()) by_instrument_.erase(ladder);
  }
  if (auto n = per_sub_.find(a.sub_account_id); n != per_sub_.end() && --n->second == 0) per_sub_.erase(n);
}

void AlertBook::put(WatchedAlert a) {
  std::lock_guard lock(mu_);
  // Putting an id again replaces the old alert: its old ladder entry and count are undone first,
  // so the count does not grow twice.
  if (auto old = by_id_.find(a.id); old != by_id_.end()) unindex(old->second);
  auto& ladder = by_instrument_[a.instrument_id];
  (a.direction == "above" ? ladder.above : ladder.below).emplace(a.price, a.id);
  ++per_sub_[a.sub_account_id];
  by_id_[a.id] = std::move(a);
}

void AlertBook::move(const std::string& id, double price) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  unindex(it->second);
  // unindex took one from the count and the next lines give it back, so a move leaves count()
  // unchanged.
  it->second.price = price;
  auto& ladder = by_instrument_[it->second.instrument_id];
  (it->second.direction == "above" ? ladder.above : ladder.below).emplace(price, id);
  ++per_sub_[it->second.sub_account_id];
}

std::optional<WatchedAlert> AlertBook::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

std::size_t AlertBook::count(const std::string& sub) const {
  std::lock_guard lock(mu_);
  auto it = per_sub_.find(sub);
  return it == per_sub_.end() ? 0 : it->second;
}

void AlertBook::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  unindex(it->second);
  by_id_.erase(it);
}

std::vector<AlertHit> AlertBook::crossed(const std::string& instrument_id, const Quote& q) {
  std::vector<AlertHit> out;
  if (!q.valid()) return out;
  std::lock_guard lock(mu_);
  auto ladder = by_instrument_.find(instrument_id);
  if (ladder == by_instrument_.end()) return out;
  std::vector<std::string> hit;
  // "above" prices are walked from the lowest up, stopping at the first above the bid; "below"
  // prices from the highest down, stopping at the first under it. With bid 1.10, above alerts at
  // 1.08 and 1.12 give 1.08 only.
  for (auto it = ladder->second.above.begin(); it != ladder->second.above.end() && it->first <= q.bid; ++it)
    hit.push_back(it->second);
  for (auto it = ladder->second.below.rbegin(); it != ladder->second.below.rend() && it->first >= q.bid; ++it)
    hit.push_back(it->second);
  // Ids are gathered first and removed afterwards, because unindex erases from the multimaps being
  // walked.
  for (const auto& id : hit) {
    auto a = by_id_.find(id);
    if (a == by_id_.end()) continue;
    out.push_back({a->second.id, a->second.sub_account_id, a->second.instrument_id, a->second.direction, a->second.price});
    unindex(a->second);  // may drop the ladder: `ladder` is not used after this loop starts
    by_id_.erase(a);
  }
  return out;
}

}  // namespace kv::engine
