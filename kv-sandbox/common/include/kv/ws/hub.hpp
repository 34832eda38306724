#pragma once
// Fan-out: connections subscribe to topics; a message is serialised once and
// the same buffer is queued on every subscriber. Thread-safe.
#include <cstdint>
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
  // Connections live in a table of slots and each topic holds the sorted slots of its
  // subscribers, so that a fan-out walks contiguous arrays: a market cycle visits every
  // (instrument, session) pair, and chasing hash-map nodes for each one costs a cache
  // miss a pair.
  struct Slot {
    std::uint64_t id = 0;  // 0: free
    std::weak_ptr<Connection> connection;
  };
  std::uint32_t slot_for(const std::shared_ptr<Connection>& connection);  // under mutex_
  void drop(std::uint64_t connection_id);                                 // under mutex_
  std::vector<std::shared_ptr<Connection>> live(const std::vector<std::uint32_t>& slots);  // under mutex_

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> topics_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::unordered_map<std::uint64_t, std::uint32_t> slot_of_;
  std::vector<std::vector<std::uint32_t>> picks_;  // publish_many's scratch, per slot
};

}  // namespace kv::ws
