// The served Content-Type: signature sniffing first (never for .svg), then
// the extension table.
#include <gtest/gtest.h>

#include <string>

#include "asset/content_type.h"

namespace {

using namespace std::string_literals;

// The bytes are a std::string built from ""s literals, so embedded NUL bytes in the signatures are
// kept whole.
struct Case {
  const char* path;
  std::string bytes;
  const char* type;
};

// Lets gtest name a failing parameter as "path -> type" instead of dumping its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.path << " -> " << c.type; }

class ContentType : public testing::TestWithParam<Case> {};

// One body serves both suites: content_type_for sees both the path and the bytes, and the result
// must equal the expected type exactly.
TEST_P(ContentType, Is) {
  EXPECT_EQ(kv::asset::content_type_for(GetParam().path, GetParam().bytes), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Sniffed, ContentType,
    testing::Values(
        Case{"a.png", "\x89PNG\r\n\x1a\n...."s, "image/png"},
        Case{"a.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        Case{"a.gif", "GIF89a..."s, "image/gif"},
        Case{"a.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        Case{"favicon.ico", "\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
        Case{"a.cur", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        Case{"a.woff", "wOFF\x00\x01"s, "font/woff"},
        Case{"a.woff2", "wOF2\x00\x01"s, "font/woff2"},
        Case{"a.ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
        Case{"a.otf", "OTTO\x00\x10"s, "font/otf"},
        Case{"doc.pdf", "%PDF-1.4\n"s, "application/pdf"},
        Case{"a.zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        Case{"a.gz", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        Case{"clip.mp4", "\x00\x00\x00\x18" "ftypmp42"s, "video/mp4"},
        Case{"a.wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
        // magic bytes win over a misleading extension
        Case{"photo.js", "\x89PNG\r\n\x1a\n"s, "image/png"},
        // HTML openings, any case, after whitespace, tag name must end
        Case{"x", "<!DOCTYPE html>"s, "text/html"},
        Case{"page.js", "  \n<!doctype HTML>"s, "text/html"},
        Case{"a.css", "<div class=x>"s, "text/html"},
        Case{"a.js", "<B>bold"s, "text/html"},
        Case{"a.js", "<Brand/>"s, "text/javascript"},
        Case{"a.js", "<!-- x -->"s, "text/html"},
        Case{"a.js", "<script"s, "text/javascript"},  // cut off before the tag ends
        Case{"feed.xml", "<?xml version=\"1.0\"?>"s, "text/xml"},
        // .svg is never sniffed
        Case{"a.svg", "<?xml version=\"1.0\"?><svg/>"s, "image/svg+xml"},
        Case{"a.svg", "<html><svg/></html>"s, "image/svg+xml"},
        Case{"a.svg", "\x89PNG\r\n\x1a\n"s, "image/svg+xml"}));

INSTANTIATE_TEST_SUITE_P(
    ByExtension, ContentType,
    testing::Values(
        Case{"a.css", "body{}", "text/css"}, Case{"a.less", "@a: 1;", "text/css"},
        Case{"a.sass", "a", "text/css"}, Case{"a.styl", "a", "text/css"},
        Case{"a.csv", "a,b", "text/csv"}, Case{"a.html", "hello", "text/html"},
        Case{"a.ico", "not an icon", "image/vnd.microsoft.icon"},
        Case{"a.js", "let a", "text/javascript"}, Case{"a.mjs", "let a", "text/javascript"},
        Case{"manifest.json", "{}", "application/json"},
        Case{"a.jsonld", "{}", "application/ld+json"}, Case{"a.mp4", "x", "video/mp4"},
        Case{"a.bin", "x", "application/octet-stream"}, Case{"a.rtf", "{\\rtf1", "application/rtf"},
        Case{"robots.txt", "User-agent: *", "text/plain"},
        Case{"a.js", "", "text/javascript"},
        // unknown, missing or differently-cased extensions
        Case{"types.d.ts", "export {}", "text/html"}, Case{"_redirects", "/a /b", "text/html"},
        Case{"dir.v2/file", "x", "text/html"}, Case{"A.JS", "x", "text/html"},
        Case{"trailing.", "x", "text/html"}));

}  // namespace
