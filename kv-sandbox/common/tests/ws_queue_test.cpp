#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kv/ws/hub.hpp"
#include "kv/ws/outbound_queue.hpp"
#include "test_server.hpp"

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

TEST(OutboundQueue, AWaitingRunOfOneEnvelopeIsWrittenAsOneFrameAndStillCoalescedUntilThen) {
  const kv::ws::Envelope tick{R"({"q":{)", "}}", ",", 40};
  OutboundQueue q(100, 1 << 20);
  auto msg = [](const char* body) { return kv::ws::make_message(std::string(R"({"q":{)") + body + "}}"); };
  q.push(msg(R"("a":1)"), "a");
  q.push(msg(R"("b":1)"), "b");
  q.push(msg(R"("a":2)"), "a");                       // replaces the waiting "a":1
  q.push(kv::ws::make_message(R"({"other":1})"), "");  // ends the run
  q.push(msg(R"("c":1)"), "c");
  EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"q":{"a":2,"b":1}})");
  EXPECT_EQ(q.size(), 3u);
  q.pop_front();
  EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"other":1})");
  q.pop_front();
  EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"q":{"c":1}})");  // alone: as it was
  q.pop_front();
  EXPECT_EQ(q.bytes(), 0u);

  // A joined frame stays under its byte limit: the rest waits for the next write.
  for (const char* body : {R"("aaaaaaaa":1)", R"("bbbbbbbb":1)", R"("cccccccc":1)"}) q.push(msg(body), body);
  EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"q":{"aaaaaaaa":1,"bbbbbbbb":1}})");
  // The one left behind the joined frame moved forward and still takes its key's latest value.
  EXPECT_EQ(q.push(msg(R"("cccccccc":2)"), R"("cccccccc":1)"), Push::coalesced);
  q.pop_front();
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"q":{"cccccccc":2}})");
}

// Keys are found again after every way a message leaves the queue: written, joined
// into a frame, or dropped as pending; a key whose message left queues anew.
TEST(OutboundQueue, KeysFollowTheirMessagesThroughWritesJoinsAndClears) {
  const kv::ws::Envelope tick{R"({"q":{)", "}}", ",", 1024};
  auto msg = [](const std::string& body) { return kv::ws::make_message(R"({"q":{)" + body + "}}"); };
  OutboundQueue q(100, 1 << 20);
  for (int round = 0; round < 3; ++round) {
    for (const char* k : {"a", "b", "c"}) EXPECT_EQ(q.push(msg(std::string(k) + ":0"), k), Push::queued) << round;
    for (const char* k : {"c", "a"}) EXPECT_EQ(q.push(msg(std::string(k) + ":1"), k), Push::coalesced) << round;
    EXPECT_EQ(*q.start_front(OutboundQueue::Clock::now(), &tick), R"({"q":{a:1,b:0,c:1}})") << round;
    EXPECT_EQ(q.push(msg("b:2"), "b"), Push::queued) << round;  // the joined frame is in flight
    EXPECT_EQ(q.push(msg("b:3"), "b"), Push::coalesced) << round;
    q.pop_front();
    EXPECT_EQ(*q.start_front(), R"({"q":{b:3}})") << round;
    q.pop_front();
  }
  q.push(msg("a:0"), "a");
  q.push(msg("b:0"), "b");
  q.start_front();
  q.clear_pending();  // b is gone; a is still being written
  EXPECT_EQ(q.push(msg("b:1"), "b"), Push::queued);
  EXPECT_EQ(q.push(msg("a:1"), "a"), Push::queued);
  EXPECT_EQ(q.push(msg("b:2"), "b"), Push::coalesced);
  q.pop_front();
  EXPECT_EQ(drain(q), (std::vector<std::string>{R"({"q":{b:2}})", R"({"q":{a:1}})"}));
  EXPECT_EQ(q.bytes(), 0u);
}

