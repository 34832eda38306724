#pragma once
// Texts of the shell's one native message, shown when the trading room's
// process keeps stopping. The page's own language lives in its storage,
// which the shell does not read; the user's system language is the best
// guess left, among the trading room's seven.
#include <span>
#include <string_view>

namespace kv::app {

struct NoticeText {
  std::string_view language;  // "en", "es", ...
  std::string_view title;
  std::string_view body;
  std::string_view reload;
};

// The texts for the first of `languages` (such as "pt_BR.UTF-8", "fr", "C",
// in order of preference) the trading room speaks; English otherwise.
const NoticeText& notice_text(std::span<const char* const> languages);

}  // namespace kv::app
