#pragma once
// WebSocket connections as services see them. The server owns the socket;
// a service supplies a Handler per connection and talks back through
// Connection, from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "kv/http/message.hpp"

namespace kv::ws {

// One serialised message, shared by every session it is sent to.
using Message = std::shared_ptr<const std::string>;
inline Message make_message(std::string text) { return std::make_shared<const std::string>(std::move(text)); }
inline Message make_message(const char* text) { return make_message(std::string(text)); }
inline Message make_message(const nlohmann::json& j) {
  return make_message(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Close codes used by the server itself.
namespace close_code {
constexpr std::uint16_t normal = 1000;
constexpr std::uint16_t going_away = 1001;        // server shutting down
constexpr std::uint16_t unsupported_data = 1003;  // binary frame
constexpr std::uint16_t policy_violation = 1008;  // slow consumer
constexpr std::uint16_t too_big = 1009;
constexpr std::uint16_t abnormal = 1006;          // never sent; reported when the socket just broke
}  // namespace close_code

struct Limits {
  std::size_t max_message_bytes = 1 << 20;    // inbound
  std::size_t max_queue_messages = 4096;      // outbound, per connection
  std::size_t max_queue_bytes = 16u << 20;    // outbound, per connection
  // A write in flight for over 15 s (OutboundQueue's max_stall) also marks a
  // slow consumer: the next message sent closes the connection.
  std::chrono::seconds idle_timeout{60};      // server pings at half of it; no answer at all closes
  // Messages the service lets merge into one frame when several wait (see
  // OutboundQueue's Envelope); an empty prefix writes every message as its own frame.
  std::string envelope_prefix;
  std::string envelope_suffix;
};

struct CloseInfo {
  std::uint16_t code = close_code::abnormal;
  std::string reason;
};

// A message with its coalesce key, as queued by send().
struct Outgoing {
  Message message;
  std::string coalesce_key;
};

// Messages whose members can be merged (e.g. quotes of several instruments in one
// tick): messages that all start with `prefix` and end with `suffix` are written as
// one frame, the prefix, their middles joined by `separator`, the suffix.
struct Envelope {
  std::string prefix;
  std::string suffix;
  std::string separator = ",";
  std::size_t max_bytes = 64 * 1024;  // of one joined frame

  bool holds(const std::string& message) const;
  // The messages as one frame; null when one is not of this envelope or the frame
  // would pass max_bytes.
  Message join(const std::vector<const std::string*>& messages) const;
};

// One fan-out's messages for every session that gets exactly these, shared so that
// the work on them is done once rather than once per session: a session with
// nothing waiting writes the frame joined once for all; one with a backlog queues
// the messages one by one, so that they coalesce by key.
class Batch {
 public:
  explicit Batch(std::vector<Outgoing> messages) : messages_(std::move(messages)) {}
  const std::vector<Outgoing>& messages() const { return messages_; }
  // Null when the messages cannot be joined (see Envelope::join). Joined once, by the
  // envelope of the first caller: the sessions of one server share theirs. Thread-safe.
  const Message& joined(const Envelope& envelope) const;

 private:
  std::vector<Outgoing> messages_;
  mutable std::once_flag once_;
  mutable Message joined_;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Queues a text frame. With a non-empty key, a message with the same key
  // still waiting in the queue is replaced in place (latest value wins: use
  // one key per instrument for quotes). When the queue is over its bounds
  // the connection is closed with 1008 "slow consumer".
  virtual void send(Message message, std::string coalesce_key = {}) = 0;
  void send_text(std::string text) { send(make_message(std::move(text))); }
  // Several messages in order, as one hand-over to the connection's thread (a
  // fan-out sends a session everything of one cycle at once, not a post each).
  virtual void send_many(std::vector<Outgoing> messages) {
    for (auto& m : messages) send(std::move(m.message), std::move(m.coalesce_key));
  }
  // A batch shared with other sessions (see Batch).
  virtual void send_batch(std::shared_ptr<const Batch> batch) { send_many(batch->messages()); }

  // Sends what is queued, then closes with the code and reason (reason is
  // cut to the protocol's 123 bytes).
  virtual void close(std::uint16_t code, std::string reason) = 0;

  virtual std::uint64_t id() const = 0;
  virtual const std::string& remote_address() const = 0;
};

// Callbacks of one connection; calls for one connection never overlap.
// They run on I/O threads: never block in them (hand database work to a
// WorkerPool).
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void on_open(const std::shared_ptr<Connection>&) {}
  virtual void on_text(const std::shared_ptr<Connection>&, std::string&&) {}
  virtual void on_close(const CloseInfo&) {}
};

// What a WebSocket route answers to an upgrade request: a handler for the new
// connection, or an HTTP response that refuses it (e.g. 401).
using Accept = std::variant<std::shared_ptr<Handler>, http::Response>;
using Factory = std::function<Accept(const http::Request&)>;

}  // namespace kv::ws
