#pragma once
// Keeps part of the REST connection pool for plain requests. Requests that can
// run long (procedures, embedded resources, anything an anonymous caller
// sends) must first take one of `slots` places; the pool holds more
// connections than that, so a burst of slow requests cannot leave a signed-in
// user's simple read waiting behind them.
#include <chrono>
#include <optional>
#include <utility>
#include <semaphore>

namespace kv::gateway::rest {

class LongRequestGate {
 public:
  explicit LongRequestGate(int slots) : free_(slots) {}

  class Pass {
   public:
    Pass() = default;
    explicit Pass(LongRequestGate* gate) : gate_(gate) {}
    Pass(Pass&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Pass& operator=(Pass&& o) noexcept {
      if (this != &o) {
        leave();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~Pass() { leave(); }

   private:
    void leave() {
      if (gate_) gate_->free_.release();
      gate_ = nullptr;
    }

    LongRequestGate* gate_ = nullptr;
  };

  // A pass, or nothing when no place came free within `wait`.
  std::optional<Pass> enter(std::chrono::milliseconds wait) {
    if (!free_.try_acquire_for(wait)) return std::nullopt;
    return Pass(this);
  }

 private:
  std::counting_semaphore<1024> free_;
};

}  // namespace kv::gateway::rest
