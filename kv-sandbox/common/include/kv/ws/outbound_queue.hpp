#pragma once
// The outbound queue of one WebSocket session: one write in flight at the
// front, coalescing by key behind it, and bounds that mark a slow consumer.
//
// With every frequent message keyed (quotes per instrument, figures per
// account), a client that reads slowly gets the latest of each key instead of
// a backlog, so the count and byte bounds are rarely reached. A client that
// does not read at all is found by the write in flight: once it has waited
// longer than `max_stall`, the next message pushed overflows.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "kv/ws/connection.hpp"

namespace kv::ws {

class OutboundQueue {
 public:
  enum class Push { queued, coalesced, overflow };

  using Clock = std::chrono::steady_clock;

  OutboundQueue(std::size_t max_messages, std::size_t max_bytes,
                std::chrono::milliseconds max_stall = std::chrono::seconds(15))
      : max_messages_(max_messages), max_bytes_(max_bytes), max_stall_(max_stall) {}

  Push push(Message message, std::string key = {}, Clock::time_point now = Clock::now());

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

  // The next message to write; marks it as in flight so that coalescing
  // never replaces a buffer the socket is still reading from. With an
  // envelope, a leading run of its messages becomes that one message.
  const Message& start_front(Clock::time_point now = Clock::now(), const Envelope* envelope = nullptr);
  void pop_front();  // after its write completed
  bool front_in_flight() const { return in_flight_; }
  // Drops everything except a message in flight.
  void clear_pending();

 private:
  struct Item {
    Message message;
    std::string key;
  };
  void index_from(std::size_t first);  // (re)points keys at items from `first` on

  std::deque<Item> items_;
  // Where each key's latest message waits, as an absolute position (head_ is the
  // front's), so that a push coalesces in constant time: a fan-out pushes a session
  // one keyed message per instrument each cycle.
  std::unordered_map<std::string, std::uint64_t> by_key_;
  std::uint64_t head_ = 0;
  std::size_t bytes_ = 0;
  bool in_flight_ = false;
  Clock::time_point front_started_{};
  std::size_t max_messages_;
  std::size_t max_bytes_;
  std::chrono::milliseconds max_stall_;
};

}  // namespace kv::ws
