/*
 * Answers a trader's question for one sub-account. recommend checks that the caller owns an active
 * sub-account and parses the prompt into an intent. It then builds a portfolio view, answers
 * without an instrument, or gathers market data for the named instrument and passes it to advise.
 * A proposal in the reply is stored with an expiry, and its id is returned. Engine failures become
 * 502 refusals and database failures 503; each is logged with its cause, while the trader gets
 * only a fixed message.
 */
#include "assistant.hpp"

#include "kv/log.hpp"
#include "kv/random.hpp"

namespace kv::agent {

namespace {

std::vector<CatalogueEntry> entries(const std::vector<StoredInstrument>& catalogue) {
  std::vector<CatalogueEntry> out;
  out.reserve(catalogue.size());
  // Only symbol and asset class reach the parser.
  for (const auto& i : catalogue) out.push_back({i.spec.symbol, i.spec.asset_class});
  return out;
}

Refusal engine_down(const std::string& why) {
  log::write(log::Level::warn, "agent", "engine: " + why);
  return {502, "MARKET_DATA_UNAVAILABLE: the trading engine is not answering"};
}

Refusal storage_down(const std::string& why) {
  log::write(log::Level::error, "agent", "database: " + why);
  return {503, "STORAGE_FAILURE: the assistant cannot reach its database"};
}

}  // namespace

// parser_ is built from the catalogue in the initialiser list, before the body moves its entries
// away.
Assistant::Assistant(Store& store, const EngineClient& engine, std::vector<StoredInstrument> catalogue)
    : store_(store), engine_(engine), parser_(entries(catalogue)) {
  for (auto& i : catalogue) {
    // The symbol is copied first because the order in which emplace's arguments are evaluated is
    // unspecified, and one of them moves the entry. With a duplicate symbol, emplace keeps the
    // first entry.
    const std::string symbol = i.spec.symbol;
    by_symbol_.emplace(symbol, std::move(i));
  }
}

Expected<MarketData, Refusal> Assistant::market(const Caller& caller, const std::string& sub_account_id,
                                                const SubAccountInfo& sub, const StoredInstrument& instrument) {
  MarketData m;
  const InstrumentSpec& spec = instrument.spec;
  // Disabled trading returns before any engine call.
  if (!spec.trading_enabled) return m;  // the reply says so; nothing to fetch
  auto closed = engine_.market_closed(instrument.id, sub_account_id, caller.token);
  if (!closed) return unexpected(engine_down(closed.error()));
  m.open = !*closed;
  // For a closed market no candles, summary or quotes are fetched.
  if (!m.open) return m;
  auto primary = engine_.candles(spec.symbol, primary_timeframe, candle_count);
  if (!primary) return unexpected(engine_down(primary.error()));
  auto higher = engine_.candles(spec.symbol, higher_timeframe, candle_count);
  if (!higher) return unexpected(engine_down(higher.error()));
  auto summary = engine_.summary(sub_account_id, caller.token);
  if (!summary) return unexpected(engine_down(summary.error()));
  m.primary = std::move(*primary);
  m.higher = std::move(*higher);
  m.account = AccountView{summary->equity, summary->free_margin, summary->currency, sub.leverage, sub.leverage_enforced};

  // All quotes come from one call: the instrument plus every pair conversion_rate may try for the
  // profit and notional currencies. lookup reads only this map, so any pair left out here yields
  // no rate.
  std::vector<std::string> symbols{spec.symbol};
  for (const auto& s : conversion_symbols(spec.profit_currency, summary->currency)) symbols.push_back(s);
  for (const auto& s : conversion_symbols(notional_currency(spec), summary->currency)) symbols.push_back(s);
  auto quotes = engine_.quotes(symbols);
  if (!quotes) return unexpected(engine_down(quotes.error()));
  const QuoteLookup lookup = [&](const std::string& symbol) -> std::optional<Quote> {
    auto it = quotes->find(symbol);
    if (it == quotes->end()) return std::nullopt;
    return it->second;
  };
  // Empty when the engine returned no price for the instrument.
  m.quote = lookup(spec.symbol);
  m.profit_rate = conversion_rate(spec.profit_currency, summary->currency, lookup);
  m.margin_rate = conversion_rate(notional_currency(spec), summary->currency, lookup);
  return m;
}

Expected<PortfolioView, Refusal> Assistant::portfolio(const Caller& caller, const std::string& sub_account_id) {
  auto summary = engine_.summary(sub_account_id, caller.token);
  if (!summary) return unexpected(engine_down(summary.error()));
  auto open = store_.open_positions(sub_account_id);
  if (!open) return unexpected(storage_down(open.error()));
  auto closed = store_.closed_since(sub_account_id, recent_days);
  if (!closed) return unexpected(storage_down(closed.error()));

  PortfolioView view;
  view.currency = summary->currency;
  view.balance = summary->balance;
  view.equity = summary->equity;
  view.margin_used = summary->margin_used;
  view.free_margin = summary->free_margin;
  view.margin_level = summary->margin_level;
  view.recent_days = recent_days;
  // Closed trades are moved out of the store's result, which is not used again.
  for (auto& t : *closed) view.recent.push_back({std::move(t.symbol), t.net});

  // Prices that convert each position's profit currency into the account's.
  std::vector<std::string> symbols;
  for (const auto& p : *open) {
    const auto it = by_symbol_.find(p.symbol);
    // A position whose symbol is not in the catalogue adds no conversion symbols. Below, it keeps
    // the symbol as base, with no quote currency and no rate.
    if (it == by_symbol_.end()) continue;
    for (auto& s : conversion_symbols(it->second.spec.profit_currency, view.currency)) symbols.push_back(std::move(s));
  }
  std::map<std::string, Quote> quotes;
  // The engine is skipped when no pair is needed, e.g. no positions or only positions in the
  // account currency.
  if (!symbols.empty()) {
    auto got = engine_.quotes(symbols);
    if (!got) return unexpected(engine_down(got.error()));
    quotes = std::move(*got);
  }
  const QuoteLookup lookup = [&](const std::string& symbol) -> std::optional<Quote> {
    auto it = quotes.find(symbol);
    if (it == quotes.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& p : *open) {
    OpenPosition o;
    o.symbol = p.symbol;
    // Any side other than "sell" is read as buy.
    o.side = p.side == "sell" ? Direction::sell : Direction::buy;
    o.lots = p.lots;
    o.entry = p.entry;
    o.stop_loss = p.stop_loss;
    o.floating = p.floating;
    o.base = p.symbol;
    const auto it = by_symbol_.find(p.symbol);
    if (it != by_symbol_.end()) {
      const InstrumentSpec& spec = it->second.spec;
      o.contract_size = spec.contract_size;
      o.forex = spec.forex;
      o.base = spec.forex ? spec.margin_currency : spec.symbol;
      o.quote = spec.profit_currency;
      o.rate = conversion_rate(spec.profit_currency, view.currency, lookup);
    }
    view.positions.push_back(std::move(o));
  }
  return view;
}

Expected<Answer, Refusal> Assistant::recommend(const Caller& caller, const std::string& sub_account_id,
                                               const std::string& prompt) {
  auto sub = store_.owned_sub_account(caller.user_id, sub_account_id);
  if (!sub) return unexpected(storage_down(sub.error()));
  // A storage error gives 503, and an empty result, meaning not owned or not found, gives 404.
  if (!*sub) return unexpected(Refusal{404, "SUB_ACCOUNT_NOT_FOUND: no such sub-account of yours"});
  if ((*sub)->status != "active") return unexpected(Refusal{409, "SUB_ACCOUNT_INACTIVE: the sub-account is " + (*sub)->status});

  Answer answer;
  // The run id comes first so that a stored proposal carries the same id as the answer.
  answer.run_id = random::uuid_v4();
  const Intent intent = parser_.parse(prompt, caller.language);
  if (intent.kind == IntentKind::portfolio) {
    auto view = portfolio(caller, sub_account_id);
    if (!view) return unexpected(view.error());
    answer.text = portfolio_answer(intent.language, *view);
    return answer;
  }
  // With no symbol, or one missing from the catalogue, the answer is built from the intent alone,
  // without any engine call.
  const auto it = intent.symbol ? by_symbol_.find(*intent.symbol) : by_symbol_.end();
  if (it == by_symbol_.end()) {
    answer.text = answer_without_instrument(intent).answer;
    return answer;
  }
  auto data = market(caller, sub_account_id, **sub, it->second);
  if (!data) return unexpected(data.error());
  const Reply reply = advise(intent, it->second.spec, *data);
  answer.text = reply.answer;
  if (reply.proposal) {
    auto id = store_.save(caller.user_id, sub_account_id, answer.run_id, *reply.proposal, kExpiryMinutes);
    // A failed save fails the whole request, even though the reply text was already made.
    if (!id) return unexpected(storage_down(id.error()));
    answer.recommendation_ids.push_back(*id);
  }
  return answer;
}

}  // namespace kv::agent
