#pragma once
// Active price alerts, watched against the bid on every market cycle.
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
  void put(WatchedAlert a);
  void move(const std::string& id, double price);
  void remove(const std::string& id);
  std::optional<WatchedAlert> get(const std::string& id);
  // Alerts crossed by the bid: "above" fires at bid >= price, "below" at bid <= price.
  std::vector<AlertHit> crossed(const std::string& instrument_id, const Quote& q);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, WatchedAlert> by_id_;
};

}  // namespace kv::engine
