/*
 * Implements the simulated crypto payment provider: a fixed catalogue of assets and their networks
 * with lookups by code, made-up deposit addresses built from hex entropy, conversion of dollars
 * into coins, and the checkout state machine. A checkout's whole state is its Checkout fields.
 * status_at and open_at read those fields against a clock, receive changes them as money arrives,
 * and due_for_credit tells the caller when to credit. credited is never set in this file, so the
 * caller must set it after crediting, or due_for_credit keeps returning true.
 */
#include "payments_checkout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv::engine::payments {

namespace {
// Half a cent is the tolerance for dollar comparisons. A total within it of the amount counts as
// paid in full, and a total at or below it counts as nothing received.
constexpr double kCent = 0.005;

Network net(const char* code, const char* name, int decimals) { return {code, name, decimals}; }
}  // namespace

const std::vector<Asset>& assets() {
  // Built once on first call and never changed, so the pointers that find_asset and find_network
  // return stay valid. Network decimals can differ for one asset: USDT on BSC uses 18, elsewhere
  // 6.
  static const std::vector<Asset> list = {
      {"USDC", "USD Coin", true, 2, "", 1.0,
       {net("ETH", "Ethereum", 6), net("SOL", "Solana", 6), net("BASE", "Base", 6), net("ARB", "Arbitrum One", 6)}},
      {"USDT", "Tether USD", true, 2, "", 1.0,
       {net("TRN", "Tron", 6), net("ETH", "Ethereum", 6), net("BSC", "BNB Smart Chain", 18), net("SOL", "Solana", 6)}},
      {"BTC", "Bitcoin", false, 8, "BTCUSD", 65000.0, {net("BTC", "Bitcoin", 8)}},
      {"ETH", "Ether", false, 6, "ETHUSD", 3200.0,
       {net("ETH", "Ethereum", 18), net("BASE", "Base", 18), net("ARB", "Arbitrum One", 18)}},
      {"SOL", "Solana", false, 4, "SOLUSD", 150.0, {net("SOL", "Solana", 9)}},
      {"LTC", "Litecoin", false, 6, "LTCUSD", 80.0, {net("LTC", "Litecoin", 8)}},
      {"DOGE", "Dogecoin", false, 2, "DOGEUSD", 0.15, {net("DOGE", "Dogecoin", 8)}},
  };
  return list;
}

// Exact, case-sensitive match. Returns nullptr for an unknown code.
const Asset* find_asset(const std::string& code) {
  for (const auto& a : assets())
    if (a.code == code) return &a;
  return nullptr;
}

const Network* find_network(const Asset& asset, const std::string& code) {
  for (const auto& n : asset.networks)
    if (n.code == code) return &n;
  return nullptr;
}

// Hex digits are read cyclically from entropy, and a non-hex character counts as 0. EVM-style
// networks repeat the entropy text until it reaches 40 characters and keep the first 40, so "ab"
// becomes "0x" followed by 20 copies of "ab". Other networks pick one alphabet character per byte:
// the pair "a3" gives 163, which is index 163 % 58 = 47 in base58 or 163 % 32 = 3 in bech32. An
// unknown network gets 34 base58 characters with no prefix.
std::string deposit_address(const std::string& network, const std::string& entropy) {
  static const std::string base58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  static const std::string bech32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  auto nibble = [&](std::size_t i) {
    const char h = entropy.empty() ? '0' : entropy[i % entropy.size()];
    return h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : h >= '0' && h <= '9' ? h - '0' : 0;
  };
  // Each character from one byte of entropy (two hex digits).
  auto digits = [&](const std::string& alphabet, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += alphabet[static_cast<std::size_t>(nibble(2 * i) * 16 + nibble(2 * i + 1)) % alphabet.size()];
    return out;
  };
  if (network == "ETH" || network == "BASE" || network == "ARB" || network == "BSC") {
    std::string hex = entropy;
    while (hex.size() < 40) hex += entropy.empty() ? "0" : entropy;
    return "0x" + hex.substr(0, 40);
  }
  if (network == "TRN") return "T" + digits(base58, 33);
  if (network == "SOL") return digits(base58, 44);
  if (network == "BTC") return "bc1q" + digits(bech32, 38);
  if (network == "LTC") return "ltc1q" + digits(bech32, 38);
  if (network == "DOGE") return "D" + digits(base58, 33);
  return digits(base58, 34);
}

