/*
 * Tournament rules computed from times and numbers alone. planned_tournaments aligns starts to UTC
 * midnights, Monday midnights and quick-slot boundaries, and fills each plan through the
 * daily_sprint, weekly and quick builders, whose names carry a date from utc_date and utc_clock.
 * status_at, check_join and check_rebuy return a refusal code or nothing. rank_standings and
 * prize_split compare and split money in whole cents, so float noise cannot change an order or a
 * total.
 */
#include "tournament_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv::engine {

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kWeekMs = 7 * kDayMs;

// Rounds toward negative infinity, unlike plain division: floor_div(-1, kDayMs) is -1, so an
// instant before 1970 lands on the previous day instead of day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "2026-03-09" / "14:30" of a UTC instant.
std::string utc_date(int64_t ms) {
  // Moves the start of the year to 1 March so the leap day falls last, then splits the count into
  // 400-year eras of 146097 days, the year of the era, the day of that year and a month index
  // counted from March, where indexes 10 and 11 are January and February of the next year.
  int64_t z = floor_div(ms, kDayMs) + 719468;  // days from 0000-03-01
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char out[16];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return out;
}
std::string utc_clock(int64_t ms) {
  const int64_t minute = floor_div(ms, 60000) % (24 * 60);
  char out[8];
  std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(minute / 60), static_cast<long long>(minute % 60));
  return out;
}

// Fields not set here keep TournamentPlan's defaults, so the sprint has no buy-in or rebuy cost
// and trades in USD.
TournamentPlan daily_sprint(int64_t day_start) {
  TournamentPlan p;
  p.series = "daily_sprint";
  p.name = "Daily Sprint " + utc_date(day_start);
  p.description =
      "One trading day (00:00 to 24:00 UTC) on a 10,000 USD demo account at 1:100. Free entry; trading opens when "
      "you join, and warm-up results are reset at the start. Up to three free rebuys when the balance falls to "
      "half the start. Ranked by realised profit net of costs (rebuys count as losses); the top three share the "
      "prize pool, paid to the master wallet.";
  p.starts_ms = day_start;
  p.ends_ms = day_start + kDayMs;
  p.prize_pool = 500;
  p.max_rebuys = 3;
  p.leverage = 100;
  p.starting_balance = 10000;
  p.rebuy_threshold_pct = 50;
  p.payout_weights = {50, 30, 20};
  return p;
}

TournamentPlan weekly(int64_t week_start) {
  TournamentPlan p;
  p.series = "weekly";
  p.name = "Weekly Championship " + utc_date(week_start);
  p.description =
      "Monday to Monday (UTC) on a 50,000 USD demo account at 1:200. Trading opens when you join; warm-up results "
      "are reset at the start. Entry 25 USD and rebuys 10 USD from the master wallet, at most two rebuys, offered "
      "when the balance falls to 40 % of the start. Ranked by realised profit net of costs (rebuys count as "
      "losses); the top five share the prize pool, paid to the master wallet.";
  p.starts_ms = week_start;
  p.ends_ms = week_start + kWeekMs;
  p.prize_pool = 2500;
  p.buy_in_real = 25;
  p.rebuy_cost_real = 10;
  p.max_rebuys = 2;
  p.leverage = 200;
  p.starting_balance = 50000;
  p.rebuy_threshold_pct = 40;
  p.payout_weights = {40, 25, 15, 10, 10};
  return p;
}

TournamentPlan quick(int64_t start, int64_t length) {
  TournamentPlan p;
  p.series = "quick";
  p.name = "Quick Fire " + utc_date(start) + " " + utc_clock(start) + " UTC";
  p.description =
      "A short contest on a 5,000 USD demo account at 1:500. Free entry; trading opens when you join, and warm-up "
      "results are reset at the start. Rebuys cost 5 USD from the master wallet when the balance falls to half the "
      "start. Ranked by realised profit net of costs (rebuys count as losses); the top two share the prize pool.";
  p.starts_ms = start;
  p.ends_ms = start + length;
  p.prize_pool = 100;
  p.rebuy_cost_real = 5;
  p.max_rebuys = 5;
  p.leverage = 500;
  p.starting_balance = 5000;
  p.rebuy_threshold_pct = 50;
  p.payout_weights = {60, 40};
  return p;
}

}  // namespace

