#include "kv/ws/hub.hpp"

#include <map>

namespace kv::ws {

void Hub::subscribe(const std::string& topic, const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  topics_[topic][connection->id()] = connection;
}

void Hub::unsubscribe(const std::string& topic, std::uint64_t connection_id) {
  std::lock_guard lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return;
  it->second.erase(connection_id);
  if (it->second.empty()) topics_.erase(it);
}

void Hub::remove(std::uint64_t connection_id) {
  std::lock_guard lock(mutex_);
  for (auto it = topics_.begin(); it != topics_.end();) {
    it->second.erase(connection_id);
    it = it->second.empty() ? topics_.erase(it) : std::next(it);
  }
}

std::size_t Hub::publish(const std::string& topic, const Message& message, const std::string& coalesce_key) {
  // Collect under the lock, send outside it: send() only posts to the
  // session's strand, but a handler may call back into the hub.
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return 0;
    for (auto c = it->second.begin(); c != it->second.end();) {
      if (auto live = c->second.lock()) {
        targets.push_back(std::move(live));
        ++c;
      } else {
        c = it->second.erase(c);
      }
    }
    if (it->second.empty()) topics_.erase(it);
  }
  for (auto& t : targets) t->send(message, coalesce_key);
  return targets.size();
}

std::size_t Hub::publish_many(const std::vector<Publication>& publications) {
  struct Share {
    std::shared_ptr<Connection> connection;
    std::vector<std::uint32_t> picks;  // indexes into publications, in order
  };
  std::unordered_map<std::uint64_t, Share> shares;
  std::vector<std::uint64_t> order;  // first-seen order, so the hand-over is stable
  std::size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    for (std::uint32_t i = 0; i < publications.size(); ++i) {
      auto it = topics_.find(publications[i].topic);
      if (it == topics_.end()) continue;
      for (auto c = it->second.begin(); c != it->second.end();) {
        auto [share, fresh] = shares.try_emplace(c->first);
        if (fresh) {
          share->second.connection = c->second.lock();
          order.push_back(c->first);
        }
        if (!share->second.connection) {
          c = it->second.erase(c);
          continue;
        }
        share->second.picks.push_back(i);
        ++queued;
        ++c;
      }
      if (it->second.empty()) topics_.erase(it);
    }
  }
  // Subscribers of the same topics share one batch (usually all of them: a cycle's
  // quotes to sessions watching the same instruments).
  std::map<std::vector<std::uint32_t>, std::shared_ptr<const Batch>> batches;
  for (auto id : order) {
    auto& share = shares[id];
    if (!share.connection || share.picks.empty()) continue;
    auto& batch = batches[share.picks];
    if (!batch) {
      std::vector<Outgoing> messages;
      messages.reserve(share.picks.size());
      for (auto i : share.picks) messages.push_back({publications[i].message, publications[i].coalesce_key});
      batch = std::make_shared<const Batch>(std::move(messages));
    }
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
  for (const auto& [topic, conns] : topics_)
    if (conns.count(connection_id)) out.push_back(topic);
  return out;
}

}  // namespace kv::ws