std::optional<CoinAmount> coin_amount(double usd, double usd_per_coin, int display_decimals, int network_decimals) {
  // The !(x > 0) form also rejects NaN. The ratio check catches a price so small that the quotient
  // overflows.
  if (!(usd > 0) || !(usd_per_coin > 0) || !std::isfinite(usd / usd_per_coin)) return std::nullopt;
  // The shown decimals never exceed what the network can hold. Example: USDC shows 2, its network
  // holds 6, so $25 at 1.0 formats as "25.00", gets four zeros appended, and gives raw "25000000".
  const int shown = std::clamp(std::min(display_decimals, network_decimals), 0, 12);
  const double scale = std::pow(10.0, shown);
  // Rounded up: the coins sent always cover the amount asked (1e-9 absorbs binary noise).
  const double units = std::ceil(usd / usd_per_coin * scale - 1e-9);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", shown, units / scale);
  CoinAmount out{buf, {}};
  std::string raw;
  for (char ch : out.formatted)
    if (ch != '.') raw += ch;
  raw += std::string(static_cast<std::size_t>(network_decimals - shown), '0');
  const auto first = raw.find_first_not_of('0');
  // Leading zeros are stripped, and an all-zero string becomes "0".
  out.raw = first == std::string::npos ? "0" : raw.substr(first);
  return out;
}

const char* to_string(Status s) {
  switch (s) {
    case Status::New: return "new";
    case Status::Pending: return "pending";
    case Status::Success: return "success";
    case Status::Canceled: return "canceled";
    case Status::Expired: return "expired";
  }
  return "new";
}

// The order of checks decides the status. Credited wins over canceled, and a checkout whose full
// amount arrived stays pending past its expiry until credited. A partly paid checkout reads
// expired after expiresAt, even though receive still accepts money during the grace day.
Status status_at(const Checkout& c, int64_t now_ms) {
  if (c.credited) return Status::Success;
  if (c.canceled) return Status::Canceled;
  if (c.confirms_at_ms) return Status::Pending;  // all money in, confirming
  if (now_ms > c.expires_at_ms) return Status::Expired;
  return c.paid_usd > kCent ? Status::Pending : Status::New;
}

// Success, Canceled and Expired all count as closed.
bool open_at(const Checkout& c, int64_t now_ms) {
  const Status s = status_at(c, now_ms);
  return s == Status::New || s == Status::Pending;
}

const char* describe(PayRefusal r) {
  switch (r) {
    case PayRefusal::None: return "";
    case PayRefusal::AlreadyPaid: return "This checkout is already paid in full.";
    case PayRefusal::Canceled: return "This checkout was cancelled; the payment is returned to the sender.";
    case PayRefusal::Closed:
      return "The payment window closed more than a day ago; the payment is returned to the sender.";
    case PayRefusal::BadAmount: return "The amount must be positive.";
  }
  return "";
}

// The checks run in a fixed order: cancellation, then fully paid, then the grace deadline, then
// the amount. Paid totals are kept in whole cents, and any excess over what is owed is dropped.
// Example: amount 50, paid 20, receiving 40: owed is 30, paid becomes 50, which is at least
// 49.995, so confirmation is scheduled. A negative delay is clamped to 0, so the checkout is due
// at once.
PayRefusal receive(Checkout& c, double usd, int64_t now_ms, int64_t confirm_delay_ms) {
  if (c.canceled) return PayRefusal::Canceled;
  if (c.credited || c.confirms_at_ms) return PayRefusal::AlreadyPaid;
  if (now_ms > c.expires_at_ms + kLateGraceMs) return PayRefusal::Closed;
  if (!(usd > kCent) || !std::isfinite(usd)) return PayRefusal::BadAmount;
  const double owed = c.amount_usd - c.paid_usd;
  c.paid_usd = std::round((c.paid_usd + std::min(usd, owed)) * 100.0) / 100.0;
  if (c.paid_usd >= c.amount_usd - kCent) c.confirms_at_ms = now_ms + std::max<int64_t>(0, confirm_delay_ms);
  return PayRefusal::None;
}

bool due_for_credit(const Checkout& c, int64_t now_ms) {
  return !c.credited && !c.canceled && c.confirms_at_ms && now_ms >= *c.confirms_at_ms;
}

// Only a checkout with at most half a cent received can be cancelled.
bool can_cancel(const Checkout& c) { return !c.credited && !c.canceled && c.paid_usd <= kCent; }

}  // namespace kv::engine::payments
