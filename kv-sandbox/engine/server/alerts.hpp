#pragma once
// Active price alerts, indexed for the market cycle: per instrument, the "above"
// alerts sorted by price and the "below" ones too, so a quote finds the alerts it
// crosses without looking at any other (the cycle runs for every instrument four
// times a second). Counted per sub-account for the cap.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "price_model.hpp"

namespace kv::engine {

struct AlertHit {
  std::string alert_id, sub_account_id, instrument_id, direction;
  double price = 0;
};

struct WatchedAlert {
  std::string id, sub_account_id, instrument_id, direction;
  double price = 0;
};

class AlertBook {
 public:
  // Active alerts a sub-account may hold: far above any real use, low enough
  // that no account can make the market cycle slow.
  static constexpr std::size_t kMaxPerSubAccount = 200;

  void put(WatchedAlert a);
  void move(const std::string& id, double price);
  void remove(const std::string& id);
  std::optional<WatchedAlert> get(const std::string& id) const;
  std::size_t count(const std::string& sub_account_id) const;
  // Alerts crossed by the bid: "above" fires at bid >= price, "below" at bid <= price.
  // Each fires once: it leaves the book.
  std::vector<AlertHit> crossed(const std::string& instrument_id, const Quote& q);

 private:
  struct Ladder {
    std::multimap<double, std::string> above, below;  // price -> alert id
  };
  void unindex(const WatchedAlert& a);

  mutable std::mutex mu_;
  std::unordered_map<std::string, WatchedAlert> by_id_;
  std::unordered_map<std::string, Ladder> by_instrument_;
  std::unordered_map<std::string, std::size_t> per_sub_;
};

}  // namespace kv::engine