class FakeConnection : public kv::ws::Connection {
 public:
  explicit FakeConnection(std::uint64_t id) : id_(id) {}
  void send(kv::ws::Message m, std::string key) override {
    got.push_back(std::move(m));
    keys.push_back(std::move(key));
  }
  void send_many(std::vector<kv::ws::Outgoing> batch) override {
    ++batches;
    for (auto& m : batch) send(std::move(m.message), std::move(m.coalesce_key));
  }
  void send_batch(std::shared_ptr<const kv::ws::Batch> batch) override {
    shared.push_back(batch.get());
    kv::ws::Connection::send_batch(std::move(batch));
  }
  std::vector<const kv::ws::Batch*> shared;
  void close(std::uint16_t, std::string) override {}
  std::uint64_t id() const override { return id_; }
  const std::string& remote_address() const override { return addr_; }
  std::vector<kv::ws::Message> got;
  std::vector<std::string> keys;
  int batches = 0;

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

TEST(Hub, PublishManyHandsEachSubscriberItsShareInOrderInOneBatch) {
  kv::ws::Hub hub;
  auto a = std::make_shared<FakeConnection>(1);
  auto b = std::make_shared<FakeConnection>(2);
  auto gone = std::make_shared<FakeConnection>(3);
  for (const char* topic : {"q:EURUSD", "q:BTCUSD"}) hub.subscribe(topic, a);
  hub.subscribe("q:BTCUSD", b);
  hub.subscribe("q:EURUSD", gone);
  gone.reset();

  auto eur = kv::ws::make_message("eur");
  auto btc = kv::ws::make_message("btc");
  auto nobody = kv::ws::make_message("gbp");
  EXPECT_EQ(hub.publish_many({{"q:EURUSD", eur, "q:EURUSD"}, {"q:GBPUSD", nobody, "q:GBPUSD"}, {"q:BTCUSD", btc, "q:BTCUSD"}}),
            3u);
  EXPECT_EQ(a->batches, 1);
  EXPECT_EQ(a->got, (std::vector<kv::ws::Message>{eur, btc}));  // the same buffers, in publication order
  EXPECT_EQ(a->keys, (std::vector<std::string>{"q:EURUSD", "q:BTCUSD"}));
  EXPECT_EQ(b->got, (std::vector<kv::ws::Message>{btc}));
  EXPECT_EQ(hub.subscribers("q:EURUSD"), 1u);  // the gone connection is forgotten
  // Subscribers of the same topics share one batch; another share is another batch.
  auto c = std::make_shared<FakeConnection>(4);
  hub.subscribe("q:BTCUSD", c);
  hub.publish_many({{"q:EURUSD", eur, "q:EURUSD"}, {"q:BTCUSD", btc, "q:BTCUSD"}});
  ASSERT_EQ(b->shared.size(), 2u);
  ASSERT_EQ(c->shared.size(), 1u);
  EXPECT_EQ(b->shared.back(), c->shared.back());
  EXPECT_NE(a->shared.back(), c->shared.back());
  EXPECT_EQ(hub.publish_many({}), 0u);
  EXPECT_EQ(a->batches, 2);  // nothing to hand over, no batch
}

}  // namespace

namespace {

// Subscribes every connection to one topic and reports how each one ended.
class Subscriber : public kv::ws::Handler {
 public:
  Subscriber(kv::ws::Hub& hub, std::shared_ptr<std::promise<kv::ws::CloseInfo>> closed)
      : hub_(hub), closed_(std::move(closed)) {}
  void on_open(const std::shared_ptr<kv::ws::Connection>& c) override {
    id_ = c->id();
    hub_.subscribe("feed", c);
  }
  void on_close(const kv::ws::CloseInfo& info) override {
    hub_.remove(id_);
    if (closed_) closed_->set_value(info);
  }

 private:
  kv::ws::Hub& hub_;
  std::shared_ptr<std::promise<kv::ws::CloseInfo>> closed_;
  std::uint64_t id_ = 0;
};

// Subscribes every connection to the topics its path names (?a&b).
class TopicSubscriber : public kv::ws::Handler {
 public:
  TopicSubscriber(kv::ws::Hub& hub, std::vector<std::string> topics) : hub_(hub), topics_(std::move(topics)) {}
  void on_open(const std::shared_ptr<kv::ws::Connection>& c) override {
    id_ = c->id();
    for (const auto& t : topics_) hub_.subscribe(t, c);
  }
  void on_close(const kv::ws::CloseInfo&) override { hub_.remove(id_); }

 private:
  kv::ws::Hub& hub_;
  std::vector<std::string> topics_;
  std::uint64_t id_ = 0;
};

// Fans out from inside a handler: what the handler sent its own session first stays first,
// although the session's own thread takes the batch without a queued hand-over.
class FanOutOnText : public kv::ws::Handler {
 public:
  explicit FanOutOnText(kv::ws::Hub& hub) : hub_(hub) {}
  void on_open(const std::shared_ptr<kv::ws::Connection>& c) override {
    id_ = c->id();
    hub_.subscribe("feed", c);
  }
  void on_text(const std::shared_ptr<kv::ws::Connection>& c, std::string&& text) override {
    c->send_text("before " + text);
    hub_.publish_many({{"feed", kv::ws::make_message(R"({"q":{"x":)" + text + "}}"), "x"}});
  }
  void on_close(const kv::ws::CloseInfo&) override { hub_.remove(id_); }

