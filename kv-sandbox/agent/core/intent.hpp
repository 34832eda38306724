#pragma once
// What a trader asks: the language, what kind of answer they want, the
// instrument and the side they have in mind.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument_names.hpp"
#include "language.hpp"

namespace kv::agent {

enum class Direction { none, buy, sell };

enum class IntentKind {
  help,     // a greeting, or nothing the assistant can act on
  trade,    // "should I buy gold?"
  opinion,  // "what do you think of EURUSD?", or just an instrument's name
  risk,     // "where should my stop loss be?", "how many lots?"
  portfolio,  // no instrument: "how risky is my portfolio?", "what strategy should I follow?"
};

struct Intent {
  Language language = Language::en;
  IntentKind kind = IntentKind::help;
  Direction direction = Direction::none;
  std::optional<std::string> symbol;  // catalogue symbol
  // A ticker-like word that names no instrument of the catalogue ("XYZ"), when no
  // known instrument was named.
  std::string unknown_name;
  // "risking 2%": the share of equity the trader wants to risk, in percent.
  std::optional<double> risk_percent;
};

class IntentParser {
 public:
  explicit IntentParser(std::vector<CatalogueEntry> catalogue);
  // `fallback`: the language of the user's settings, for prompts that show none.
  Intent parse(std::string_view prompt, Language fallback) const;

 private:
  InstrumentNames names_;
  PatternIndex keywords_;
};

// "2%", "1,5 %", "0.5％" → the number before the first percent sign.
std::optional<double> percent_in(const PreparedText& text);

}  // namespace kv::agent
