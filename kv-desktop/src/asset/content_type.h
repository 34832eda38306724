#pragma once
#include <optional>
#include <string_view>

namespace kv::asset {

// Type recognised from the leading bytes: images, fonts, PDF, audio/video,
// archives, XML and HTML documents that open with a doctype or a common tag
// (the signature tables of the WHATWG MIME sniffing standard).
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// Type by the text after the last "." of `path`; "text/html" otherwise.
std::string_view content_type_by_extension(std::string_view path);

// The served type: ".svg" paths by extension only, else a sniffed type other
// than "text/plain", else by extension.
std::string_view content_type_for(std::string_view request_path, std::string_view body);

}  // namespace kv::asset
