/*
 * Pure checks and parsers for the storage layer: bucket and object name rules, mapping a name onto
 * a file under the storage root, media-type checks against a bucket's list, multipart/form-data
 * splitting and Range header resolution. None of it touches the database.
 */
#include "storage/paths.hpp"

#include <string_view>

#include <algorithm>
#include <cctype>

namespace kv::gateway::storage {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The value of `key=` in a header such as `form-data; name="x"; filename="y"`.
std::string header_param(const std::string& header, const std::string& key) {
  // Lowering keeps each byte's position, so offsets found in low index the original header and the
  // returned value keeps its case; keys must be passed in lower case.
  std::string low = lower(header);
  std::size_t pos = 0;
  while ((pos = low.find(key + "=", pos)) != std::string::npos) {
    // The match must start the header or follow a space or ';', so a search for name= skips the
    // tail of filename=.
    if (pos == 0 || low[pos - 1] == ' ' || low[pos - 1] == ';') {
      std::size_t start = pos + key.size() + 1;
      // A quoted value runs to the next quote with no escape handling; an unclosed quote gives
      // empty. An unquoted value runs to ';' and is trimmed.
      if (start < header.size() && header[start] == '"') {
        auto end = header.find('"', start + 1);
        if (end == std::string::npos) return "";
        return header.substr(start + 1, end - start - 1);
      }
      auto end = header.find(';', start);
      return trim(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    pos += key.size();
  }
  return "";
}

}  // namespace

bool valid_bucket_id(const std::string& id) {
  // 1 to 100 letters, digits, '-' or '_', so an id is always one path segment.
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

bool valid_object_name(const std::string& name) {
  // Leading or trailing '/' is refused here; empty segments such as a//b are refused in the loop.
  if (name.empty() || name.size() > 1024 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    std::string seg = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.size() > 255) return false;
    for (unsigned char c : seg)
      if (c < 0x20 || c == 0x7F || c == '\\') return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::filesystem::path> object_file(const std::filesystem::path& root, const std::string& bucket,
                                                 const std::string& name) {
  if (!valid_bucket_id(bucket) || !valid_object_name(name)) return std::nullopt;
  std::error_code ec;
  // weakly_canonical resolves symbolic links along the existing part of the path, so a link
  // pointing out of the bucket is caught by the relative check below.
  auto base = std::filesystem::weakly_canonical(root / bucket, ec);
  if (ec) return std::nullopt;
  auto full = std::filesystem::weakly_canonical(base / name, ec);
  if (ec) return std::nullopt;
  auto rel = full.lexically_relative(base);
  // An empty result means no relative path exists; a leading .. means full lies outside base.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return full;
}

bool single_media_type(const std::string& type) {
  // Parameters after ';' are ignored: "Image/PNG; charset=x" is checked as image/png.
  std::string t = lower(trim(type.substr(0, type.find(';'))));
  auto slash = t.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == t.size() || t.size() > 255) return false;
  // RFC 6838 restricted names: no list, no blanks, one slash.
  return std::all_of(t.begin(), t.end(), [&](char c) {
    // Blanks and commas are not in the set, so a list such as "a/b, c/d" fails here.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
  }) && t.find('/', slash + 1) == std::string::npos;
}

bool mime_allowed(const std::string& type, const std::vector<std::string>& allowed) {
  // "image/png, text/html" is a list, not an image: it is never allowed, as
  // it would be served back as the object's type.
  if (!single_media_type(type)) return false;
  if (allowed.empty()) return true;
  std::string t = lower(trim(type.substr(0, type.find(';'))));
  for (const auto& a : allowed) {
    std::string pat = lower(a);
    if (pat == t) return true;
    if (pat.size() > 2 && pat.substr(pat.size() - 2) == "/*" && t.rfind(pat.substr(0, pat.size() - 1), 0) == 0)
      return true;
  }
  return false;
}

std::optional<std::vector<Part>> parse_multipart(const std::string& content_type, const std::string& body) {
  std::string boundary = header_param(content_type, "boundary");
  // Anything before the first delimiter is skipped as preamble.
  if (boundary.empty() || boundary.size() > 200) return std::nullopt;
  const std::string delim = "--" + boundary;
  std::vector<Part> parts;
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos) return std::nullopt;
  while (true) {
    pos += delim.size();
    // After a delimiter comes "--" (end of body; whatever follows is ignored) or CRLF and the
    // part's headers.
    if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return std::nullopt;
    Part part;
    std::size_t line = pos;
    while (line < head_end) {
      auto eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      std::string h = body.substr(line, eol - line);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        // Header names are compared case-insensitively; only Content-Disposition and Content-Type
        // are kept, and lines without ':' are ignored.
        std::string key = lower(trim(h.substr(0, colon))), value = trim(h.substr(colon + 1));
        if (key == "content-disposition") {
          part.name = header_param(value, "name");
          part.filename = header_param(value, "filename");
        } else if (key == "content-type") {
          part.content_type = value;
        }
      }
      line = eol + 2;
    }
    std::size_t data_start = head_end + 4;
    // The CRLF before the next delimiter belongs to the delimiter, not to the data.
    auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    // Skipping only the CRLF leaves pos on the next delimiter, which the loop head steps over.
    pos = next + 2;
  }
  return parts;
}

ByteRange byte_range(const std::optional<std::string>& header, std::size_t size) {
  if (!header || header->rfind("bytes=", 0) != 0) return {};
  const std::string spec = header->substr(6);
  // Several ranges are not served; the whole object is sent instead.
  if (spec.find(',') != std::string::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string::npos) return {};
  auto number = [](const std::string& digits) -> std::optional<std::size_t> {
    // At most 18 digits keeps the value below 10^18, so stoull never overflows.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return static_cast<std::size_t>(std::stoull(digits));
  };
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    auto n = number(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {ByteRange::Unsatisfiable};
    // bytes=-500 of 1000 bytes gives 500-999; a suffix longer than the object, say -5000, gives
    // 0-999.
    return {ByteRange::Part, size - std::min(*n, size), size - 1};
  }
  auto first = number(a);
  if (!first) return {};
  std::optional<std::size_t> last = size == 0 ? std::optional<std::size_t>(0) : std::optional<std::size_t>(size - 1);
  if (!b.empty()) {
    auto asked = number(b);
    if (!asked || *asked < *first) return {};
    // An end past the object is clamped: bytes=0-99999 of 1000 bytes gives 0-999. An end before
    // the start is malformed and yields the whole object.
    last = std::min(*asked, size == 0 ? std::size_t{0} : size - 1);
  }
  // A start at or past the end, including any start on an empty object, cannot be served.
  if (*first >= size) return {ByteRange::Unsatisfiable};
  return {ByteRange::Part, *first, *last};
}

}  // namespace kv::gateway::storage
