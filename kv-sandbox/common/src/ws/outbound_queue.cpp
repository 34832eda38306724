#include "kv/ws/outbound_queue.hpp"

namespace kv::ws {

OutboundQueue::Push OutboundQueue::push(Message message, std::string key, Clock::time_point now) {
  const std::size_t size = message ? message->size() : 0;
  if (in_flight_ && now - front_started_ > max_stall_) return Push::overflow;
  if (!key.empty()) {
    // Skip the front while it is being written: its buffer must stay intact.
    for (std::size_t i = in_flight_ ? 1 : 0; i < items_.size(); ++i) {
      if (items_[i].key == key) {
        bytes_ = bytes_ - items_[i].message->size() + size;
        items_[i].message = std::move(message);
        return Push::coalesced;
      }
    }
  }
  if (items_.size() + 1 > max_messages_ || bytes_ + size > max_bytes_) return Push::overflow;
  bytes_ += size;
  items_.push_back({std::move(message), std::move(key)});
  return Push::queued;
}

const Message& OutboundQueue::start_front(Clock::time_point now) {
  in_flight_ = true;
  front_started_ = now;
  return items_.front().message;
}

void OutboundQueue::pop_front() {
  if (items_.empty()) return;
  bytes_ -= items_.front().message->size();
  items_.pop_front();
  in_flight_ = false;
}

void OutboundQueue::clear_pending() {
  while (items_.size() > (in_flight_ ? 1u : 0u)) {
    bytes_ -= items_.back().message->size();
    items_.pop_back();
  }
}

}  // namespace kv::ws
