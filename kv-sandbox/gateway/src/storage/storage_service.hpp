#pragma once
// /storage/v1: buckets on disk, object metadata in storage.objects, access
// decided by that table's row-level security under the caller's claims, and
// signed URLs as short-lived tokens naming exactly one object.
#include <filesystem>
#include <optional>
#include <string>

#include "auth/identity.hpp"
#include "util/http.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::storage {

struct StorageConfig {
  std::filesystem::path root;  // <sandbox>/storage
  std::string jwt_secret;
  std::size_t max_upload_bytes = 50u << 20;
};

class StorageService {
 public:
  StorageService(pg::Pool& api, pg::Pool& admin, StorageConfig config)
      : api_(api), admin_(admin), config_(std::move(config)) {}

  // `path` is what follows /storage/v1/, decoded.
  Response handle(const Request& req, const std::string& path);
  // Checks an upload on its header alone, before its body is read: a caller
  // without a valid token, an anonymous one, a bad object name or a declared
  // type that is not one media type is refused at once. Other requests pass.
  std::optional<Response> check_upload_header(const Request& req, const std::string& path) const;

 private:
  Response upload(const Request& req, const auth::Identity& who, const std::string& bucket,
                      const std::string& name, bool upsert);
  Response sign_one(const Request& req, const auth::Identity& who, const std::string& bucket,
                        const std::string& name);
  Response sign_many(const Request& req, const auth::Identity& who, const std::string& bucket);
  Response remove(const Request& req, const auth::Identity& who, const std::string& bucket);
  Response download(const std::string& bucket, const std::string& name);
  Response download_signed(const Request& req, const std::string& bucket, const std::string& name);
  Response download_public(const std::string& bucket, const std::string& name);
  Response download_authenticated(const auth::Identity& who, const std::string& bucket, const std::string& name);
  Response list_buckets(const auth::Identity& who);

  pg::Pool& api_;
  pg::Pool& admin_;
  StorageConfig config_;
};

}  // namespace kv::gateway::storage
