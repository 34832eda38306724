/*
 * Holds instruments, latest quotes and open flags in maps keyed by instrument id, and derives USD
 * rates, conversions, margin and profit from them. Symbols resolve through their symbol key, so
 * any spelling finds the same id. A currency is valued in USD from the traded instrument's own ask
 * when that pair matches, else from the mid of an XXXUSD or USDXXX pair with both sides quoted.
 */
#include "market_view.hpp"

#include <cmath>

namespace kv::engine {

void MarketView::add_instrument(Instrument inst) {
  const std::string id = inst.id;
  // order_ keeps first-insertion order, so re-adding an id replaces the row without listing it
  // twice.
  if (!by_id_.count(id)) order_.push_back(id);
  id_by_key_[symbol_key(inst.symbol)] = id;  // a later row with the same symbol wins
  by_id_[id] = std::move(inst);
}

const Instrument* MarketView::instrument(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second;
}

const Instrument* MarketView::by_symbol(const std::string& symbol) const {
  auto it = id_by_key_.find(symbol_key(symbol));
  return it == id_by_key_.end() ? nullptr : instrument(it->second);
}

std::optional<Quote> MarketView::quote(const std::string& id) const {
  auto it = quotes_.find(id);
  if (it == quotes_.end()) return std::nullopt;
  return it->second;
}

bool MarketView::is_open(const std::string& id) const {
  auto it = open_.find(id);
  // An instrument never given a flag counts as open.
  return it == open_.end() ? true : it->second;
}

std::optional<double> MarketView::mid_of(const std::string& symbol) const {
  const Instrument* inst = by_symbol(symbol);
  if (!inst) return std::nullopt;
  auto q = quote(inst->id);
  if (!q || !(q->bid > 0) || !(q->ask > 0)) return std::nullopt;
  return q->mid();
}

std::optional<double> MarketView::usd_value(const std::string& currency, const Instrument* self,
                                            const Quote* self_quote) const {
  const std::string c = symbol_key(currency);
  if (c.empty() || c == "USD") return 1.0;
  // EURUSD at ask 1.1 values one EUR at 1.1 USD; USDJPY at ask 150 values one JPY at 1/150 USD.
  if (self && self_quote && self_quote->ask > 0) {
    const std::string key = symbol_key(self->symbol);
    if (key == c + "USD") return self_quote->ask;
    if (key == "USD" + c) return 1.0 / self_quote->ask;
  }
  if (auto m = mid_of(c + "USD")) return *m;
  if (auto m = mid_of("USD" + c); m && *m > 0) return 1.0 / *m;
  return std::nullopt;
}

std::optional<double> MarketView::convert(double amount, const std::string& from, const std::string& to) const {
  // Identical keys need no quote; 100 EUR to JPY with EUR = 1.1 and JPY = 1/150 USD gives 100 *
  // 1.1 * 150 = 16500.
  if (symbol_key(from) == symbol_key(to)) return amount;
  auto a = usd_value(from);
  auto b = usd_value(to);
  if (!a || !b || !(*b > 0)) return std::nullopt;
  return amount * *a / *b;
}

std::string profit_currency_of(const Instrument& inst) {
  if (inst.calc == CalcType::Forex) {
    const std::string key = symbol_key(inst.symbol);
    if (key.size() == 6) return key.substr(3);
  }
  return inst.profit_currency.empty() ? "USD" : inst.profit_currency;
}

std::optional<double> margin_usd(const Instrument& inst, double lots, const Quote& quote, int leverage,
                                 bool leverage_enforced, const MarketView& market) {
  double rate = inst.margin_rate_initial;
  // Enforced leverage only raises the rate: 0.01 with leverage 50 becomes 0.02.
  if (leverage_enforced && leverage > 0) rate = std::max(rate, 1.0 / leverage);
  if (!(rate > 0)) rate = leverage > 0 ? 1.0 / leverage : 1.0;
  const double mark = quote.ask;
  double notional;
  std::string currency;
  if (inst.calc == CalcType::Forex) {
    notional = std::fabs(lots) * inst.contract_size;
    currency = inst.margin_currency.empty() ? "USD" : inst.margin_currency;
  } else {
    // A CFD notional is contract units times the ask, so it is valued in the profit currency.
    notional = std::fabs(lots) * inst.contract_size * mark;
    currency = profit_currency_of(inst);
  }
  auto factor = market.usd_value(currency, &inst, &quote);
  if (!factor) return std::nullopt;
  return round_money(notional * *factor * rate);
}

double raw_profit(const Instrument& inst, Side side, double lots, double entry, const Quote& quote) {
  const double diff = side == Side::Buy ? quote.bid - entry : entry - quote.ask;
  return diff * inst.contract_size * lots;
}

}  // namespace kv::engine
