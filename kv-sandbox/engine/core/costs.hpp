#pragma once
// Trading costs as a broker charges them: a commission per round lot when a
// position opens, and a swap per lot at each daily rollover (22:00 UTC), from
// the instrument's long and short rates. Pure arithmetic; the trading core
// books the amounts.
#include <cstdint>

#include "instrument.hpp"
#include "trading_types.hpp"

namespace kv::engine {

constexpr int64_t kRolloverSecondOfDay = 22 * 3600;

// Commission of a position of `lots`, in USD (the round turn, charged at open).
double commission_usd(const Instrument& inst, double lots);

// Nights charged at the rollover that ends the UTC day `utc_day`: forex and metals
// book Wednesday's rollover three times (the weekend's value dates) and none on
// Saturday or Sunday; crypto books every night once; other CFDs book Friday's
// three times and none at the weekend.
int swap_nights(const Instrument& inst, int64_t utc_day);

// Swap of a position for `nights`, signed (negative = charged), in the
// instrument's profit currency: rate points x point x contract size x lots.
double swap_amount(const Instrument& inst, Side side, double lots, int nights);

// The rollover instant (ms) of a UTC day, and the last one at or before `now_ms`.
inline int64_t rollover_ms(int64_t utc_day) { return (utc_day * 86400 + kRolloverSecondOfDay) * 1000; }
int64_t last_rollover_at_or_before(int64_t now_ms);

}  // namespace kv::engine
