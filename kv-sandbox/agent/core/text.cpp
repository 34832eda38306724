/*
 * Converts UTF-8 to code points and back, and folds code points so that case, Latin accents,
 * full-width forms and some Cyrillic and Arabic variants compare equal. prepare decodes a prompt
 * and folds it one code point per original, so offsets match between the two. It then cuts both
 * into tokens on is_word_char, starting a new token where text switches between CJK and other
 * scripts.
 */
#include "text.hpp"

namespace kv::agent {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four. Anything else, such as a stray continuation byte, is -1.
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra <= 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut short by the end of the input fails here, before any byte past the end is
    // read.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      ok = (n & 0xC0) == 0x80;
      c = (c << 6) | (n & 0x3F);
    }
    // Only the lead byte is replaced, and decoding resumes at the next byte, so valid text after a
    // broken sequence is kept.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

char32_t fold_char(char32_t c) {
  // ASCII capitals become lower case by adding 32.
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  // Full-width forms map onto ASCII and are folded again, so full-width A (0xFF21) ends as 'a'.
  if (c >= 0xFF01 && c <= 0xFF5E) return fold_char(c - 0xFEE0);  // full-width forms
  if (c >= 0xC0 && c <= 0x17F) {
    // Latin-1 and Latin Extended-A letters lose their accents.
    static const char* const latin1 = "aaaaaaaceeeeiiiidnooooo*ouuuuyts" "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
    if (c <= 0xFF) {
      const char r = latin1[c - 0xC0];
      // Table entries '*' and '/' mean the code point is kept unchanged.
      return r == '*' || r == '/' ? c : static_cast<char32_t>(r);
    }
    static const char* const ext_a =
        "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
    return static_cast<char32_t>(ext_a[c - 0x100]);
  }
  // No return here: the lowered letter still passes through the checks below.
  if (c >= 0x410 && c <= 0x42F) c += 0x20;  // Cyrillic capitals
  if (c == 0x401 || c == 0x451) return 0x435;  // Ё ё -> е
  if (c == 0x622 || c == 0x623 || c == 0x625) return 0x627;  // alef forms
  if (c == 0x649) return 0x64A;                               // alef maksura -> ya
  if (c == 0x629) return 0x647;                               // ta marbuta -> ha
  // A 0 result tells fold to drop the code point, and tells prepare to put a joiner in its place.
  if ((c >= 0x64B && c <= 0x652) || c == 0x640) return 0;     // vowel marks, tatweel
  if (c == 0x2019 || c == 0x2018) return U'\'';
  return c;
}

// Dropped code points make this output shorter than its input, unlike PreparedText::folded.
std::u32string fold(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text)
    if (char32_t f = fold_char(c)) out.push_back(f);
  return out;
}

std::u32string fold(std::string_view utf8) { return fold(decode_utf8(utf8)); }

Script script_of(char32_t c) {
  // Everything below 0x250 counts as Latin, including ASCII digits and punctuation.
  if (c < 0x250) return Script::latin;
  if (c >= 0x400 && c <= 0x4FF) return Script::cyrillic;
  if ((c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F)) return Script::arabic;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return Script::cjk;
  return Script::other;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  if (c == 0xD7 || c == 0xF7) return false;  // × ÷
  if (c >= 0xC0 && c < 0x250) return true;
  if (c >= 0x400 && c <= 0x4FF) return true;
  if (c >= 0x620 && c <= 0x64A) return true;  // Arabic letters
  if (c >= 0x660 && c <= 0x669) return true;  // Arabic-Indic digits
  if (c >= 0x671 && c <= 0x6D3) return true;
  return script_of(c) == Script::cjk;
}

bool Token::capitals() const {
  int letters = 0;
  for (char32_t c : original) {
    // Any ASCII lower-case letter disqualifies, and other letters neither count nor disqualify:
    // "BTC" qualifies, "A1" does not.
    if (c >= U'a' && c <= U'z') return false;
    if (c >= U'A' && c <= U'Z') ++letters;
  }
  return letters >= 2;
}

PreparedText prepare(std::string_view utf8) {
  PreparedText p;
  p.original = decode_utf8(utf8);
  p.folded.reserve(p.original.size());
  // A dropped mark (an Arabic vowel sign) keeps its place as a joiner, so offsets
  // stay aligned with the original and the word it sits in is not split.
  for (char32_t c : p.original) {
    const char32_t f = fold_char(c);
    p.folded.push_back(f == 0 ? U'\u200D' : f);
  }
  // Kind 2 for CJK and 1 for all else, so "买BTC吗" splits into three tokens.
  auto word_kind = [](char32_t c) { return script_of(c) == Script::cjk ? 2 : 1; };
  std::size_t i = 0;
  const std::size_t n = p.folded.size();
  while (i < n) {
    if (!is_word_char(p.original[i])) {
      ++i;
      continue;
    }
    Token t;
    t.offset = i;
    // Looks at the code point just before the word in the original text.
    t.after_hash = i > 0 && p.original[i - 1] == U'#';
    const int kind = word_kind(p.original[i]);
    // A joiner continues the current token. This includes a U+200D that was already in the prompt,
    // since fold_char keeps it.
    while (i < n && (p.folded[i] == U'\u200D' || (is_word_char(p.original[i]) && word_kind(p.original[i]) == kind))) {
      // Joiners are left out of both strings, so a token's folded and original text stay the same
      // length.
      if (p.folded[i] != U'\u200D') {
        t.folded.push_back(p.folded[i]);
        t.original.push_back(p.original[i]);
      }
      ++i;
    }
    p.tokens.push_back(std::move(t));
  }
  return p;
}

}  // namespace kv::agent
