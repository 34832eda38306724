#pragma once
// The agent's rows in PostgreSQL: the instrument catalogue it reads at start,
// the caller's sub-account, recommendations written before the answer goes out
// and the decisions taken on them. Parameterised statements only.
#include <optional>
#include <string>
#include <vector>

#include "advisor.hpp"
#include "kv/expected.hpp"
#include "kv/pg/pool.hpp"

namespace kv::agent {

struct StoredInstrument {
  std::string id;
  InstrumentSpec spec;
};

struct SubAccountInfo {
  std::string id;
  std::string status;
  int leverage = 0;
  bool leverage_enforced = false;
};

// An open position as stored, with what the portfolio answer needs of it.
struct StoredPosition {
  std::string symbol;
  std::string side;
  double lots = 0;
  double entry = 0;
  std::optional<double> stop_loss;
  double floating = 0;
};

struct StoredClosedTrade {
  std::string symbol;
  double net = 0;
};

enum class DecisionOutcome {
  recorded,   // the status changed
  unchanged,  // the same decision was already recorded (a repeated request)
  expired,    // too late: the row is (now) marked expired
  decided,    // the other decision was taken before
  not_found,  // no such recommendation of this user
};

class Store {
 public:
  explicit Store(pg::Pool& db) : db_(db) {}

  Expected<std::vector<StoredInstrument>, std::string> load_instruments();
  // The sub-account when it belongs to the user; nothing otherwise.
  Expected<std::optional<SubAccountInfo>, std::string> owned_sub_account(const std::string& user_id,
                                                                         const std::string& sub_account_id);
  // The sub-account's open positions, oldest first.
  Expected<std::vector<StoredPosition>, std::string> open_positions(const std::string& sub_account_id);
  // Its positions closed in the last `days` days, with profit, swap and commission together.
  Expected<std::vector<StoredClosedTrade>, std::string> closed_since(const std::string& sub_account_id, int days);
  // Inserts the recommendation as pending and returns its id.
  Expected<std::string, std::string> save(const std::string& user_id, const std::string& sub_account_id,
                                          const std::string& run_id, const Proposal& proposal, int expires_in_minutes);
  // `status`: "accepted" or "dismissed".
  Expected<DecisionOutcome, std::string> decide(const std::string& user_id, const std::string& recommendation_id,
                                                const std::string& status);

 private:
  pg::Pool& db_;
};

}  // namespace kv::agent
