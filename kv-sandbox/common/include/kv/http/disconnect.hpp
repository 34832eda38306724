#pragma once
// Tells a handler that its client went away before the answer was sent, so
// that it can stop work nobody will read (e.g. cancel a database statement).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kv::http {

class Disconnect {
 public:
  // While the returned guard lives, `fn` runs once (on an I/O thread) if the
  // client goes away; at once when it already has. Destroying the guard waits
  // for a call in progress, so `fn` may use what the handler owns.
  class Watch {
   public:
    Watch() = default;
    explicit Watch(std::shared_ptr<Disconnect> d) : d_(std::move(d)) {}
    Watch(Watch&&) = default;
    Watch& operator=(Watch&&) = default;
    ~Watch() {
      if (d_) d_->unwatch();
    }

   private:
    std::shared_ptr<Disconnect> d_;
  };

  static Watch watch(const std::shared_ptr<Disconnect>& d, std::function<void()> fn) {
    if (!d) return Watch{};
    std::unique_lock lock(d->mutex_);
    if (d->gone_) {
      lock.unlock();
      fn();
      return Watch{};
    }
    d->fn_ = std::move(fn);
    return Watch{d};
  }

  bool happened() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  // The server's side: the client closed or reset its connection.
  void fire() {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    gone_ = true;
    if (fn_) std::exchange(fn_, nullptr)();
  }

 private:
  void unwatch() {
    std::lock_guard lock(mutex_);
    fn_ = nullptr;
  }

  mutable std::mutex mutex_;
  bool gone_ = false;
  std::function<void()> fn_;
};

}  // namespace kv::http
