#pragma once
// Word patterns found in prepared text. A pattern is written as plain text and
// folded like the prompt:
//   "stop loss"   the words in sequence            ("Stop-Loss", "stop loss")
//   "золот*"      a word beginning with the stem   ("золото", "золота")
//   "^AAPL"       only written in capitals or after "#" (tickers that are also words)
//   "黄金", "ذهب"  Chinese or Arabic: found anywhere in the text, since these are
//                 written without spaces or with prefixes glued on ("الذهب")
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace kv::agent {

template <class T>
struct PatternMatch {
  T value;
  std::size_t offset = 0;  // in the prepared text's code points
  std::size_t length = 0;
};

class PatternIndex {
 public:
  // Adds a pattern answering `id`; an empty or unusable pattern is ignored.
  void add(std::string_view pattern, int id);
  // Every occurrence of every pattern, in no particular order.
  std::vector<PatternMatch<int>> find_all(const PreparedText& text) const;
  bool any(const PreparedText& text) const { return !find_all(text).empty(); }
  // Which ids occur.
  std::vector<int> ids_found(const PreparedText& text) const;

 private:
  struct Pattern {
    int id = 0;
    std::vector<std::u32string> words;
    bool prefix_last = false;
    bool capitals_only = false;
    std::u32string substring;  // set for Chinese and Arabic patterns
  };
  std::vector<Pattern> patterns_;
};

}  // namespace kv::agent
