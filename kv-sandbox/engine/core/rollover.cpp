// The daily rollover: swaps booked on open positions, and the ledger rows of every
// balance movement the core makes itself.
#include "trading_core.hpp"

#include <cmath>

#include "core_view.hpp"
#include "costs.hpp"
#include "session_calendar.hpp"

namespace kv::engine {

// Adds amount to the balance and rounds the result. The ledger row records amount exactly as
// passed and goes into the pending Change through v.c. Both edits exist only in that Change until
// the caller applies it.
void TradingCore::book(View& v, const std::string& sub, const char* type, double amount, const std::string& comment,
                       const std::optional<std::string>& position_id, int64_t now_ms) {
  SubAccount& s = v.sub_mut(sub);
  s.balance = round_money(s.balance + amount);
  LedgerEntry e;
  e.id = new_id_();
  e.master_id = s.master_id;
  e.sub_account_id = sub;
  e.type = type;
  e.amount = amount;
  e.currency = s.currency;
  e.comment = comment;
  e.position_id = position_id;
  e.created_at_ms = now_ms;
  v.c.ledger.push_back(std::move(e));
}

// Books one swap per position opened before at_ms, for the UTC day containing at_ms. swap_nights
// may count several nights, for example 3, giving the comment "Swap #1234 x3". rollover_done_ms is
// set even when no position is charged.
Change TradingCore::rollover(int64_t at_ms) {
  Change c;
  View v{*this, c};
  c.rollover_done_ms = at_ms;
  const int64_t day = utc_day_of(floor_div(at_ms, 1000));
  for (const auto& [id, base] : positions_) {
    // Positions opened at or after the rollover instant have not held through it.
    if (base.opened_at_ms >= at_ms) continue;
    const Instrument* inst = market_.instrument(base.instrument_id);
    const SubAccount* acc = v.sub(base.sub_account_id);
    if (!inst || !acc) continue;
    const int nights = swap_nights(*inst, day);
    if (nights == 0) continue;
    const double raw = swap_amount(*inst, base.side, base.lots, nights);
    if (raw == 0) continue;
    // Without a conversion rate now, the night is not charged rather than guessed.
    auto converted = market_.convert(raw, profit_currency_of(*inst), acc->currency);
    if (!converted) continue;
    const double amount = round_money(*converted);
    // Rounding can reduce a tiny swap to zero, and a zero amount books no ledger row.
    if (amount == 0) continue;
    Position p = base;
    p.swap = round_money(p.swap + amount);
    p.updated_at_ms = at_ms;
    book(v, p.sub_account_id, "swap", amount,
         "Swap #" + std::to_string(p.ticket) + (nights > 1 ? " x" + std::to_string(nights) : ""), p.id, at_ms);
    c.events.push_back({Event::Kind::PositionsChanged, p.sub_account_id});
    c.positions[id] = std::move(p);
  }
  return c;
}

}  // namespace kv::engine