 private:
  kv::ws::Hub& hub_;
  std::uint64_t id_ = 0;
};

TEST(HubOverServer, AFanOutFromAnIoThreadKeepsEachSessionsOrderOnEveryThread) {
  kv::ws::Hub hub;
  kv::http::ServerOptions o;
  o.component = "test";
  o.log_requests = false;
  o.io_threads = 2;  // sessions on both loops: the sender's own and the other one
  o.ws.envelope_prefix = R"({"q":{)";
  o.ws.envelope_suffix = "}}";
  o.shutdown_grace = std::chrono::milliseconds(200);
  kv::http::Router r;
  r.websocket("/ws", [&](const kv::http::Request&) -> kv::ws::Accept { return std::make_shared<FanOutOnText>(hub); });
  kvtest::RunningServer srv(o, std::move(r));
  std::vector<std::unique_ptr<kvtest::WsClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<kvtest::WsClient>(srv.port(), "/ws"));
  while (hub.subscribers("feed") < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  for (int round = 1; round <= 3; ++round) {
    auto& sender = *clients[round % clients.size()];
    sender.send(std::to_string(round));
    EXPECT_EQ(sender.receive(), "before " + std::to_string(round));
    for (auto& c : clients) EXPECT_EQ(c->receive(), R"({"q":{"x":)" + std::to_string(round) + "}}");
  }
  srv.stop();
}

// A cycle's share reaches a session with nothing waiting as one frame, joined by the
// server's envelope; messages outside the envelope keep their own frames.
TEST(HubOverServer, AnIdleSessionGetsItsShareOfACycleAsOneJoinedFrame) {
  kv::ws::Hub hub;
  kv::http::ServerOptions o;
  o.component = "test";
  o.log_requests = false;
  o.ws.envelope_prefix = R"({"q":{)";
  o.ws.envelope_suffix = "}}";
  o.shutdown_grace = std::chrono::milliseconds(200);  // the clients never answer the close
  kv::http::Router r;
  r.websocket("/ws", [&](const kv::http::Request& req) -> kv::ws::Accept {
    std::vector<std::string> topics;
    for (const char* t : {"a", "b", "c"})
      if (req.query_value(t)) topics.emplace_back(t);
    return std::make_shared<TopicSubscriber>(hub, topics);
  });
  kvtest::RunningServer srv(o, std::move(r));
  kvtest::WsClient ab(srv.port(), "/ws?a&b");
  kvtest::WsClient bc(srv.port(), "/ws?b&c");
  while (hub.subscribers("b") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto tick = [](const char* body) { return kv::ws::make_message(std::string(R"({"q":{)") + body + "}}"); };
  hub.publish_many({{"a", tick(R"("a":1)"), "a"}, {"b", tick(R"("b":1)"), "b"}, {"c", tick(R"("c":1)"), "c"}});
  EXPECT_EQ(ab.receive(), R"({"q":{"a":1,"b":1}})");
  EXPECT_EQ(bc.receive(), R"({"q":{"b":1,"c":1}})");
  hub.publish_many({{"a", kv::ws::make_message("status"), ""}, {"b", tick(R"("b":2)"), "b"}});
  EXPECT_EQ(ab.receive(), "status");
  EXPECT_EQ(ab.receive(), R"({"q":{"b":2}})");
  EXPECT_EQ(bc.receive(), R"({"q":{"b":2}})");
  srv.stop();
}

// The policy end to end: through one hub, a client that never reads is closed
// as a slow consumer while a client that reads keeps receiving everything.
TEST(HubOverServer, AClientThatNeverReadsIsClosedAndTheOthersKeepTheirFeed) {
  kv::ws::Hub hub;
  auto stuck_closed = std::make_shared<std::promise<kv::ws::CloseInfo>>();
  kv::http::ServerOptions o;
  o.component = "test";
  o.log_requests = false;
  o.ws.max_queue_bytes = 4 << 20;
  kv::http::Router r;
  r.websocket("/ws", [&](const kv::http::Request& req) -> kv::ws::Accept {
    return std::make_shared<Subscriber>(hub, req.query_value("stuck") ? stuck_closed : nullptr);
  });
  kvtest::RunningServer srv(o, std::move(r));

  kvtest::WsClient reader(srv.port(), "/ws");
  kvtest::WsClient stuck(srv.port(), "/ws?stuck=1");  // connected, never reads
  while (hub.subscribers("feed") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<int> received{0};
  std::atomic<bool> saw_after{false};
  std::thread read_all([&] {
    for (std::string m; !(m = reader.receive()).empty();) {
      ++received;
      if (m == "after") saw_after = true;
    }
  });
  // Quotes coalesce per key; the 64 KiB events do not and pile up for the stuck
  // client: 500 of them (32 MiB, 13 MiB/s) are far more than its socket buffers and
  // its 4 MiB queue, and an easy pace for a client that reads.
  // Half of the rounds go through publish_many, as a market cycle's fan-out does.
  const std::string event(64 * 1024, 'e');
  for (int i = 0; i < 500; ++i) {
    auto quote = kv::ws::make_message("quote " + std::to_string(i));
    if (i % 2) {
      hub.publish_many({{"feed", quote, "EURUSD"}, {"feed", kv::ws::make_message(event), ""}});
    } else {
      hub.publish("feed", quote, "EURUSD");
      hub.publish("feed", kv::ws::make_message(event));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The reader got every event; it is still subscribed and keeps getting the feed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.load() < 500 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(received.load(), 500);
  // The stuck client, once it reads, finds what was already on its way, then the close.
  EXPECT_EQ(stuck.wait_close(), kv::ws::close_code::policy_violation);
  EXPECT_NE(stuck.close_reason().find("slow consumer"), std::string::npos);
  auto outcome = stuck_closed->get_future();
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(hub.subscribers("feed"), 1u);
  hub.publish("feed", kv::ws::make_message("after"));
  while (!saw_after && std::chrono::steady_clock::now() < until + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(saw_after);
  srv.stop();
  read_all.join();
}

}  // namespace
