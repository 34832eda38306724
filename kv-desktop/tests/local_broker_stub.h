#pragma once
// A tiny HTTP + WebSocket server on 127.0.0.1 that answers CORS for the
// shell's origin the way the local broker does, on its own thread.
#include <glib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kv::test {

class LocalBrokerStub {
 public:
  LocalBrokerStub();
  ~LocalBrokerStub();
  int port() const { return port_; }
  std::string last_origin() const;

 private:
  void serve();
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> port_{0};
  mutable std::mutex mutex_;
  std::string last_origin_;
  friend struct BrokerCallbacks;
};

}  // namespace kv::test
