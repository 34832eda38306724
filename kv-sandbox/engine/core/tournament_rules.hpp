#pragma once
// Tournament rules that need no database: the schedule the broker keeps ahead, the
// status at a given time, who may join or rebuy, the ranking and the prize split.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::engine {

// A tournament as the broker plans it (times in UTC milliseconds).
struct TournamentPlan {
  std::string series;  // daily_sprint | weekly | quick
  std::string name, description;
  int64_t starts_ms = 0, ends_ms = 0;
  double prize_pool = 0;
  double buy_in_real = 0;
  double rebuy_cost_real = 0;
  int max_rebuys = 0;
  int leverage = 100;
  double starting_balance = 10000;
  std::string currency = "USD";
  double rebuy_threshold_pct = 50;
  std::vector<double> payout_weights;  // first place first
};

struct ScheduleSettings {
  // Length of a quick tournament; a new one starts every slot, so one always starts
  // within this time. Shortened by tests.
  int64_t quick_slot_ms = 15 * 60 * 1000;
};

// Every tournament that should exist at `now_ms`: today's and tomorrow's daily sprint,
// this week's and next week's weekly tournament (weeks start on Monday 00:00 UTC), and
// the running and the next two quick ones. Starts are aligned, so planning again at any
// later moment names the same tournaments (series + start is their identity).
std::vector<TournamentPlan> planned_tournaments(int64_t now_ms, const ScheduleSettings& settings);

// enrollment before the start, running until the end, finished after it.
const char* status_at(int64_t starts_ms, int64_t ends_ms, int64_t now_ms);

// Refusal codes of joins and rebuys (the terminal shows them through its catalogue).
namespace tournament_code {
inline constexpr const char* kNotFound = "TOURNAMENT_NOT_FOUND";
inline constexpr const char* kNotOpen = "TOURNAMENT_NOT_OPEN";
inline constexpr const char* kAlreadyJoined = "ALREADY_JOINED";
inline constexpr const char* kInsufficientFunds = "INSUFFICIENT_FUNDS";
inline constexpr const char* kEntryNotFound = "ENTRY_NOT_FOUND";
inline constexpr const char* kRebuyNotRunning = "REBUY_NOT_AVAILABLE";
inline constexpr const char* kRebuyAboveThreshold = "REBUY_ABOVE_THRESHOLD";
inline constexpr const char* kRebuyLimit = "REBUY_LIMIT_REACHED";
}  // namespace tournament_code

// Join: the tournament is in enrollment or running and has not ended.
std::optional<std::string> check_join(const std::string& status, int64_t ends_ms, int64_t now_ms, bool has_entry);

struct RebuyCheck {
  std::string tournament_status, entry_status;
  int64_t ends_ms = 0, now_ms = 0;
  double balance = 0, starting_balance = 0, threshold_pct = 0;
  int rebuys_count = 0, max_rebuys = 0;  // max 0 = no limit
};
// Rebuy: running, entry active, balance at or below starting × pct / 100, limit not reached.
std::optional<std::string> check_rebuy(const RebuyCheck& c);

// One entry's result for ranking.
struct Standing {
  std::string entry_id;
  double realized_pnl = 0;
  int rebuys_count = 0;
  int64_t joined_ms = 0;
};
// Ranks 1..n: higher realised profit first; equal profit goes to fewer rebuys, then to
// the earlier entry, then to the smaller entry id, so every rank is distinct and stable.
std::vector<Standing> rank_standings(std::vector<Standing> standings);

// Prize of each paid place (first place first), in cents: pool × weight / Σ weights for
// the first min(places, participants) weights. Weights that are negative or not finite
// count 0. Rounding leftovers go to the first place so the paid total is exact.
std::vector<double> prize_split(double pool, const std::vector<double>& weights, std::size_t participants);

}  // namespace kv::engine
