#pragma once
// The outbound queue of one WebSocket session: one write in flight at the
// front, coalescing by key behind it, and bounds that mark a slow consumer.
#include <cstddef>
#include <deque>
#include <string>

#include "kv/ws/connection.hpp"

namespace kv::ws {

class OutboundQueue {
 public:
  enum class Push { queued, coalesced, overflow };

  OutboundQueue(std::size_t max_messages, std::size_t max_bytes)
      : max_messages_(max_messages), max_bytes_(max_bytes) {}

  Push push(Message message, std::string key = {});

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

  // The next message to write; marks it as in flight so that coalescing
  // never replaces a buffer the socket is still reading from.
  const Message& start_front();
  void pop_front();  // after its write completed
  bool front_in_flight() const { return in_flight_; }
  // Drops everything except a message in flight.
  void clear_pending();

 private:
  struct Item {
    Message message;
    std::string key;
  };
  std::deque<Item> items_;
  std::size_t bytes_ = 0;
  bool in_flight_ = false;
  std::size_t max_messages_;
  std::size_t max_bytes_;
};

}  // namespace kv::ws
