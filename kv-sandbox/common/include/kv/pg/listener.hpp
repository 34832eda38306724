#pragma once
// LISTEN/NOTIFY on a dedicated connection and thread. Reconnects after a
// loss (with back-off) and tells the service through on_connected, because
// notifications sent while it was away are lost and state may need a reload.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::pg {

struct Notification {
  std::string channel;
  std::string payload;
  int sender_pid = 0;
};

class Listener {
 public:
  using Callback = std::function<void(const Notification&)>;

  Listener(std::string conninfo, std::vector<std::string> channels, Callback on_notify,
           std::function<void()> on_connected = {});
  ~Listener();  // stops and joins

  void start();
  void stop();
  bool connected() const { return connected_.load(); }

 private:
  void loop();
  bool sleep_for(std::chrono::milliseconds d);  // false when stopping

  std::string conninfo_;
  std::vector<std::string> channels_;
  Callback on_notify_;
  std::function<void()> on_connected_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace kv::pg
