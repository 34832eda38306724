#pragma once
// The seven languages the assistant answers in, and which one a prompt is written in.
#include <optional>
#include <string_view>

#include "text.hpp"

namespace kv::agent {

enum class Language { en, es, fr, pt, ru, ar, zh };
inline constexpr int language_count = 7;

std::string_view language_code(Language l);
std::optional<Language> language_from_code(std::string_view code);  // "es", "pt-BR", "zh-CN"…

// The prompt's language: its script first (Cyrillic, Arabic, Chinese), then for
// Latin text the words and accents typical of each language. Text that says
// nothing either way ("EURUSD?") is answered in `fallback`.
Language detect_language(const PreparedText& text, Language fallback);

}  // namespace kv::agent
