/*
 * Commission, the count of swap nights by weekday and asset class, signed swap amounts, and
 * finding the latest 22:00 UTC rollover. Each is plain arithmetic on Instrument fields.
 */
#include "costs.hpp"

#include <cmath>

#include "session_calendar.hpp"

namespace kv::engine {

double commission_usd(const Instrument& inst, double lots) {
  if (!(inst.commission_per_lot > 0) || !(lots > 0)) return 0;
  return inst.commission_per_lot * lots;
}

int swap_nights(const Instrument& inst, int64_t utc_day) {
  // Day 0 since the epoch was a Thursday, hence the +4. The second modulo keeps negative days in
  // 0..6.
  const int weekday = static_cast<int>(((utc_day + 4) % 7 + 7) % 7);  // 0 = Sunday
  const std::string& c = inst.asset_class;
  if (c == "crypto") return 1;
  if (weekday == 0 || weekday == 6) return 0;
  // Forex and metals triple on Wednesday (3). Every other non-crypto class triples on Friday (5).
  const int triple = (c == "forex" || c == "fx" || c == "metals" || c == "metal") ? 3 : 5;
  return weekday == triple ? 3 : 1;
}

double swap_amount(const Instrument& inst, Side side, double lots, int nights) {
  const double rate = side == Side::Buy ? inst.swap_long : inst.swap_short;
  return rate * inst.point() * inst.contract_size * lots * nights;
}

int64_t last_rollover_at_or_before(int64_t now_ms) {
  const int64_t day = utc_day_of(floor_div(now_ms, 1000));
  const int64_t today = rollover_ms(day);
  // Before 22:00 UTC, today's rollover has not happened yet, so yesterday's is returned.
  return today <= now_ms ? today : rollover_ms(day - 1);
}

}  // namespace kv::engine
