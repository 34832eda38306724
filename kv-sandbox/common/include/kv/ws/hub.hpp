#pragma once
// Fan-out: connections subscribe to topics; a message is serialised once and
// the same buffer is queued on every subscriber. Thread-safe.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv/ws/connection.hpp"

namespace kv::ws {

class Hub {
 public:
  void subscribe(const std::string& topic, const std::shared_ptr<Connection>& connection);
  void unsubscribe(const std::string& topic, std::uint64_t connection_id);
  void remove(std::uint64_t connection_id);  // from every topic; call it from on_close

  // Returns the number of live subscribers the message was queued on.
  std::size_t publish(const std::string& topic, const Message& message, const std::string& coalesce_key = {});
  // Many messages at once (e.g. one market cycle's quotes, a topic each): each
  // subscriber gets its share in order through one send_batch, however many
  // topics it follows, and subscribers with the same share get the same batch.
  // Returns the number of messages queued in all.
  struct Publication {
    std::string topic;
    Message message;
    std::string coalesce_key;
  };
  std::size_t publish_many(const std::vector<Publication>& publications);
  std::size_t subscribers(const std::string& topic) const;
  std::vector<std::string> topics_of(std::uint64_t connection_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_map<std::uint64_t, std::weak_ptr<Connection>>> topics_;
};

}  // namespace kv::ws
