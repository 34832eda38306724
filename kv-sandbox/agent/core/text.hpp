#pragma once
// Prompt text prepared for matching: decoded from UTF-8, folded (lower case,
// Latin accents dropped, Arabic letter variants unified) and cut into tokens.
// Names and keywords are folded the same way, so "Pétrole", "petrole" and
// "PETROLE" all meet, as do "أشتري" and "اشتري".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// One code point folded for matching (0 means "drop it", e.g. Arabic vowel marks).
char32_t fold_char(char32_t c);
std::u32string fold(std::u32string_view text);
std::u32string fold(std::string_view utf8);

enum class Script { latin, cyrillic, arabic, cjk, other };
Script script_of(char32_t c);
// Letters and digits of any script; everything else separates words.
bool is_word_char(char32_t c);

struct Token {
  std::u32string folded;     // folded text of the word
  std::u32string original;   // as written
  std::size_t offset = 0;    // position of the word in the folded text
  bool after_hash = false;   // written as "#WORD"
  // Written in capitals (every Latin letter upper case, at least two letters).
  bool capitals() const;
};

// Folded text and its words. Runs of Chinese characters are words of their own,
// so "买BTC吗" gives "买", "btc", "吗".
struct PreparedText {
  std::u32string original;
  std::u32string folded;  // same length as original: one folded code point per original one
  std::vector<Token> tokens;
};
PreparedText prepare(std::string_view utf8);

}  // namespace kv::agent
