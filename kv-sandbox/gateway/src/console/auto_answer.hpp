#pragma once
// The automatic first answer of the support chat: every few seconds the
// database is asked to answer conversations whose first user message has
// waited longer than the wait with no staff reply. The database keeps which
// conversations were answered, so restarts and several gateways never post it
// twice.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kv/pg/pool.hpp"

namespace kv::gateway::console {

class AutoAnswer {
 public:
  AutoAnswer(pg::Pool& admin, std::chrono::seconds wait, std::chrono::milliseconds period)
      : db_(admin), wait_(wait), period_(period) {}
  ~AutoAnswer() { stop(); }
  AutoAnswer(const AutoAnswer&) = delete;
  AutoAnswer& operator=(const AutoAnswer&) = delete;

  void start();
  void stop();
  // One pass; the number of answers posted, or -1 when the database failed.
  int run_once();

 private:
  pg::Pool& db_;
  std::chrono::seconds wait_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kv::gateway::console
