/*
 * Holds one connection's send queue, with size limits, coalescing by key and optional merging of
 * consecutive messages into one frame. items_ is a deque whose front is in flight between
 * start_front() and pop_front(). head_ is the absolute number of the front item, and by_key_ maps
 * each key to the absolute number of its newest queued item, so its deque position is that number
 * minus head_. bytes_ holds the summed size of queued messages. An Envelope gives the prefix,
 * suffix and separator for joining messages, and a Batch caches the joined form of a shared
 * message list.
 */
#include "kv/ws/outbound_queue.hpp"

namespace kv::ws {

OutboundQueue::Push OutboundQueue::push(Message message, std::string key, Clock::time_point now) {
  const std::size_t size = message ? message->size() : 0;
  // A front written for longer than max_stall_ means a stalled reader, so every push is refused
  // until that write completes.
  if (in_flight_ && now - front_started_ > max_stall_) return Push::overflow;
  if (!key.empty()) {
    auto found = by_key_.find(key);
    // Never the front while it is being written: its buffer must stay intact.
    if (found != by_key_.end() && !(in_flight_ && found->second == head_)) {
      // Example: head_ 10 and a key recorded at 12 refer to items_[2]. Its message is replaced in
      // place and keeps its position in the queue.
      Item& waiting = items_[static_cast<std::size_t>(found->second - head_)];
      bytes_ = bytes_ - waiting.message->size() + size;
      waiting.message = std::move(message);
      return Push::coalesced;
    }
  }
  // A coalesced replacement has already returned, so only a new item must fit both the count limit
  // and the byte limit.
  if (items_.size() + 1 > max_messages_ || bytes_ + size > max_bytes_) return Push::overflow;
  bytes_ += size;
  if (!key.empty()) by_key_[key] = head_ + items_.size();
  items_.push_back({std::move(message), std::move(key)});
  return Push::queued;
}

void OutboundQueue::index_from(std::size_t first) {
  // Renumbers keys after erasing from the deque has moved later items forward.
  for (std::size_t i = first; i < items_.size(); ++i)
    if (!items_[i].key.empty()) by_key_[items_[i].key] = head_ + i;
}

bool Envelope::holds(const std::string& m) const {
  // An empty prefix disables merging. The length test keeps prefix and suffix from overlapping.
  return !prefix.empty() && m.size() >= prefix.size() + suffix.size() && m.compare(0, prefix.size(), prefix) == 0 &&
         m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Message Envelope::join(const std::vector<const std::string*>& messages) const {
  if (messages.empty()) return nullptr;
  const std::size_t wrap = prefix.size() + suffix.size();
  std::size_t size = prefix.size() + suffix.size();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!holds(*messages[i])) return nullptr;
    // Example with prefix "[", suffix "]" and separator ",": "[1]" and "[2,3]" give 2 + 1 + 4 = 7
    // bytes, the text "[1,2,3]".
    size += messages[i]->size() - wrap + (i > 0 ? separator.size() : 0);
  }
  if (size > max_bytes) return nullptr;
  std::string text;
  text.reserve(size);
  text += prefix;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) text += separator;
    text.append(*messages[i], prefix.size(), messages[i]->size() - wrap);
  }
  text += suffix;
  return make_message(std::move(text));
}

const Message& Batch::joined(const Envelope& envelope) const {
  // Computed on the first call only; later calls return the cached value whatever envelope they
  // pass. Any null message leaves the result null.
  std::call_once(once_, [&] {
    std::vector<const std::string*> texts;
    texts.reserve(messages_.size());
    for (const auto& m : messages_) {
      if (!m.message) return;
      texts.push_back(m.message.get());
    }
    // A single message already in envelope form is reused as it is.
    joined_ = texts.size() == 1 && envelope.holds(*texts.front()) ? messages_.front().message : envelope.join(texts);
  });
  return joined_;
}

const Message& OutboundQueue::start_front(Clock::time_point now, const Envelope* envelope) {
  if (envelope && !in_flight_ && items_.size() > 1 && items_.front().message && envelope->holds(*items_.front().message)) {
    const std::size_t wrap = envelope->prefix.size() + envelope->suffix.size();
    std::size_t run = 1, size = items_.front().message->size();
    std::vector<const std::string*> texts{items_.front().message.get()};
    // The size test repeats join()'s arithmetic so the run stays within max_bytes. The run ends at
    // the first message that does not fit the envelope.
    while (run < items_.size() && items_[run].message && envelope->holds(*items_[run].message) &&
           size + items_[run].message->size() - wrap + envelope->separator.size() <= envelope->max_bytes) {
      size += items_[run].message->size() - wrap + envelope->separator.size();
      texts.push_back(items_[run].message.get());
      ++run;
    }
    Message text = run > 1 ? envelope->join(texts) : nullptr;
    if (text) {
      for (std::size_t i = 0; i < run; ++i) bytes_ -= items_[i].message->size();
      bytes_ += text->size();
      for (std::size_t i = 0; i < run; ++i) {
        auto found = by_key_.find(items_[i].key);
        // Only entries still pointing at a merged item are erased; a key that has moved on to a
        // later item stays.
        if (found != by_key_.end() && found->second == head_ + i) by_key_.erase(found);
      }
      items_.erase(items_.begin() + 1, items_.begin() + static_cast<std::ptrdiff_t>(run));
      // The merged front carries no key, so no later push can coalesce into it.
      items_.front() = {std::move(text), {}};
      // Example: with head_ 0 and items a, b, c, d, d's key is at 3. Merging a to c leaves abc and
      // d, and d's key becomes 1. head_ stays unchanged.
      index_from(1);  // the messages behind the run moved forward
    }
  }
  in_flight_ = true;
  front_started_ = now;
  // This reads items_.front() without a check, so at least one item must be queued.
  return items_.front().message;
}

void OutboundQueue::pop_front() {
  if (items_.empty()) return;
  bytes_ -= items_.front().message->size();
  if (auto found = by_key_.find(items_.front().key); found != by_key_.end() && found->second == head_) by_key_.erase(found);
  items_.pop_front();
  // Advancing head_ keeps the absolute numbers in by_key_ valid for the items that remain.
  ++head_;
  in_flight_ = false;
}

void OutboundQueue::clear_pending() {
  // An in-flight front stays, since its buffer is being written; everything behind it goes.
  while (items_.size() > (in_flight_ ? 1u : 0u)) {
    bytes_ -= items_.back().message->size();
    if (auto found = by_key_.find(items_.back().key); found != by_key_.end() && found->second == head_ + items_.size() - 1)
      by_key_.erase(found);
    items_.pop_back();
  }
}

}  // namespace kv::ws
