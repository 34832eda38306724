#include <gtest/gtest.h>

#include "kv/ws/hub.hpp"
#include "kv/ws/outbound_queue.hpp"

using kv::ws::make_message;
using kv::ws::OutboundQueue;
using Push = OutboundQueue::Push;

namespace {

std::vector<std::string> drain(OutboundQueue& q) {
  std::vector<std::string> out;
  while (!q.empty()) {
    out.push_back(*q.start_front());
    q.pop_front();
  }
  return out;
}

TEST(OutboundQueue, CoalescesWaitingMessagesByKeyInPlace) {
  OutboundQueue q(100, 1 << 20);
  EXPECT_EQ(q.push(make_message("EURUSD 1"), "EURUSD"), Push::queued);
  EXPECT_EQ(q.push(make_message("event"), ""), Push::queued);
  EXPECT_EQ(q.push(make_message("GBPUSD 1"), "GBPUSD"), Push::queued);
  EXPECT_EQ(q.push(make_message("EURUSD 2"), "EURUSD"), Push::coalesced);
  EXPECT_EQ(q.push(make_message("event"), ""), Push::queued);  // unkeyed messages never merge
  EXPECT_EQ(drain(q), (std::vector<std::string>{"EURUSD 2", "event", "GBPUSD 1", "event"}));
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(OutboundQueue, NeverReplacesTheMessageInFlight) {
  OutboundQueue q(100, 1 << 20);
  q.push(make_message("EURUSD 1"), "EURUSD");
  const auto& writing = q.start_front();
  EXPECT_EQ(q.push(make_message("EURUSD 2"), "EURUSD"), Push::queued);
  EXPECT_EQ(*writing, "EURUSD 1");
  q.pop_front();
  EXPECT_EQ(q.push(make_message("EURUSD 3"), "EURUSD"), Push::coalesced);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"EURUSD 3"}));
}

TEST(OutboundQueue, OverflowByCountOrBytes) {
  OutboundQueue by_count(2, 1 << 20);
  EXPECT_EQ(by_count.push(make_message("a")), Push::queued);
  EXPECT_EQ(by_count.push(make_message("b")), Push::queued);
  EXPECT_EQ(by_count.push(make_message("c")), Push::overflow);
  EXPECT_EQ(by_count.push(make_message("b2"), ""), Push::overflow);

  OutboundQueue by_bytes(100, 10);
  EXPECT_EQ(by_bytes.push(make_message("12345"), "k"), Push::queued);
  EXPECT_EQ(by_bytes.push(make_message("123456")), Push::overflow);
  // replacing a keyed message still fits: the bound counts what waits
  EXPECT_EQ(by_bytes.push(make_message("1234567890"), "k"), Push::coalesced);
  EXPECT_EQ(by_bytes.bytes(), 10u);
}

TEST(OutboundQueue, AWriteStalledPastItsLimitOverflowsTheNextPushEvenWhenItWouldCoalesce) {
  using namespace std::chrono_literals;
  const auto t0 = OutboundQueue::Clock::time_point{} + 1h;
  OutboundQueue q(100, 1 << 20, 10s);
  q.push(make_message("EURUSD 1"), "EURUSD", t0);
  q.start_front(t0);
  EXPECT_EQ(q.push(make_message("EURUSD 2"), "EURUSD", t0 + 10s), Push::queued);
  EXPECT_EQ(q.push(make_message("EURUSD 3"), "EURUSD", t0 + 10s + 1ms), Push::overflow);
  // A write that completes in time resets the clock for the next one.
  q.pop_front();
  q.start_front(t0 + 20s);
  EXPECT_EQ(q.push(make_message("EURUSD 4"), "EURUSD", t0 + 25s), Push::queued);
  EXPECT_EQ(q.push(make_message("event"), "", t0 + 25s), Push::queued);
}

TEST(OutboundQueue, ClearPendingKeepsOnlyTheWriteInFlight) {
  OutboundQueue q(100, 1 << 20);
  q.push(make_message("a"));
  q.push(make_message("b"));
  q.start_front();
  q.clear_pending();
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.bytes(), 1u);
}

class FakeConnection : public kv::ws::Connection {
 public:
  explicit FakeConnection(std::uint64_t id) : id_(id) {}
  void send(kv::ws::Message m, std::string) override { got.push_back(std::move(m)); }
  void close(std::uint16_t, std::string) override {}
  std::uint64_t id() const override { return id_; }
  const std::string& remote_address() const override { return addr_; }
  std::vector<kv::ws::Message> got;

 private:
  std::uint64_t id_;
  std::string addr_ = "test";
};

TEST(Hub, FansOutOneSharedBufferAndForgetsGoneConnections) {
  kv::ws::Hub hub;
  auto a = std::make_shared<FakeConnection>(1);
  auto b = std::make_shared<FakeConnection>(2);
  auto gone = std::make_shared<FakeConnection>(3);
  hub.subscribe("quotes:EURUSD", a);
  hub.subscribe("quotes:EURUSD", b);
  hub.subscribe("quotes:EURUSD", gone);
  hub.subscribe("account:1", a);
  gone.reset();

  auto m = make_message(nlohmann::json{{"type", "quote"}});
  EXPECT_EQ(hub.publish("quotes:EURUSD", m), 2u);
  ASSERT_EQ(a->got.size(), 1u);
  EXPECT_EQ(a->got[0].get(), b->got[0].get());  // the same buffer, not copies
  EXPECT_EQ(hub.subscribers("quotes:EURUSD"), 2u);

  hub.remove(1);
  EXPECT_EQ(hub.publish("account:1", m), 0u);
  EXPECT_EQ(hub.topics_of(2), (std::vector<std::string>{"quotes:EURUSD"}));
  hub.unsubscribe("quotes:EURUSD", 2);
  EXPECT_EQ(hub.publish("quotes:EURUSD", m), 0u);
}

}  // namespace
