/*
 * Keeps topic subscriptions for websocket connections and fans messages out to them. Each
 * connection holds a small integer slot that is reused after removal. slots_ stores the
 * connection's id and a weak pointer, slot_of_ maps ids to slots, and each topic keeps a sorted
 * vector of slots. Public methods take mutex_, while slot_for, drop and live expect it already
 * held. Publishing collects live connections under the lock, sends after releasing it, and drops
 * connections whose pointer has expired.
 */
#include "kv/ws/hub.hpp"

#include <algorithm>
#include <map>

namespace kv::ws {

std::uint32_t Hub::slot_for(const std::shared_ptr<Connection>& connection) {
  const std::uint64_t id = connection->id();
  // A known connection keeps its slot, so subscribing it to many topics still uses one slot.
  if (auto it = slot_of_.find(id); it != slot_of_.end()) return it->second;
  std::uint32_t slot;
  if (!free_.empty()) {
    // Freed slots are reused last-in first-out. If slots 0 to 2 exist and 1 is dropped, the next
    // new connection gets 1.
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[slot] = {id, connection};
  slot_of_.emplace(id, slot);
  return slot;
}

void Hub::drop(std::uint64_t connection_id) {
  auto it = slot_of_.find(connection_id);
  if (it == slot_of_.end()) return;
  const std::uint32_t slot = it->second;
  // Every topic is visited, because a slot keeps no list of its topics. Topics left without
  // subscribers are erased.
  for (auto t = topics_.begin(); t != topics_.end();) {
    auto& subs = t->second;
    if (auto at = std::lower_bound(subs.begin(), subs.end(), slot); at != subs.end() && *at == slot) subs.erase(at);
    t = subs.empty() ? topics_.erase(t) : std::next(t);
  }
  slots_[slot] = {};
  free_.push_back(slot);
  slot_of_.erase(it);
}

std::vector<std::shared_ptr<Connection>> Hub::live(const std::vector<std::uint32_t>& slots) {
  std::vector<std::shared_ptr<Connection>> out;
  std::vector<std::uint64_t> gone;
  out.reserve(slots.size());
  for (auto slot : slots) {
    if (auto c = slots_[slot].connection.lock()) out.push_back(std::move(c));
    else gone.push_back(slots_[slot].id);
  }
  // Drops wait until after the loop, because drop edits topic vectors and slots may be one of
  // them.
  for (auto id : gone) drop(id);
  return out;
}

void Hub::subscribe(const std::string& topic, const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  const std::uint32_t slot = slot_for(connection);
  auto& subs = topics_[topic];
  // This is a sorted insert that ignores a repeated subscription.
  if (auto at = std::lower_bound(subs.begin(), subs.end(), slot); at == subs.end() || *at != slot) subs.insert(at, slot);
}

void Hub::unsubscribe(const std::string& topic, std::uint64_t connection_id) {
  std::lock_guard lock(mutex_);
  auto it = topics_.find(topic);
  auto slot = slot_of_.find(connection_id);
  if (it == topics_.end() || slot == slot_of_.end()) return;
  auto& subs = it->second;
  if (auto at = std::lower_bound(subs.begin(), subs.end(), slot->second); at != subs.end() && *at == slot->second)
    subs.erase(at);
  // The connection keeps its slot even when this was its last topic. Only remove() or an expired
  // pointer frees it.
  if (subs.empty()) topics_.erase(it);
}

void Hub::remove(std::uint64_t connection_id) {
  std::lock_guard lock(mutex_);
  drop(connection_id);
}

std::size_t Hub::publish(const std::string& topic, const Message& message, const std::string& coalesce_key) {
  // Collect under the lock, send outside it: send() only posts to the
  // session's strand, but a handler may call back into the hub.
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return 0;
    targets = live(it->second);
  }
  for (auto& t : targets) t->send(message, coalesce_key);
  // This counts connections handed the message, not deliveries that succeeded.
  return targets.size();
}

std::size_t Hub::publish_many(const std::vector<Publication>& publications) {
  struct Share {
    std::shared_ptr<Connection> connection;
    std::vector<std::uint32_t> picks;  // indexes into publications, in order
  };
  std::vector<Share> shares;  // in first-seen order, so the hand-over is stable
  std::size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    // picks_ is scratch space indexed by slot and kept across calls. Each entry is empty between
    // calls, and the clear() below restores that.
    if (picks_.size() < slots_.size()) picks_.resize(slots_.size());
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < publications.size(); ++i) {
      auto it = topics_.find(publications[i].topic);
      if (it == topics_.end()) continue;
      for (auto slot : it->second) {
        if (picks_[slot].empty()) seen.push_back(slot);
        // Indexes arrive in increasing order, so each slot's picks follow the order of the
        // publications. A topic listed twice adds its index twice.
        picks_[slot].push_back(i);
      }
    }
    std::vector<std::uint64_t> gone;
    shares.reserve(seen.size());
    for (auto slot : seen) {
      auto connection = slots_[slot].connection.lock();
      if (connection) {
        queued += picks_[slot].size();
        shares.push_back({std::move(connection), std::move(picks_[slot])});
      } else {
        gone.push_back(slots_[slot].id);
      }
      // A moved-from vector is not guaranteed empty, so it is cleared explicitly.
      picks_[slot].clear();
    }
    for (auto id : gone) drop(id);
  }
  // Subscribers of the same topics share one batch (usually all of them: a cycle's
  // quotes to sessions watching the same instruments).
  std::map<std::vector<std::uint32_t>, std::shared_ptr<const Batch>> batches;
  for (auto& share : shares) {
    // Keyed by the whole pick list. For example, publications A, B, C go to two sessions on A and
    // C and one session on B. The first two share the list {0, 2} and one Batch, the third gets
    // {1}, and 5 is returned.
    auto& batch = batches[share.picks];
    if (!batch) {
      std::vector<Outgoing> messages;
      messages.reserve(share.picks.size());
      for (auto i : share.picks) messages.push_back({publications[i].message, publications[i].coalesce_key});
      batch = std::make_shared<const Batch>(std::move(messages));
    }
    // One read-only Batch object goes to every session with the same picks.
    share.connection->send_batch(batch);
  }
  return queued;
}

std::size_t Hub::subscribers(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  auto it = topics_.find(topic);
  return it == topics_.end() ? 0 : it->second.size();
}

std::vector<std::string> Hub::topics_of(std::uint64_t connection_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto slot = slot_of_.find(connection_id);
  if (slot == slot_of_.end()) return out;
  for (const auto& [topic, subs] : topics_)
    if (std::binary_search(subs.begin(), subs.end(), slot->second)) out.push_back(topic);
  return out;
}

}  // namespace kv::ws