std::vector<TournamentPlan> planned_tournaments(int64_t now_ms, const ScheduleSettings& settings) {
  std::vector<TournamentPlan> out;
  // Midnight UTC of now_ms's day; tomorrow's sprint is planned too, so it exists before today's
  // ends.
  const int64_t today = floor_div(now_ms, kDayMs) * kDayMs;
  out.push_back(daily_sprint(today));
  out.push_back(daily_sprint(today + kDayMs));
  // Day 0 (1970-01-01) was a Thursday: Monday is three days later in the cycle.
  const int64_t day = floor_div(now_ms, kDayMs);
  // Days back to Monday are (day + 3) mod 7, kept non-negative for days before 1970. Day 4
  // (1970-01-05) gives 0 and stays put; day 0 gives 3, so its week starts on day -3.
  const int64_t monday = (day - ((day + 3) % 7 + 7) % 7) * kDayMs;
  out.push_back(weekly(monday));
  out.push_back(weekly(monday + kWeekMs));
  const int64_t slot = std::max<int64_t>(settings.quick_slot_ms, 1000);
  const int64_t current = floor_div(now_ms, slot) * slot;
  // k = 0 is the quick tournament running now, which started at or before now_ms; k = 1 and 2
  // start at the next two slot boundaries.
  for (int k = 0; k < 3; ++k) out.push_back(quick(current + k * slot, slot));
  return out;
}

const char* status_at(int64_t starts_ms, int64_t ends_ms, int64_t now_ms) {
  if (now_ms < starts_ms) return "enrollment";
  if (now_ms < ends_ms) return "running";
  return "finished";
}

std::optional<std::string> check_join(const std::string& status, int64_t ends_ms, int64_t now_ms, bool has_entry) {
  // An existing entry is reported before the status, so a member of a finished tournament gets
  // ALREADY_JOINED rather than TOURNAMENT_NOT_OPEN.
  if (has_entry) return tournament_code::kAlreadyJoined;
  if ((status != "enrollment" && status != "running") || now_ms >= ends_ms) return tournament_code::kNotOpen;
  return std::nullopt;
}

std::optional<std::string> check_rebuy(const RebuyCheck& c) {
  if (c.tournament_status != "running" || c.entry_status != "active" || c.now_ms >= c.ends_ms)
    return tournament_code::kRebuyNotRunning;
  // With max_rebuys 0 this test is skipped and rebuys are unlimited.
  if (c.max_rebuys > 0 && c.rebuys_count >= c.max_rebuys) return tournament_code::kRebuyLimit;
  // Compared in cents, so a balance equal to the threshold qualifies.
  const double threshold = c.starting_balance * c.threshold_pct / 100.0;
  // Example: a start of 10000 at 50 % gives 5000.00; a balance of 5000.004 rounds to 500000 cents,
  // which is not above, so the rebuy is allowed.
  if (std::llround(c.balance * 100) > std::llround(threshold * 100)) return tournament_code::kRebuyAboveThreshold;
  return std::nullopt;
}

std::vector<Standing> rank_standings(std::vector<Standing> s) {
  std::sort(s.begin(), s.end(), [](const Standing& a, const Standing& b) {
    // Profits tie when equal to the cent, so 12.3400001 and 12.34 fall through to the rebuy,
    // join-time and id tie-breaks.
    const long long pa = std::llround(a.realized_pnl * 100), pb = std::llround(b.realized_pnl * 100);
    if (pa != pb) return pa > pb;
    if (a.rebuys_count != b.rebuys_count) return a.rebuys_count < b.rebuys_count;
    if (a.joined_ms != b.joined_ms) return a.joined_ms < b.joined_ms;
    return a.entry_id < b.entry_id;
  });
  return s;
}

std::vector<double> prize_split(double pool, const std::vector<double>& weights, std::size_t participants) {
  const std::size_t paid = std::min(weights.size(), participants);
  std::vector<double> out(paid, 0.0);
  if (paid == 0 || !(pool > 0) || !std::isfinite(pool)) return out;
  double sum = 0;
  // sum covers every weight, not only the paid places, so with fewer participants than places the
  // unpaid places' share is not handed out.
  for (double w : weights)
    if (std::isfinite(w) && w > 0) sum += w;
  if (sum <= 0) return out;
  const long long pool_cents = std::llround(pool * 100);
  long long given = 0;
  double paid_weight = 0;
  for (std::size_t k = 0; k < paid; ++k) {
    const double w = std::isfinite(weights[k]) && weights[k] > 0 ? weights[k] : 0;
    paid_weight += w;
    const long long cents = static_cast<long long>(std::floor(pool_cents * w / sum));
    out[k] = static_cast<double>(cents) / 100.0;
    given += cents;
  }
  // The share of the places actually paid, to the cent: leftovers of the rounding go to first place.
  const long long due = std::llround(std::floor(pool_cents * paid_weight / sum + 1e-6));
  out[0] = static_cast<double>(std::llround(out[0] * 100) + (due - given)) / 100.0;
  return out;
}

}  // namespace kv::engine
