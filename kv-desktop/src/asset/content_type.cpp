/*
 * Works out the Content-Type for a served asset from its path and its bytes. sniff_content_type
 * tries the fixed-offset signatures in table order, then the RIFF/FORM/ftyp containers, then HTML
 * or XML openings after leading whitespace, and gives an empty optional when none fits.
 * content_type_by_extension maps the text after the last dot through a small table and falls back
 * to "text/html". content_type_for joins the two: paths ending in ".svg" skip sniffing, and every
 * other body is sniffed first, with the extension deciding only when sniffing finds nothing.
 */
#include "asset/content_type.h"

#include <array>

namespace kv::asset {
namespace {

// A byte string that must appear at `offset`, and the type reported when it does.
struct Signature {
  std::string_view bytes;
  std::size_t offset;  // where `bytes` must appear
  std::string_view type;
};

using namespace std::string_view_literals;

// The first entry that matches wins. Only the tar entry looks past the start, so a body shorter
// than 262 bytes can never match it.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"\x00\x00\x02\x00"sv, 0, "image/x-icon"},
    Signature{"BM"sv, 0, "image/bmp"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"OTTO"sv, 0, "font/otf"},
    Signature{"ttcf"sv, 0, "font/collection"},
    Signature{"\x00\x01\x00\x00"sv, 0, "font/ttf"},
    Signature{"%PDF-"sv, 0, "application/pdf"},
    Signature{"%!PS-Adobe-"sv, 0, "application/postscript"},
    Signature{"OggS\x00"sv, 0, "application/ogg"},
    Signature{"ID3"sv, 0, "audio/mpeg"},
    Signature{"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
    Signature{"\x1F\x8B\x08"sv, 0, "application/x-gzip"},
    Signature{"PK\x03\x04"sv, 0, "application/zip"},
    Signature{"Rar!\x1A\x07"sv, 0, "application/x-rar-compressed"},
    Signature{"7z\xBC\xAF\x27\x1C"sv, 0, "application/x-7z-compressed"},
    Signature{"BZh"sv, 0, "application/x-bzip2"},
    Signature{"\xFD" "7zXZ\x00"sv, 0, "application/x-xz"},
    Signature{"ustar"sv, 257, "application/x-tar"},
    Signature{"\x00" "asm"sv, 0, "application/wasm"},
};

// The size check comes first, so substr never throws. For example, the tar entry on a 300-byte
// body needs 257 + 5 = 262 bytes, which fits.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view what) {
  return bytes.size() >= offset + what.size() && bytes.substr(offset, what.size()) == what;
}

// RIFF and ISO-BMFF containers carry their kind a few bytes in.
std::optional<std::string_view> sniff_container(std::string_view b) {
  // A RIFF header with none of these kinds at byte 8 falls through to the later checks and may
  // still end as nullopt.
  if (has_at(b, 0, "RIFF")) {
    if (has_at(b, 8, "WEBPVP")) return "image/webp";
    if (has_at(b, 8, "WAVE")) return "audio/wave";
    if (has_at(b, 8, "AVI ")) return "video/avi";
  }
  if (has_at(b, 0, "FORM") && has_at(b, 8, "AIFF")) return "audio/aiff";
  // Every ftyp brand other than the four named ones counts as MP4. The size test makes sure
  // substr(8, 4) returns a full four bytes.
  if (has_at(b, 4, "ftyp") && b.size() >= 12) {
    std::string_view brand = b.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix") return "image/heic";
    return "video/mp4";
  }
  return std::nullopt;
}

// Folds ASCII letters only. Every other byte, including non-ASCII, is returned unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper_prefix` must already be upper case. Characters such as '<' and
// '!' are compared exactly.
bool starts_with_ci(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i)
    if (upper(text[i]) != upper_prefix[i]) return false;
  return true;
}

std::optional<std::string_view> sniff_markup(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f'))
    ++i;
  std::string_view text = b.substr(i);
  static constexpr std::array kHtmlOpenings{
      "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
      "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
      "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv};
  // The shorter "<B" is tried before "<BODY" and "<BR". "<br>" fails "<B" because the next
  // character is 'r', fails "<BODY", then matches "<BR". Only a space or '>' ends a tag name, so
  // "<p\n" does not match, and neither does a bare "<HTML" with nothing after it.
  for (std::string_view opening : kHtmlOpenings) {
    // The tag name must end there: "<Brand" is not "<B".
    if (starts_with_ci(text, opening) && text.size() > opening.size() &&
        (text[opening.size()] == ' ' || text[opening.size()] == '>'))
      return "text/html";
  }
  // Unlike the HTML openings, this check is case-sensitive and needs no character after the
  // prefix.
  if (text.substr(0, 5) == "<?xml") return "text/xml";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
  for (const Signature& s : kSignatures)
    if (has_at(bytes, s.offset, s.bytes)) return s.type;
  if (auto t = sniff_container(bytes)) return t;
  return sniff_markup(bytes);
}

// The comparison is case-sensitive, so "STYLE.CSS" gets the default. The dot is searched over the
// whole path, so "a.b/file" yields the extension "b/file" and also gets the default.
std::string_view content_type_by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  struct Mapping {
    std::string_view ext, type;
  };
  static constexpr std::array kByExtension{
      Mapping{"css", "text/css"},        Mapping{"less", "text/css"},
      Mapping{"sass", "text/css"},       Mapping{"styl", "text/css"},
      Mapping{"csv", "text/csv"},        Mapping{"html", "text/html"},
      Mapping{"ico", "image/vnd.microsoft.icon"},
      Mapping{"js", "text/javascript"},  Mapping{"mjs", "text/javascript"},
      Mapping{"json", "application/json"},
      Mapping{"jsonld", "application/ld+json"},
      Mapping{"mp4", "video/mp4"},       Mapping{"bin", "application/octet-stream"},
      Mapping{"rtf", "application/rtf"}, Mapping{"svg", "image/svg+xml"},
      Mapping{"txt", "text/plain"},
  };
  for (const Mapping& m : kByExtension)
    if (m.ext == ext) return m.type;
  return "text/html";
}

std::string_view content_type_for(std::string_view request_path, std::string_view body) {
  // The suffix test is case-sensitive. An SVG body that opens with "<?xml" would otherwise be
  // sniffed as text/xml.
  bool svg = request_path.size() >= 4 && request_path.substr(request_path.size() - 4) == ".svg";
  if (!svg) {
    auto sniffed = sniff_content_type(body);
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return content_type_by_extension(request_path);
}

}  // namespace kv::asset
