#pragma once
// Money moving between a user's wallets: withdrawals, master <-> sub-account and
// sub <-> sub transfers, demo refills and credited deposits.
//
// Like every operation of the core, each move is planned as a Change holding the new
// balances and the ledger rows together; the caller stores it in one transaction and
// applies it after. Refusals carry a sentence for the user (the terminal shows them as
// they are).
#include <functional>
#include <optional>
#include <string>

#include "trading_core.hpp"

namespace kv::engine::funds {

// A wallet of the user: the master account, or one of its sub-accounts.
struct Wallet {
  std::string master_id;
  std::optional<std::string> sub_id;
};

// Where new rows get their ids and their time.
struct Stamp {
  std::function<std::string()> new_id;
  int64_t now_ms = 0;
};

// "Manual withdrawal (master_account 20000001)" / "(sub_account 100123)": the account the
// terminal names inside a withdrawal's comment.
struct AccountLabel {
  bool master = true;
  std::string number;  // master account number or sub-account login
};
std::optional<AccountLabel> parse_account_label(const std::string& comment);

// An amount a user typed: finite, positive, at most a billion, whole cents.
Result<double> money_amount(std::optional<double> amount);

// What can leave a sub-account now: its balance, but never more than its free margin
// (floating profit is not cash, and open positions keep their margin).
double available_to_move(const TradingCore& core, const SubAccount& s);

struct Withdrawal {
  Wallet from;
  double amount = 0;  // in `currency`
  std::string currency;
  std::string comment;
  std::string transaction_id;  // the transactions row the ledger entry points at
};
Result<Change> withdraw(const TradingCore& core, const MarketView& market, const Withdrawal& w, const Stamp& at);

struct Transfer {
  Wallet from, to;
  double amount = 0;  // in `currency`, written as it is on both ledger rows
  std::string currency;
  std::string comment;
};
// Two ledger rows with the same amount, currency, comment and time: internal_transfer_out
// on the payer, internal_transfer_in on the receiver. Each balance moves by the amount
// converted into its own currency.
Result<Change> transfer(const TradingCore& core, const MarketView& market, const Transfer& t, const Stamp& at);

// Back to the initial balance of a demo sub-account, with a demo_funding row for the difference.
Result<Change> demo_refill(const TradingCore& core, const std::string& sub_id, const Stamp& at);
inline constexpr const char* kDemoRefillComment = "Demo balance refill";

struct Deposit {
  Wallet to;
  double amount_usd = 0;
  std::string comment;
  std::string transaction_id;
};
Result<Change> credit_deposit(const TradingCore& core, const MarketView& market, const Deposit& d, const Stamp& at);

}  // namespace kv::engine::funds
