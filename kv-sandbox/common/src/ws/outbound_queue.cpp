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

namespace {
bool in_envelope(const Message& m, const Envelope& e) {
  return m && m->size() >= e.prefix.size() + e.suffix.size() && m->compare(0, e.prefix.size(), e.prefix) == 0 &&
         m->compare(m->size() - e.suffix.size(), e.suffix.size(), e.suffix) == 0;
}
}  // namespace

const Message& OutboundQueue::start_front(Clock::time_point now, const Envelope* envelope) {
  if (envelope && !in_flight_ && items_.size() > 1 && !envelope->prefix.empty() &&
      in_envelope(items_.front().message, *envelope)) {
    const std::size_t wrap = envelope->prefix.size() + envelope->suffix.size();
    std::size_t run = 1, joined = items_.front().message->size();
    while (run < items_.size() && in_envelope(items_[run].message, *envelope) &&
           joined + items_[run].message->size() - wrap + envelope->separator.size() <= envelope->max_bytes) {
      joined += items_[run].message->size() - wrap + envelope->separator.size();
      ++run;
    }
    if (run > 1) {
      std::string text;
      text.reserve(joined);
      text += envelope->prefix;
      for (std::size_t i = 0; i < run; ++i) {
        const std::string& m = *items_[i].message;
        if (i > 0) text += envelope->separator;
        text.append(m, envelope->prefix.size(), m.size() - wrap);
        bytes_ -= m.size();
      }
      text += envelope->suffix;
      bytes_ += text.size();
      items_.erase(items_.begin() + 1, items_.begin() + static_cast<std::ptrdiff_t>(run));
      items_.front() = {make_message(std::move(text)), {}};
    }
  }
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
