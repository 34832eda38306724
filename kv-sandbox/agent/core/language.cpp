/*
 * Maps languages to two-letter codes and back, and works out which language a prompt is in. Script
 * counts decide Chinese, Arabic and Russian first. Only text with ASCII Latin letters goes on to
 * be scored for English, Spanish, French and Portuguese. The score comes from single characters
 * that belong to one language plus a weighted word table. Ties and text that shows nothing are
 * resolved toward the caller's fallback.
 */
#include "language.hpp"

#include <array>
#include <unordered_map>

namespace kv::agent {

std::string_view language_code(Language l) {
  // Codes follow the enum's order, because each code is looked up by the enum's integer value.
  static constexpr std::array<std::string_view, language_count> codes{"en", "es", "fr", "pt", "ru", "ar", "zh"};
  return codes[static_cast<int>(l)];
}

std::optional<Language> language_from_code(std::string_view code) {
  if (code.size() < 2) return std::nullopt;
  // OR-ing with 0x20 lowercases ASCII letters, and only the first two characters are read.
  // Example: "PT-br" gives "pt", which maps to Portuguese.
  const std::string prefix{static_cast<char>(code[0] | 0x20), static_cast<char>(code[1] | 0x20)};
  for (int i = 0; i < language_count; ++i)
    if (language_code(static_cast<Language>(i)) == prefix) return static_cast<Language>(i);
  return std::nullopt;
}

namespace {

// Words that mark a Latin-script language, folded (no accents). A word shared by
// two languages counts for both; the distinctive ones decide.
const std::unordered_map<std::u32string, std::array<int, 4>>& latin_words() {
  // weights for en, es, fr, pt
  static const std::unordered_map<std::u32string, std::array<int, 4>> words = [] {
    std::unordered_map<std::u32string, std::array<int, 4>> m;
    auto add = [&m](std::string_view list, std::array<int, 4> w) {
      std::size_t start = 0;
      while (start < list.size()) {
        std::size_t end = list.find(' ', start);
        if (end == std::string_view::npos) end = list.size();
        // A word that appears in several lists adds up its weights. For example, "comprar" ends
        // with 2 for Spanish and 2 for Portuguese.
        auto& slot = m[fold(list.substr(start, end - start))];
        for (int i = 0; i < 4; ++i) slot[i] += w[i];
        start = end + 1;
      }
    };
    add("should i buy sell what do you think of the about is it risk gold silver oil hello hi help where my "
        "how much now today trade would could", {2, 0, 0, 0});
    add("debo deberia comprar vender que piensas opinas del el la los las oro plata petroleo riesgo hola ayuda "
        "donde mi cuanto ahora hoy es un una crees recomiendas conviene vale pena", {0, 2, 0, 0});
    add("dois je acheter vendre que penses pensez du le la les l or argent petrole risque bonjour salut aide ou "
        "mon combien maintenant aujourd hui est un une faut il vaut peine conseilles", {0, 0, 2, 0});
    add("devo deveria comprar vender que acha voce do o os ouro prata petroleo risco ola oi ajuda onde meu "
        "quanto agora hoje e um uma vale pena recomenda", {0, 0, 0, 2});
    return m;
  }();
  return words;
}

}  // namespace

Language detect_language(const PreparedText& text, Language fallback) {
  int cyrillic = 0, arabic = 0, cjk = 0, latin = 0;
  std::array<int, 4> score{};  // en, es, fr, pt
  for (char32_t c : text.original) {
    switch (script_of(c)) {
      case Script::cyrillic: ++cyrillic; break;
      case Script::arabic: ++arabic; break;
      case Script::cjk: ++cjk; break;
      case Script::latin:
        // Only ASCII letters count as Latin. Text whose only Latin letters are accented therefore
        // falls back, even if those accents added to the score.
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++latin;
        break;
      default: break;
    }
    // Letters and marks that belong to one language only.
    if (c == U'¿' || c == U'¡' || c == U'ñ' || c == U'Ñ') score[1] += 3;
    if (c == U'ã' || c == U'õ' || c == U'Ã' || c == U'Õ') score[3] += 3;
    if (c == U'è' || c == U'à' || c == U'ù' || c == U'û' || c == U'ë' || c == U'œ' || c == U'î') score[2] += 2;
    if (c == U'ç') {
      score[2] += 1;
      score[3] += 1;
    }
  }
  // Chinese wins a tie with Cyrillic or Arabic, and Arabic wins a tie with Cyrillic.
  if (cjk > 0 && cjk >= cyrillic && cjk >= arabic) return Language::zh;
  if (arabic > 0 && arabic >= cyrillic) return Language::ar;
  if (cyrillic > 0) return Language::ru;
  if (latin == 0) return fallback;
  const auto& words = latin_words();
  for (const auto& t : text.tokens) {
    auto it = words.find(t.folded);
    if (it == words.end()) continue;
    for (int i = 0; i < 4; ++i) score[i] += it->second[i];
  }
  // A language becomes best only with a positive score. A tie is noted only between positive
  // scores, and a later, higher score clears it.
  int best = -1, best_score = 0;
  bool tie = false;
  for (int i = 0; i < 4; ++i) {
    if (score[i] > best_score) {
      best = i;
      best_score = score[i];
      tie = false;
    } else if (score[i] == best_score && best_score > 0) {
      tie = true;
    }
  }
  if (best < 0) return fallback;
  // On a tie, best holds the lowest-indexed language among the tied ones. Example: English and
  // Spanish both score 2 with French as the fallback, so the answer is English.
  if (tie) {
    // A tie that includes the user's own language goes to it.
    const int f = static_cast<int>(fallback);
    // `f < 4` keeps Russian, Arabic and Chinese fallbacks out of range, because those have no
    // Latin score.
    if (f < 4 && score[f] == best_score) return fallback;
  }
  return static_cast<Language>(best);
}

}  // namespace kv::agent
