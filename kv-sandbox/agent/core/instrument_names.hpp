#pragma once
// How traders name instruments, in the seven languages, mapped to catalogue
// symbols. Symbols themselves ("EURUSD", "EUR/USD", "#AAPL", "AAPL") are always
// known; the curated names below are kept only for symbols the catalogue has.
#include <optional>
#include <string>
#include <vector>

#include "patterns.hpp"

namespace kv::agent {

struct CatalogueEntry {
  std::string symbol;
  std::string asset_class;
};

struct NamedInstrument {
  std::string symbol;
  std::size_t offset = 0;
};

class InstrumentNames {
 public:
  explicit InstrumentNames(std::vector<CatalogueEntry> catalogue);
  // The instrument named first in the text (the longest name at that place).
  std::optional<NamedInstrument> find(const PreparedText& text) const;

 private:
  std::vector<std::string> symbols_;  // index = pattern id
  PatternIndex index_;
};

}  // namespace kv::agent
