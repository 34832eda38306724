/*
 * Compiles patterns from a small syntax and finds every place they occur in a prepared text. add
 * reads a leading '^' as capitals-only and a trailing '*' as prefix-on-the-last-word. It stores
 * Arabic or CJK patterns as folded substrings and all others as folded word sequences. find_all
 * matches substrings against the folded text and word sequences against the tokens. Each hit is
 * reported with its id, offset and length.
 */
#include "patterns.hpp"

#include <algorithm>

namespace kv::agent {

void PatternIndex::add(std::string_view pattern, int id) {
  Pattern p;
  p.id = id;
  if (!pattern.empty() && pattern.front() == '^') {
    p.capitals_only = true;
    pattern.remove_prefix(1);
  }
  if (!pattern.empty() && pattern.back() == '*') {
    p.prefix_last = true;
    pattern.remove_suffix(1);
  }
  const std::u32string raw = decode_utf8(pattern);
  // A single Arabic or CJK code point switches the whole pattern to substring matching, which
  // ignores word boundaries.
  const bool glued = std::any_of(raw.begin(), raw.end(), [](char32_t c) {
    const Script s = script_of(c);
    return s == Script::cjk || s == Script::arabic;
  });
  if (glued) {
    p.substring = fold(std::u32string_view(raw));
    // Patterns that fold or tokenize to nothing are dropped without an error.
    if (p.substring.empty()) return;
  } else {
    for (const Token& t : prepare(pattern).tokens) p.words.push_back(t.folded);
    if (p.words.empty()) return;
  }
  patterns_.push_back(std::move(p));
}

std::vector<PatternMatch<int>> PatternIndex::find_all(const PreparedText& text) const {
  std::vector<PatternMatch<int>> out;
  // The folded text without the joiners left by dropped marks, and where each
  // of its code points sits in the prepared text.
  std::u32string compact;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.folded.size(); ++i) {
    // U+200D is skipped. `at` maps each compact position back to its index in text.folded, so
    // reported spans refer to that text.
    if (text.folded[i] == U'\u200D') continue;
    compact.push_back(text.folded[i]);
    at.push_back(i);
  }
  const auto& tokens = text.tokens;
  for (const Pattern& p : patterns_) {
    if (!p.substring.empty()) {
      for (std::size_t pos = compact.find(p.substring); pos != std::u32string::npos;
           pos = compact.find(p.substring, pos + 1)) {
        const std::size_t start = at[pos];
        // The end is one past the last matched code point. Joiners skipped inside the match count
        // toward the length.
        const std::size_t end = at[pos + p.substring.size() - 1] + 1;
        out.push_back({p.id, start, end - start});
      }
      continue;
    }
    const std::size_t n = p.words.size();
    for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
      bool ok = true;
      for (std::size_t k = 0; ok && k < n; ++k) {
        const std::u32string& word = tokens[i + k].folded;
        const bool last = k + 1 == n;
        // Every word must match exactly, except a '*' last word, which matches any token whose
        // folded form begins with the stem.
        ok = (last && p.prefix_last) ? word.compare(0, p.words[k].size(), p.words[k]) == 0 : word == p.words[k];
      }
      // Capitals-only applies to one-word patterns alone. A multi-word pattern marked with '^'
      // never matches.
      if (ok && p.capitals_only) ok = n == 1 && (tokens[i].after_hash || tokens[i].capitals());
      if (!ok) continue;
      const Token& last = tokens[i + n - 1];
      // The length runs from the first token's offset to the end of the last token's original
      // text, so it includes the separators in between.
      out.push_back({p.id, tokens[i].offset, last.offset + last.original.size() - tokens[i].offset});
    }
  }
  return out;
}

// Each id is listed once, in the order of its first match. The linear find makes this quadratic in
// the number of distinct ids.
std::vector<int> PatternIndex::ids_found(const PreparedText& text) const {
  std::vector<int> ids;
  for (const auto& m : find_all(text))
    if (std::find(ids.begin(), ids.end(), m.value) == ids.end()) ids.push_back(m.value);
  return ids;
}

}  // namespace kv::agent
