#pragma once
#include <string>
#include <string_view>

namespace kv::asset {

// The request path of a URL on our origin: query and fragment dropped, the
// "kv://localhost" prefix and one trailing "/" removed, percent-decoded to
// UTF-8 and without its leading "/". "index.html" for the bare origin; a URL
// outside our origin also maps to "index.html".
std::string request_path_of(std::string_view url);

// Percent-decodes `text`. A "%" not followed by two hex digits is kept as is;
// byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

}  // namespace kv::asset
