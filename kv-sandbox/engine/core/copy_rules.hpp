#pragma once
// Copy trading rules with no state of their own: relationship states, which operation a
// follower gets for each provider action, mirrored volumes, the performance fee on a
// high-water mark, and the reasons a refused mirror is announced with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "number_rules.hpp"
#include "rejection.hpp"

namespace kv::engine {

enum class CopyStatus { Active, Paused, Stopped, ProviderDisconnected, CloseOnly };
const char* to_string(CopyStatus s);
std::optional<CopyStatus> parse_copy_status(std::string_view s);

struct CopyRelationship {
  std::string id, provider_sub, follower_sub;
  CopyStatus status = CopyStatus::Active;
  double allocation_pct = 0.25;  // fraction of the follower's equity
  bool copy_existing = false;    // copy_existing_trades
  double risk_multiplier = 1;
  std::optional<double> max_drawdown_pct;  // none or 0 = no limit
  bool copy_sl_tp = true;
  bool fixed_sizing = false;  // fixed lots instead of proportional volumes
  double fixed_lots = 0;
  std::optional<int64_t> paused_at_ms, grace_until_ms;
  double fee_rate_pct = 0;
  double high_water_mark = 0;
  int64_t fee_period_start_ms = 0;
  double start_equity = 0, peak_copy_equity = 0;
  int64_t created_at_ms = 0;
  // Provider positions opened from here on are this copy's to mirror (set at each start
  // and resume); a restart catches up the ones a crash left unmirrored.
  int64_t opens_since_ms = 0;
  // Live: counts towards the follower's allocations and the provider's copiers.
  bool live() const { return status == CopyStatus::Active || status == CopyStatus::Paused || status == CopyStatus::CloseOnly; }
};

// What the provider did to one of its positions.
enum class ProviderAction { Open, Increase, Reduce, Close, Modify };
const char* to_string(ProviderAction a);

// What the follower gets for it.
enum class MirrorStep { Open, Reduce, Close, Modify, Skip };
const char* to_string(MirrorStep s);

// Active copies mirror everything. Paused and close-only copies open nothing new but
// still follow reductions, closes and stop changes of positions already mirrored, so a
// follower is never left holding a trade the provider got out of. Stopped and
// disconnected copies mirror nothing: their positions are the follower's own.
MirrorStep mirror_step(ProviderAction action, CopyStatus status, bool follower_holds_mirror, bool copy_sl_tp);

// Volume of a mirrored open, on the instrument's lot grid; 0 when there is nothing to
// open. Proportional: provider volume × (follower equity × allocation / provider
// equity) × risk multiplier; fixed: the relationship's lots × risk multiplier. A size
// below the minimum lot opens the minimum (the follower's margin check still decides).
double mirror_open_lots(const CopyRelationship& r, double provider_lots, double provider_equity,
                        double follower_equity, const LotRules& lots);

// Volume to take off a mirrored position when the provider closes `provider_closed`
// of `provider_before` lots: the same fraction, on the grid. The whole position when
// what would be left is below the minimum lot; 0 when the fraction rounds to nothing.
double mirror_reduce_lots(double follower_lots, double provider_before, double provider_closed, const LotRules& lots);

struct FeeCharge {
  double gross = 0;       // taken from the follower
  double broker_cut = 0;  // the platform's share of it
  double net = 0;         // paid to the provider
  double high_water_mark = 0;  // after the charge
};

// Performance fee for one period: `rate_pct` of the copy profit above the high-water
// mark, never on losses or on profit already charged for. The broker keeps
// `broker_share` (fraction) of the fee.
FeeCharge performance_fee(double cumulative_profit, double high_water_mark, double rate_pct, double broker_share);

// The reason a refused mirror is announced with (copy_open_rejected / copy_increase_rejected).
std::string mirror_reason(const Rejection& r);

// Validation of a copy's parameters; the refusal text when one is out of bounds.
std::optional<std::string> check_copy_parameters(double allocation_pct, double risk_multiplier,
                                                 std::optional<double> max_drawdown_pct);

}  // namespace kv::engine
