/*
 * Turns a parsed intent, an instrument's spec and market data into a reply in the intent's
 * language. advise checks in order that trading is enabled, the market is open, the quote is
 * valid, history yields signals, and the decision gives levels. The first check that fails becomes
 * a reply made of one phrase. Otherwise it sizes a position at a clamped risk percent and joins
 * headline, cautions, levels, size and expiry into the answer, with a trade proposal beside it.
 * fixed and lots_text format numbers, and join glues parts with a space, or with nothing for zh.
 */
#include "advisor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "phrases.hpp"

namespace kv::agent {

std::string fixed(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 10);
  // Example: -0.004 at 2 decimals is under 0.5 × 10^-2 = 0.005, so it prints "0.00".
  if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;  // never "-0.00"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string lots_text(double lots) {
  // Trailing zeros, then a bare point, are stripped: 0.1 becomes "0.10000000", then "0.1"; 2.0
  // becomes "2.", then "2".
  std::string s = fixed(lots, 8);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

Reply answer_without_instrument(const Intent& intent) {
  const Language l = intent.language;
  // An unknown name wins over help, and anything else asks for an instrument.
  if (!intent.unknown_name.empty()) return {say(l, Phrase::unknown_instrument, {{"name", intent.unknown_name}}), {}};
  if (intent.kind == IntentKind::help) return {say(l, Phrase::help), {}};
  return {say(l, Phrase::need_instrument), {}};
}

namespace {

Phrase trend_phrase(Trend t) {
  return t == Trend::up ? Phrase::trend_up : t == Trend::down ? Phrase::trend_down : Phrase::trend_sideways;
}

Phrase rsi_phrase(double rsi) {
  switch (rsi_state(rsi)) {
    case RsiState::overbought: return Phrase::rsi_overbought;
    case RsiState::oversold: return Phrase::rsi_oversold;
    case RsiState::bullish: return Phrase::rsi_bullish;
    case RsiState::bearish: return Phrase::rsi_bearish;
    case RsiState::neutral: return Phrase::rsi_neutral;
  }
  // Reached only if rsi_state returns a value outside the listed cases.
  return Phrase::rsi_neutral;
}

std::string join(const std::vector<std::string>& parts, Language l) {
  std::string out;
  const char* gap = l == Language::zh ? "" : " ";
  for (const auto& p : parts) {
    // Empty parts are skipped, so an unset caution leaves no doubled gap.
    if (p.empty()) continue;
    if (!out.empty()) out += gap;
    out += p;
  }
  return out;
}

}  // namespace

Reply advise(const Intent& intent, const InstrumentSpec& spec, const MarketData& market) {
  const Language l = intent.language;
  const std::string& sym = spec.symbol;
  if (!spec.trading_enabled) return {say(l, Phrase::trading_disabled, {{"symbol", sym}}), {}};
  if (!market.open) return {say(l, Phrase::market_closed, {{"symbol", sym}}), {}};
  if (!market.quote || !market.quote->valid()) return {say(l, Phrase::no_quote, {{"symbol", sym}}), {}};
  const auto signals = read_signals(market.primary, market.higher);
  if (!signals) return {say(l, Phrase::no_history, {{"symbol", sym}}), {}};

  const std::string signal_text =
      say(l, Phrase::signals,
          {{"h4", std::string(phrase(l, trend_phrase(signals->higher.trend)))},
           {"h1", std::string(phrase(l, trend_phrase(signals->primary.trend)))},
           {"rsi", fixed(signals->rsi, 0)},
           {"rsi_state", std::string(phrase(l, rsi_phrase(signals->rsi)))}});
  const Decision decision = decide(*signals, intent.direction);
  // Both a decision of none and levels_for giving nothing end in the no_edge reply, which still
  // reports the signals.
  const auto levels = decision.direction == Direction::none
                          ? std::nullopt
                          : levels_for(decision.direction, *market.quote, signals->atr, spec);
  if (!levels) return {say(l, Phrase::no_edge, {{"symbol", sym}, {"signals", signal_text}}), {}};

  double risk_percent = intent.risk_percent.value_or(kDefaultRiskPercent);
  // Taken before the clamp, so it records whether the request fell outside the allowed range.
  const bool capped = risk_percent > kMaxRiskPercent || risk_percent < kMinRiskPercent;
  risk_percent = std::clamp(risk_percent, kMinRiskPercent, kMaxRiskPercent);
  // With no account, sizing runs on a default-constructed AccountView.
  const AccountView account = market.account.value_or(AccountView{});
  const Sizing sizing = size_position(*levels, spec, account, risk_percent, market.profit_rate, market.margin_rate);

  const bool buy = decision.direction == Direction::buy;
  const int digits = std::clamp(spec.digits, 0, 10);
  const std::string headline =
      say(l, Phrase::headline,
          {{"side", std::string(phrase(l, buy ? Phrase::side_buy : Phrase::side_sell))},
           {"symbol", sym},
           {"agree", std::to_string(decision.agreeing)},
           {"conf", fixed(decision.confidence * 100, 0)}});
  std::string caution;
  if (decision.against_request)
    caution = say(l, Phrase::against,
                  {{"asked", std::string(phrase(l, intent.direction == Direction::buy ? Phrase::asked_buy : Phrase::asked_sell))}});
  // A mixed-signals caution is added whenever the agreeing signals do not outnumber the opposing
  // ones, after any against-request caution.
  if (decision.agreeing <= decision.opposing) caution = join({caution, say(l, Phrase::mixed)}, l);
  const std::string level_text = say(l, Phrase::levels,
                                     {{"entry", fixed(levels->entry, digits)},
                                      {"sl", fixed(levels->stop_loss, digits)},
                                      {"tp", fixed(levels->take_profit, digits)},
                                      {"atr", fixed(signals->atr, digits)}});
  const std::string ccy = account.currency;
  // Only the too_risky text uses this, falling back to 0.01 when the spec gives no positive
  // minimum.
  const double min_lot = spec.min_lot > 0 ? spec.min_lot : 0.01;
  std::string size_text;
  switch (sizing.note) {
    case SizeNote::sized:
    case SizeNote::margin_limited:
      // These three notes dereference sizing.lots, so size_position must set it for each of them.
      size_text = say(l, Phrase::size,
                      {{"lots", lots_text(*sizing.lots)},
                       {"amount", fixed(sizing.risk_amount, 2)},
                       {"ccy", ccy},
                       {"pct", fixed(sizing.risk_percent, 1)}});
      if (sizing.note == SizeNote::margin_limited)
        size_text = join({size_text, say(l, Phrase::size_margin_limited, {{"free", fixed(account.free_margin, 2)}, {"ccy", ccy}})}, l);
      break;
    case SizeNote::at_minimum:
      size_text = say(l, Phrase::size_at_minimum,
                      {{"lots", lots_text(*sizing.lots)},
                       {"amount", fixed(sizing.risk_amount, 2)},
                       {"ccy", ccy},
                       {"pct", fixed(sizing.risk_percent, 1)},
                       {"target", lots_text(risk_percent)}});
      break;
    case SizeNote::too_risky:
      size_text = say(l, Phrase::size_too_risky, {{"lots", lots_text(min_lot)}, {"pct", fixed(sizing.risk_percent, 1)}});
      break;
    case SizeNote::no_margin:
      size_text = say(l, Phrase::size_no_margin, {{"free", fixed(account.free_margin, 2)}, {"ccy", ccy}});
      break;
    case SizeNote::no_equity:
      size_text = say(l, Phrase::size_no_equity);
      break;
  }
  // The notice carries the clamped percent, not the one asked for.
  if (capped) size_text = join({say(l, Phrase::risk_capped, {{"pct", lots_text(risk_percent)}}), size_text}, l);
  const std::string expiry = say(l, Phrase::expiry, {{"minutes", std::to_string(kExpiryMinutes)}});

  Reply reply;
  // A question about risk gets the stop and the size first.
  reply.answer = intent.kind == IntentKind::risk ? join({level_text, size_text, headline, caution, expiry}, l)
                                                 : join({headline, caution, level_text, size_text, expiry}, l);
  Proposal p;
  p.symbol = sym;
  p.direction = decision.direction;
  // Copied as is, so the proposal has no lots whenever sizing left them unset.
  p.lots = sizing.lots;
  p.stop_loss = levels->stop_loss;
  p.take_profit = levels->take_profit;
  p.confidence = decision.confidence;
  // The signals phrase is written to sit inside a sentence; on the card it opens one.
  std::u32string sentence = decode_utf8(signal_text);
  if (!sentence.empty()) {
    char32_t& first = sentence[0];
    // Uppercases an ASCII or Cyrillic а–я first letter by subtracting 0x20: 'h' (0x68) becomes 'H'
    // (0x48), and U+0430 becomes U+0410; other scripts stay unchanged.
    if ((first >= U'a' && first <= U'z') || (first >= 0x430 && first <= 0x44F)) first -= 0x20;
    sentence += l == Language::zh ? U"。" : U".";
  }
  // The rationale is the capitalized signals sentence, the levels rationale and any caution.
  p.rationale = join({encode_utf8(sentence), say(l, Phrase::rationale_levels), caution}, l);
  reply.proposal = std::move(p);
  return reply;
}

}  // namespace kv::agent
