#pragma once
// PostgreSQL side of tournaments: the schedule, entries, rebuys and results. Every
// movement of money (entry fee, rebuy, prize) is one transaction with its balance
// updates and ledger rows, guarded by a unique key or a status change so that a
// repeated request or a restart can never book it twice.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kv/kv.hpp"
#include "tournament_rules.hpp"

namespace kv::engine {

struct TournamentRow {
  std::string id, series, name, description, status, currency;
  int64_t starts_ms = 0, ends_ms = 0;
  double prize_pool = 0, buy_in_real = 0, rebuy_cost_real = 0, starting_balance = 0, rebuy_threshold_pct = 0;
  int max_rebuys = 0, leverage = 100;
  std::vector<double> payout_weights;
};

struct EntryRow {
  std::string id, tournament_id, user_id, sub_account_id, status;
  int rebuys_count = 0;
  double topped_up = 0;
  int64_t joined_ms = 0;
};

struct LeaderboardRow {
  std::string entry_id, user_id, display_name, username;
  int64_t login_number = 0;
  int rank_position = 0;
  double realized_pnl = 0;
  int rebuys_count = 0;
};

// A refusal for the caller (code + HTTP status), or a storage failure.
struct TournamentRefusal {
  int status = 422;
  std::string code;
};
template <class T>
using TournamentResult = std::variant<T, TournamentRefusal, std::string /* storage error */>;

struct Joined {
  std::string entry_id, sub_account_id, master_id;
};
struct Rebought {
  std::string sub_account_id;
  double balance = 0;  // the sub-account's balance after the top-up
  int rebuys_count = 0;
};
struct EntryBalance {
  std::string entry_id, sub_account_id, user_id;
  double balance = 0;
};

class TournamentStore {
 public:
  explicit TournamentStore(pg::Pool& pool) : pool_(pool) {}

  // Inserts the planned tournaments not there yet; answers how many were new.
  Expected<int, std::string> ensure_planned(const std::vector<TournamentPlan>& plans);
  // Open ones and those finished in the last week (quick ones: the last hour, or the
  // week when `user` took part), by start.
  Expected<std::vector<TournamentRow>, std::string> listed(int64_t now_ms, const std::string& user = {});
  Expected<std::optional<TournamentRow>, std::string> tournament(const std::string& id);
  // The user's entries by tournament id.
  Expected<std::map<std::string, EntryRow>, std::string> entries_of_user(const std::string& user);
  Expected<std::vector<std::string>, std::string> tournament_sub_accounts();
  // Entry sub-accounts of a tournament with their balances.
  Expected<std::vector<EntryBalance>, std::string> entry_balances(const std::string& tournament_id);

  TournamentResult<Joined> join(const std::string& user, const std::string& tournament_id, int64_t now_ms);
  // Caller holds the trading lock, so the balance it reads is the one trades see.
  TournamentResult<Rebought> rebuy(const std::string& user, const std::string& entry_id, int64_t now_ms);
  // Start bell: sets the balance back to the starting balance (warm-up results do not count).
  Expected<std::optional<double>, std::string> reset_to_start(const std::string& entry_id);

  Expected<std::vector<LeaderboardRow>, std::string> leaderboard(const std::string& tournament_id, int limit);

  Expected<std::vector<TournamentRow>, std::string> due_to_start(int64_t now_ms);
  Expected<std::vector<TournamentRow>, std::string> due_to_end(int64_t now_ms);
  Expected<void, std::string> mark_running(const std::string& tournament_id);
  // Freezes ranks and pays prizes in one transaction; false when it was finished already.
  Expected<bool, std::string> finish(const std::string& tournament_id, int64_t now_ms);
  // Seeded traders the bots trade for: owner, strategy and symbols of their bot account.
  struct BotTrader {
    std::string user_id, strategy;
    std::vector<std::string> symbols;
  };
  Expected<std::vector<BotTrader>, std::string> bot_traders();
  // Entry sub-accounts of those traders in tournaments not finished, with their strategy.
  Expected<std::vector<std::pair<std::string, BotTrader>>, std::string> bot_entries();
  // Sub-accounts of tournaments finished more than a week ago, to close.
  Expected<std::vector<std::string>, std::string> expired_sub_accounts(int64_t now_ms);

 private:
  pg::Pool& pool_;
};

}  // namespace kv::engine
