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

// Parses a multipart/form-data body; nothing when it is malformed.
std::optional<std::vector<Part>> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace kv::gateway::storage
