#pragma once
// The catalogue plus the latest quote of each instrument: what valuation needs.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "instrument.hpp"
#include "price_model.hpp"
#include "trading_types.hpp"

namespace kv::engine {

class MarketView {
 public:
  void add_instrument(Instrument inst);
  const Instrument* instrument(const std::string& id) const;
  const Instrument* by_symbol(const std::string& symbol) const;  // any spelling; symbol key
  const std::vector<std::string>& instrument_ids() const { return order_; }

  void set_quote(const std::string& instrument_id, Quote q) { quotes_[instrument_id] = q; }
  std::optional<Quote> quote(const std::string& instrument_id) const;
  void set_open(const std::string& instrument_id, bool open) { open_[instrument_id] = open; }
  bool is_open(const std::string& instrument_id) const;

  // Value of one unit of `currency` in USD, or none when no quote allows it.
  std::optional<double> usd_value(const std::string& currency, const Instrument* self = nullptr,
                                  const Quote* self_quote = nullptr) const;
  std::optional<double> convert(double amount, const std::string& from, const std::string& to) const;

 private:
  std::optional<double> mid_of(const std::string& symbol) const;

  std::unordered_map<std::string, Instrument> by_id_;
  std::unordered_map<std::string, std::string> id_by_key_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, Quote> quotes_;
  std::unordered_map<std::string, bool> open_;
};

// Currency in which the price difference of the instrument is earned.
std::string profit_currency_of(const Instrument& inst);

// Margin of a position in USD by the ticket's rule (rate raised to 1/leverage when enforced).
std::optional<double> margin_usd(const Instrument& inst, double lots, const Quote& quote, int leverage,
                                 bool leverage_enforced, const MarketView& market);

// Profit of a position closed at the quote, in the instrument's profit currency.
double raw_profit(const Instrument& inst, Side side, double lots, double entry, const Quote& quote);

// Price at which a position of this side closes (buy at bid, sell at ask).
inline double closing_price(Side side, const Quote& q) { return side == Side::Buy ? q.bid : q.ask; }
inline double opening_price(Side side, const Quote& q) { return side == Side::Buy ? q.ask : q.bid; }

}  // namespace kv::engine
