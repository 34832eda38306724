/*
 * Builds, for each UTC day, a 1440-bit mask of open minutes from weekly rows given in local
 * wall-clock time of an IANA zone. Masks are computed on first request and cached under a mutex.
 * is_open_at tests a single bit. A calendar with no usable rows is open every minute.
 */
#include "session_calendar.hpp"

#include <date/tz.h>

#include <algorithm>

namespace kv::engine {

// Rows survive only with weekday 0–6 and 0 ≤ start < end ≤ 1440. A session crossing local midnight
// therefore needs two rows.
SessionCalendar::SessionCalendar(std::vector<SessionRow> rows) : rows_(std::move(rows)) {
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                             [](const SessionRow& r) {
                               return r.weekday < 0 || r.weekday > 6 || r.end_minute <= r.start_minute ||
                                      r.start_minute < 0 || r.end_minute > 1440;
                             }),
              rows_.end());
}

const DayMask& SessionCalendar::day(int64_t utc_day) const {
  static const DayMask kAllOpen = DayMask().set();
  // Returns before locking, including when every row was dropped as invalid.
  if (rows_.empty()) return kAllOpen;
  std::lock_guard lock(mu_);
  auto it = cache_.find(utc_day);
  if (it == cache_.end()) it = cache_.emplace(utc_day, compute(utc_day)).first;
  return it->second;
}

bool SessionCalendar::is_open_at(int64_t unix_sec) const {
  const int64_t d = utc_day_of(unix_sec);
  // Example: unix_sec 90061 is day 1, and (90061 − 86400) / 60 = 61 gives bit 61, which is 01:01
  // UTC.
  return day(d).test(static_cast<std::size_t>((unix_sec - d * 86400) / 60));
}

namespace {

const date::time_zone* zone_or_utc(const std::string& name) {
  try {
    // An empty or unknown zone name falls back to UTC rather than throwing.
    return date::locate_zone(name.empty() ? "UTC" : name);
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// A local wall-clock minute to UTC seconds; times inside a DST gap move forward.
int64_t local_to_utc(const date::time_zone* tz, int64_t local_day, int minute) {
  using namespace std::chrono;
  const date::local_seconds lt{seconds{local_day * 86400 + int64_t{minute} * 60}};
  const auto info = tz->get_info(lt);
  if (info.result == date::local_info::nonexistent)
    return (lt.time_since_epoch() - info.second.offset).count() ;
  // For ambiguous local times (clocks going back), the first offset picks the earlier occurrence.
  return (lt.time_since_epoch() - info.first.offset).count();
}

}  // namespace

int64_t zone_local_to_utc(const std::string& zone, int64_t local_day, int minute) {
  return local_to_utc(zone_or_utc(zone), local_day, minute);
}

DayMask SessionCalendar::compute(int64_t utc_day) const {
  DayMask mask;
  const int64_t day_start = utc_day * 86400;
  const int64_t day_end = day_start + 86400;
  // Any zone is within ±14h of UTC, so local days d-1..d+1 cover this UTC day.
  for (const auto& row : rows_) {
    const auto* tz = zone_or_utc(row.timezone);
    for (int64_t ld = utc_day - 1; ld <= utc_day + 1; ++ld) {
      // Day 0 gives 4, a Thursday, so 0 is Sunday. Day −1 gives 3; the second modulo keeps
      // negative days in 0–6.
      const int weekday = static_cast<int>(((ld + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
      if (weekday != row.weekday) continue;
      // A row for local 20:00–24:00 in a UTC−5 zone lands on 01:00–05:00 of the next UTC day. It
      // is found from ld = utc_day − 1 and clipped to this day's bounds.
      const int64_t from = std::max(local_to_utc(tz, ld, row.start_minute), day_start);
      const int64_t to = std::min(local_to_utc(tz, ld, row.end_minute), day_end);
      for (int64_t t = from; t < to; t += 60) {
        const int64_t m = (t - day_start) / 60;
        if (m >= 0 && m < 1440) mask.set(static_cast<std::size_t>(m));
      }
    }
  }
  return mask;
}

}  // namespace kv::engine
