#pragma once
// Object names and where their bytes live. A name is a '/'-separated path of
// ordinary segments; nothing in it can climb out of the bucket's directory.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::gateway::storage {

bool valid_bucket_id(const std::string& id);
bool valid_object_name(const std::string& name);

// root/bucket/name, or nothing when the name is not valid or the resolved
// path (symbolic links included) leaves root/bucket.
std::optional<std::filesystem::path> object_file(const std::filesystem::path& root, const std::string& bucket,
                                                 const std::string& name);

// Whether `type` is allowed by a bucket's list ("image/*", "application/pdf").
// One media type ("image/png", parameters allowed), not a list or junk.
bool single_media_type(const std::string& type);
bool mime_allowed(const std::string& type, const std::vector<std::string>& allowed);

struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

// A download's Range header against an object of `size` bytes. One range
// ("bytes=0-99", "bytes=100-", "bytes=-500") is served as 206; a header that is
// absent, malformed or asks for several ranges gets the whole object (200), as
// RFC 9110 allows; a range starting past the end is Unsatisfiable (416).
struct ByteRange {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};
ByteRange byte_range(const std::optional<std::string>& header, std::size_t size);

// Parses a multipart/form-data body; nothing when it is malformed.
std::optional<std::vector<Part>> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace kv::gateway::storage
