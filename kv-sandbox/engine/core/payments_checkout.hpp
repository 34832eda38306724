#pragma once
// The simulated crypto payment provider: its assets and networks, deposit addresses,
// amounts in coins, and the life of a checkout.
//
// A checkout is paid from outside the terminal (the provider page). Its rules:
// - new: nothing received yet. A part payment makes it pending; it stays pending until
//   the rest arrives (the amount owed is what is left).
// - Once the whole amount has arrived the payment confirms after a short delay, then it
//   is credited exactly once and reads success.
// - The payment window ends at expiresAt. A payment that arrives late, within a day of
//   the end, is still accepted and credited (the terminal keeps polling for that reason);
//   after that day the checkout is closed and money sent to it is returned to the sender,
//   part payments included.
// - Only a checkout that has received nothing can be cancelled.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::engine::payments {

struct Network {
  std::string code;  // blockchainCode
  std::string name;
  int decimals = 0;
};

struct Asset {
  std::string code;  // assetCode
  std::string name;
  bool stable = false;
  int display_decimals = 2;
  std::string usd_symbol;     // instrument giving its price; empty for stable coins
  double fallback_usd = 1.0;  // price when no quote is available
  std::vector<Network> networks;
};

const std::vector<Asset>& assets();
const Asset* find_asset(const std::string& code);
const Network* find_network(const Asset& asset, const std::string& code);

// A plausible deposit address for the network, drawn from `entropy` (hex digits).
std::string deposit_address(const std::string& network_code, const std::string& entropy);

// The coins to send for `usd` at `usd_per_coin`, rounded up to the asset's display decimals
// (never less than asked), as display text and as raw units of the network.
struct CoinAmount {
  std::string formatted;
  std::string raw;
};
std::optional<CoinAmount> coin_amount(double usd, double usd_per_coin, int display_decimals, int network_decimals);

inline constexpr int64_t kWindowMs = 30 * 60 * 1000;
inline constexpr int64_t kLateGraceMs = 24 * 3600 * 1000;
inline constexpr double kMinUsd = 1.0;
inline constexpr double kMaxUsd = 1000000.0;

struct Checkout {
  double amount_usd = 0;
  double paid_usd = 0;
  int64_t expires_at_ms = 0;
  std::optional<int64_t> confirms_at_ms;  // set when the whole amount has arrived
  bool credited = false;
  bool canceled = false;
};

enum class Status { New, Pending, Success, Canceled, Expired };
const char* to_string(Status s);
// What the status endpoint reports at `now`.
Status status_at(const Checkout& c, int64_t now_ms);
// Whether a checkout still waits for money or its confirmation (the pending-intents list).
bool open_at(const Checkout& c, int64_t now_ms);

enum class PayRefusal { None, AlreadyPaid, Canceled, Closed, BadAmount };
const char* describe(PayRefusal r);
// Money arriving for the checkout: `usd` is capped at what is still owed. Returns the
// refusal, or None with the checkout updated.
PayRefusal receive(Checkout& c, double usd, int64_t now_ms, int64_t confirm_delay_ms);
// Whether the checkout is paid, confirmed and not yet credited: time to credit it.
bool due_for_credit(const Checkout& c, int64_t now_ms);
bool can_cancel(const Checkout& c);

}  // namespace kv::engine::payments
