/*
 * Checks the payment side of checkout. coin_amount turns a USD sum into a coin amount, as display
 * text and as raw integer units. deposit_address has to yield an address of the right shape for
 * each network from the same entropy. The asset list has to be searchable by code. A 100 USD
 * checkout is then driven through receive, and status_at, due_for_credit, open_at and can_cancel
 * are read at chosen instants.
 */
#include "payments_checkout.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "case_name.hpp"

namespace kv::engine::payments {
namespace {

// Base instant in milliseconds. Every time in the lifecycle cases is an offset from it, so
// kWindowMs and kDay can be added directly.
constexpr int64_t kStart = 1'800'000'000'000;
// Confirmation delay passed to receive. A payment at 1000 is still not due at 2000 and becomes due
// at 1000 + kConfirm.
constexpr int64_t kConfirm = 3000;

// usd is the amount owed and price is the coin's USD price. shown is the number of decimals
// displayed, and decimals is the number of decimals in the raw units.
struct CoinCase {
  double usd, price;
  int shown, decimals;
  const char* formatted;
  const char* raw;
};
std::string describe(const CoinCase& c) { return testing::words(c.usd, "at", c.price, "shown", c.shown, "of", c.decimals); }
class Coins : public ::testing::TestWithParam<CoinCase> {};

TEST_P(Coins, CoverTheAmountAndMatchTheRawUnits) {
  const auto& c = GetParam();
  auto got = coin_amount(c.usd, c.price, c.shown, c.decimals);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->formatted, c.formatted);
  // raw is the formatted amount scaled by 10^decimals: 0.031250 with 18 decimals is
  // 31250000000000000, and 150.00 with 6 decimals is 150000000.
  EXPECT_EQ(got->raw, c.raw);
}

// 10 / 0.15 = 66.666… is shown as 66.67, so it is rounded up. 0.1 + 0.2 is slightly above 0.3 as a
// double, yet it must give 0.30 and not 0.31, so rounding up has to ignore that binary noise.
INSTANTIATE_TEST_SUITE_P(Payments, Coins,
                         ::testing::Values(CoinCase{150, 1, 2, 6, "150.00", "150000000"},
                                           // 150 / 65000 = 0.0023076923...: rounded up, never short
                                           CoinCase{150, 65000, 8, 8, "0.00230770", "230770"},
                                           CoinCase{100, 3200, 6, 18, "0.031250", "31250000000000000"},
                                           CoinCase{10, 0.15, 2, 8, "66.67", "6667000000"},
                                           CoinCase{0.1 + 0.2, 1, 2, 6, "0.30", "300000"}),
                         testing::CaseName());

TEST(Payments, NoPriceNoAmount) {
  // A zero price or a zero amount yields an empty result instead of a division or a zero charge.
  EXPECT_FALSE(coin_amount(10, 0, 2, 6));
  EXPECT_FALSE(coin_amount(0, 1, 2, 6));
}

TEST(Payments, AddressesLookLikeTheirNetworks) {
  // Fixed entropy makes every address deterministic, so a failing pattern can be reproduced.
  const std::string entropy = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::pair<const char*, const char*> cases[] = {
      {"ETH", "^0x[0-9a-f]{40}$"},          {"BSC", "^0x[0-9a-f]{40}$"},
      {"TRN", "^T[1-9A-HJ-NP-Za-km-z]{33}$"}, {"SOL", "^[1-9A-HJ-NP-Za-km-z]{44}$"},
      {"BTC", "^bc1q[02-9ac-hj-np-z]{38}$"},  {"LTC", "^ltc1q[02-9ac-hj-np-z]{38}$"},
      {"DOGE", "^D[1-9A-HJ-NP-Za-km-z]{33}$"}};
  for (const auto& [network, pattern] : cases)
    EXPECT_TRUE(std::regex_match(deposit_address(network, entropy), std::regex(pattern)))
        << network << ": " << deposit_address(network, entropy);
  // Different entropy must give a different address, so the address really depends on its input.
  EXPECT_NE(deposit_address("SOL", entropy), deposit_address("SOL", std::string(64, 'f')));
}

TEST(Payments, EveryAssetHasANetworkAndStableCoinsComeFirst) {
  ASSERT_FALSE(assets().empty());
  EXPECT_TRUE(assets().front().stable);
  for (const auto& a : assets()) {
    EXPECT_FALSE(a.networks.empty()) << a.code;
    // The comparison is by pointer, so find_asset must return the element inside the same storage
    // that assets() exposes, not a copy.
    EXPECT_EQ(find_asset(a.code), &a);
  }
  EXPECT_EQ(find_asset("XYZ"), nullptr);
  // BTC lists no ETH network, so the lookup yields null instead of a network borrowed from another
  // asset.
  EXPECT_EQ(find_network(*find_asset("BTC"), "ETH"), nullptr);
}

// A checkout of 100 USD: what a sequence of payments (USD, ms after the start) leaves.
struct Step {
  double usd;
  int64_t after_ms;
  PayRefusal refusal;
};
struct LifeCase {
  const char* name;
  std::vector<Step> steps;
  bool cancel_first;
  int64_t look_after_ms;  // when the status is read
  Status status;
  bool due;  // to be credited at that time
};
std::string describe(const LifeCase& c) { return c.name; }
class Life : public ::testing::TestWithParam<LifeCase> {};

TEST_P(Life, FollowsTheProviderRules) {
  const auto& c = GetParam();
  // The checkout owes 100 USD, and its window closes kWindowMs after kStart.
  Checkout k{100, 0, kStart + kWindowMs};
  if (c.cancel_first) {
    ASSERT_TRUE(can_cancel(k));
    k.canceled = true;
  }
  // Each payment is made at kStart + after_ms with the confirmation delay kConfirm.
  // PayRefusal::None means it was accepted.
  for (const auto& s : c.steps) EXPECT_EQ(receive(k, s.usd, kStart + s.after_ms, kConfirm), s.refusal) << s.usd;
  const int64_t at = kStart + c.look_after_ms;
  EXPECT_EQ(status_at(k, at), c.status);
  EXPECT_EQ(due_for_credit(k, at), c.due);
  // open_at has to agree with status_at: the checkout is open exactly while it is New or Pending.
  EXPECT_EQ(open_at(k, at), c.status == Status::New || c.status == Status::Pending);
}

constexpr int64_t kDay = 24 * 3600 * 1000;
// Traced: 40 then 60 sum to 100 and become due at 2000 + kConfirm. 150 is accepted and capped, so
// the next 100 is AlreadyPaid. A payment 60 s past the window is still taken, but one a day and 1
// ms past it is Closed.
INSTANTIATE_TEST_SUITE_P(
    Payments, Life,
    ::testing::Values(
        LifeCase{"nothing paid", {}, false, 1000, Status::New, false},
        LifeCase{"nothing paid past the window", {}, false, kWindowMs + 1, Status::Expired, false},
        LifeCase{"paid in full confirming", {{100, 1000, PayRefusal::None}}, false, 2000, Status::Pending, false},
        LifeCase{"paid in full confirmed", {{100, 1000, PayRefusal::None}}, false, 1000 + kConfirm, Status::Pending, true},
        LifeCase{"part payment", {{40, 1000, PayRefusal::None}}, false, 2000, Status::Pending, false},
        LifeCase{"two parts make the whole",
                 {{40, 1000, PayRefusal::None}, {60, 2000, PayRefusal::None}}, false, 2000 + kConfirm, Status::Pending, true},
        LifeCase{"overpayment is capped, a second whole payment refused",
                 {{150, 1000, PayRefusal::None}, {100, 2000, PayRefusal::AlreadyPaid}}, false, 9000, Status::Pending, true},
        LifeCase{"part payment then the window ends", {{40, 1000, PayRefusal::None}}, false, kWindowMs + 1,
                 Status::Expired, false},
        LifeCase{"late payment within a day", {{100, kWindowMs + 60000, PayRefusal::None}}, false,
                 kWindowMs + 60000 + kConfirm, Status::Pending, true},
        LifeCase{"late payment after a day", {{100, kWindowMs + kDay + 1, PayRefusal::Closed}}, false, kWindowMs + kDay + 2,
                 Status::Expired, false},
        LifeCase{"payment to a cancelled checkout", {{100, 1000, PayRefusal::Canceled}}, true, 2000, Status::Canceled, false},
        LifeCase{"nothing at all", {{0, 1000, PayRefusal::BadAmount}}, false, 2000, Status::New, false}),
    testing::CaseName());

TEST(Payments, CreditedOnceThenSuccessAndNoLongerCancellable) {
  Checkout k{100, 0, kStart + kWindowMs};
  // A zero confirmation delay makes the payment due at the same instant it arrives.
  ASSERT_EQ(receive(k, 100, kStart, 0), PayRefusal::None);
  EXPECT_TRUE(due_for_credit(k, kStart));
  // Once money has arrived, the checkout can no longer be cancelled.
  EXPECT_FALSE(can_cancel(k));
  // Setting credited is what stops due_for_credit, so a credit is paid only once.
  k.credited = true;
  EXPECT_FALSE(due_for_credit(k, kStart + 1));
  // A credited checkout reads Success even two days after its window, instead of Expired.
  EXPECT_EQ(status_at(k, kStart + kWindowMs + kDay * 2), Status::Success);
  EXPECT_EQ(receive(k, 1, kStart + 5, 0), PayRefusal::AlreadyPaid);
}

}  // namespace
}  // namespace kv::engine::payments
