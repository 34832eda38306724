#pragma once
// Weekly trading sessions turned into open minutes of UTC days.
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "instrument.hpp"

namespace kv::engine {

using DayMask = std::bitset<1440>;  // bit m = minute m of the UTC day is open

inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t utc_day_of(int64_t unix_sec) { return floor_div(unix_sec, 86400); }

// The UTC instant (seconds) of a wall-clock minute of a local date in an IANA
// zone; a minute inside a daylight-saving gap moves forward. Unknown zones are UTC.
int64_t zone_local_to_utc(const std::string& zone, int64_t local_day, int minute);

class SessionCalendar {
 public:
  // No rows means the market never closes.
  explicit SessionCalendar(std::vector<SessionRow> rows);

  bool always_open() const { return rows_.empty(); }
  const DayMask& day(int64_t utc_day) const;
  bool is_open_at(int64_t unix_sec) const;
  int open_minutes(int64_t utc_day) const { return static_cast<int>(day(utc_day).count()); }

 private:
  DayMask compute(int64_t utc_day) const;

  std::vector<SessionRow> rows_;
  mutable std::mutex mu_;
  mutable std::map<int64_t, DayMask> cache_;
};

}  // namespace kv::engine
