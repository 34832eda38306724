/*
 * Runs the database's auto-answer function on a background thread once per period until stopped,
 * and logs only state changes and posted counts.
 */
#include "console/auto_answer.hpp"

#include "kv/log.hpp"
#include "util/db.hpp"

namespace kv::gateway::console {

namespace {
const kv::log::Logger logger("gateway.console");
}

int AutoAnswer::run_once() {
  // The wait is sent as seconds cast to double precision; the count comes back as text and is
  // parsed as an int.
  auto rows = db_.exec_params("SELECT kv_meta.post_auto_answers(make_interval(secs => $1::double precision))::text",
                              {std::to_string(wait_.count())});
  if (!rows || rows->empty()) return -1;
  return std::stoi(cell(*rows, 0, 0));
}

void AutoAnswer::start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    bool failing = false;
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // The lock is released during the query, so stop() can set stopping_ without waiting for it;
      // wait_for's predicate then ends the sleep early.
      lock.unlock();
      int posted = run_once();
      // One line when the database stops answering, one when it is back.
      if (posted < 0 && !failing) logger.warn("automatic support answers paused: the database did not answer");
      if (posted >= 0 && failing) logger.info("automatic support answers resumed");
      if (posted > 0) logger.info("posted " + std::to_string(posted) + " automatic support answer(s)");
      failing = posted < 0;
      lock.lock();
      wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
  });
}

void AutoAnswer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kv::gateway::console
