/*
 * Serves the storage HTTP routes: handle() dispatches on method and path to uploads, signed-URL
 * creation, downloads, deletion and bucket listing. Object rows live in storage.objects and bytes
 * in files under config_.root/bucket/name. Access is decided through as_caller on the api_ pool
 * under the caller's role, while admin_ reads bucket settings and, in download(), metadata, so
 * each download route proves access first. Downloads then pass through ranged().
 */
#include "storage/storage_service.hpp"

#include <fstream>
#include <sstream>

#include "kv/digest.hpp"
#include "kv/http/json_body.hpp"
#include "kv/jwt.hpp"
#include "kv/log.hpp"

#include "auth/jwt.hpp"
#include "util/errors.hpp"
#include "db/impersonation.hpp"
#include "storage/paths.hpp"

namespace kv::gateway::storage {
namespace {

using nlohmann::json;

// The storage service's error body: {statusCode, error, message}.
Response storage_error(Err e, std::optional<std::string> message = std::nullopt) {
  // error_of supplies status, code and default message; statusCode is sent as a string.
  const ApiError err = error_of(e, std::move(message));
  return Response::json(err.status,
                        {{"statusCode", std::to_string(err.status)}, {"error", err.code}, {"message", err.message}});
}

Response from_pg(const pg::Error& e) {
  // PostgreSQL codes: 42501 insufficient privilege, 23505 unique violation (the object exists),
  // 23503 foreign-key violation (read as a missing bucket), class 53 insufficient resources. Other
  // errors are logged and answered as internal.
  if (e.sqlstate == "42501") return storage_error(Err::StorageUnauthorized);
  if (e.sqlstate == "23505") return storage_error(Err::StorageDuplicate);
  if (e.sqlstate == "23503") return storage_error(Err::StorageBucketNotFound);
  if (e.is_connection_error() || e.sqlstate.rfind("53", 0) == 0) return storage_error(Err::StorageDatabaseUnavailable);
  kv::log::write(kv::log::Level::error, "gateway.storage", "database error " + e.sqlstate + " " + e.message);
  return storage_error(Err::StorageInternal);
}

// Why a caller's transaction was rolled back: the answer to send.
struct Refusal {
  Response answer;
  // The two constructors let a body return either a finished answer or a database error as the
  // unexpected value.
  Refusal(Response r) : answer(std::move(r)) {}
  Refusal(const pg::Error& e) : answer(from_pg(e)) {}
};

// Runs `body(connection)` in a transaction under the caller's role and
// claims; an answer other than a success rolls it back.
template <class F>
Response as_caller(pg::Pool& pool, const auth::Identity& who, const std::string& method, const std::string& path,
                   F&& body) {
  auto lease = pool.acquire();
  if (!lease) return storage_error(Err::StorageDatabaseUnavailable);
  auto done = pg::transaction(**lease, [&](pg::Connection& c) -> kv::Expected<Response, Refusal> {
    // Impersonation comes first, so every statement in body runs under the caller's role and
    // claims.
    if (auto imp = db::impersonate(c, who, method, path); !imp) return kv::unexpected(Refusal(imp.error()));
    Response r = body(c);
    // Turning a status of 300 or more into a refusal undoes, for example, the row an upload
    // inserted before its file write failed.
    if (r.status >= 300) return kv::unexpected(Refusal(std::move(r)));
    return r;
  });
  // On success the committed response is returned; otherwise the refusal's answer, from body or
  // from the database.
  return done ? std::move(*done) : std::move(done.error().answer);
}

struct Bucket {
  bool exists = false;
  bool is_public = false;
  long long size_limit = 0;
  std::vector<std::string> mime_types;
};

Bucket load_bucket(pg::Pool& admin, const std::string& id) {
  Bucket b;
  auto lease = admin.acquire();
  // Uses the admin pool, so settings are seen whatever the caller's role; no connection or no row
  // both give exists = false.
  if (!lease) return b;
  auto rows = (*lease)->exec_params(
      "SELECT public, coalesce(file_size_limit, 0)::text, coalesce(array_to_json(allowed_mime_types), '[]')::text "
      "FROM storage.buckets WHERE id = $1",
      {id});
  // The coalesces make 0 mean no size limit and [] mean no media-type restriction, matching the
  // checks in upload and mime_allowed.
  if (!rows || rows->empty()) return b;
  b.exists = true;
  b.is_public = cell(*rows, 0, 0) == "t";
  b.size_limit = std::stoll(cell(*rows, 0, 1));
  for (const auto& t : json::parse(cell(*rows, 0, 2))) b.mime_types.push_back(t.get<std::string>());
  return b;
}

std::string signed_path(const std::string& bucket, const std::string& name, const std::string& token) {
  // Bucket and name are joined as given, without percent-encoding.
  return "/object/sign/" + bucket + "/" + name + "?token=" + token;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  // The whole file is read into memory; a file that cannot be opened gives nothing.
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string query_value(const Request& req, const std::string& key) { return query_text(req, key); }

// Video players seek with Range requests: an object answered only whole
// cannot be sought in. One range is answered with its part (206).
Response ranged(const Request& req, Response r) {
  if (r.status != 200) return r;
  // Accept-Ranges is sent on every 200, even when the whole body is returned.
  r.headers.add("Accept-Ranges", "bytes");
  const ByteRange range = byte_range(req.headers.has("range") ? std::optional<std::string>(header_text(req, "range")) : std::nullopt,
                                      r.body.size());
  const std::string total = std::to_string(r.body.size());
  if (range.kind == ByteRange::Whole) return r;
  if (range.kind == ByteRange::Unsatisfiable) {
    Response refused = storage_error(Err::StorageInvalidRange);
    refused.headers.add("Content-Range", "bytes */" + total);
    return refused;
  }
  r.status = 206;
  r.headers.add("Content-Range",
                         "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + total);
  // For bytes=0-99 of a 1000-byte body: status 206, Content-Range bytes 0-99/1000 and a 100-byte
  // body.
  r.body = r.body.substr(range.first, range.last - range.first + 1);
  return r;
}

}  // namespace

std::optional<Response> StorageService::check_upload_header(const Request& req, const std::string& path) const {
  // Only uploads are checked here; nullopt means carry on.
  if (req.method != "POST" && req.method != "PUT") return std::nullopt;
  if (path.rfind("object/", 0) != 0 || path.rfind("object/sign/", 0) == 0) return std::nullopt;
  // Drops "object/"; what follows is bucket/name.
  auto rest_of = path.substr(7);
  auto slash = rest_of.find('/');
  if (slash == std::string::npos) return std::nullopt;  // not an object: answered by handle()
  const std::string name = rest_of.substr(slash + 1);
  auto who = auth::identify(req, config_.jwt_secret, true);
  if (!who) return storage_error(Err::StorageUnauthenticated, who.error().message);
  // Anonymous callers cannot upload at all, before any row policy is consulted.
  if (who->role == "anon") return storage_error(Err::StorageUnauthorized);
  if (name.find('\0') != std::string::npos || !valid_object_name(name))
    return storage_error(Err::StorageInvalidKey, "Invalid key: " + name);
  std::string type = std::string(req.headers.get("content-type").value_or("application/octet-stream"));
  // A missing Content-Type counts as application/octet-stream; multipart bodies skip this check
  // because upload() checks the file part's own type.
  if (type.rfind("multipart/form-data", 0) != 0 && !single_media_type(type))
    return storage_error(Err::StorageInvalidMimeType, "mime type " + type + " is not supported");
  return std::nullopt;
}

Response StorageService::handle(const Request& req, const std::string& path) {
  // Splits at the first '/': the bucket, then the rest as the name, which may hold further
  // slashes; no slash gives an empty name.
  auto split = [](const std::string& s) {
    auto slash = s.find('/');
    return std::make_pair(s.substr(0, slash), slash == std::string::npos ? std::string() : s.substr(slash + 1));
  };
  auto starts = [&](const char* p) { return path.rfind(p, 0) == 0; };

  // Browser-facing reads that carry their own proof (public bucket or signed token).
  if ((req.method == "GET" || req.method == "HEAD") && starts("object/public/")) {
    // 14 is the length of "object/public/"; public and signed reads run before identify() because
    // they need no token header.
    auto [bucket, name] = split(path.substr(14));
    return ranged(req, download_public(bucket, name));
  }
  if ((req.method == "GET" || req.method == "HEAD") && starts("object/sign/")) {
    auto [bucket, name] = split(path.substr(12));
    return ranged(req, download_signed(req, bucket, name));
  }

  auto who = auth::identify(req, config_.jwt_secret, true);
  if (!who) return storage_error(Err::StorageUnauthenticated, who.error().message);

  if (req.method == "POST" && starts("object/sign/")) {
    auto [bucket, name] = split(path.substr(12));
    // No name means a batch whose paths come in the body.
    return name.empty() ? sign_many(req, *who, bucket) : sign_one(req, *who, bucket, name);
  }
  if ((req.method == "GET" || req.method == "HEAD") && starts("object/authenticated/")) {
    auto [bucket, name] = split(path.substr(21));
    return ranged(req, download_authenticated(*who, bucket, name));
  }
  // Plain object/<bucket>/<name> routes: POST creates, upserting only when x-upsert is "true"; PUT
  // always upserts; DELETE on the bucket removes a list; GET and HEAD download under the caller's
  // rights.
  if (starts("object/")) {
    auto [bucket, name] = split(path.substr(7));
    if (req.method == "POST" && !name.empty()) {
      auto x = req.header("x-upsert");
      return upload(req, *who, bucket, name, x == "true");
    }
    if (req.method == "PUT" && !name.empty()) return upload(req, *who, bucket, name, true);
    if (req.method == "DELETE" && name.empty()) return remove(req, *who, bucket);
    if ((req.method == "GET" || req.method == "HEAD") && !name.empty()) return ranged(req, download_authenticated(*who, bucket, name));
  }
  if (req.method == "GET" && path == "bucket") return list_buckets(*who);
  return storage_error(Err::StorageRouteNotFound);
}

Response StorageService::upload(const Request& req, const auth::Identity& who, const std::string& bucket_id,
                                    const std::string& name, bool upsert) {
  // The key is checked and mapped to a file first, so a bad name costs no database work.
  auto file = object_file(config_.root, bucket_id, name);
  if (!file) return storage_error(Err::StorageInvalidKey, "Invalid key: " + name);
  // Whether the caller may write is decided later, by the insert inside as_caller.
  Bucket bucket = load_bucket(admin_, bucket_id);
  if (!bucket.exists) return storage_error(Err::StorageBucketNotFound);

  std::string content_type = std::string(req.headers.get("content-type").value_or("application/octet-stream"));
  std::string data;
  std::string cache_control = std::string(req.headers.get("cache-control").value_or("max-age=3600"));
  if (content_type.rfind("multipart/form-data", 0) == 0) {
    auto parts = parse_multipart(content_type, req.body);
    if (!parts) return storage_error(Err::StorageInvalidRequest, "Malformed multipart body");
    const Part* filepart = nullptr;
    for (const auto& p : *parts) {
      // The file is the last part with a filename or no name; a cacheControl field of 60 gives
      // max-age=60.
      if (!p.filename.empty() || p.name.empty()) filepart = &p;
      else if (p.name == "cacheControl") cache_control = "max-age=" + p.data;
    }
    if (!filepart) return storage_error(Err::StorageInvalidRequest, "No file in the multipart body");
    data = filepart->data;
    // The part's own type replaces the request's multipart type.
    content_type = filepart->content_type.empty() ? "application/octet-stream" : filepart->content_type;
  } else {
    data = req.body;
  }
  // The global cap and a positive bucket limit both apply; a limit of 0 means none.
  if (data.size() > config_.max_upload_bytes || (bucket.size_limit > 0 && static_cast<long long>(data.size()) > bucket.size_limit))
    return storage_error(Err::StoragePayloadTooLarge);
  if (!mime_allowed(content_type, bucket.mime_types))
    return storage_error(Err::StorageInvalidMimeType, "mime type " + content_type + " is not supported");

  // The eTag is the first 32 hex digits of the data's SHA-256, in quotes.
  json metadata = {{"size", data.size()},
                   {"mimetype", content_type},
                   {"cacheControl", cache_control},
                   {"eTag", "\"" + kv::digest::sha256_hex(data).substr(0, 32) + "\""},
                   {"contentLength", data.size()}};
  return as_caller(api_, who, req.method, "/storage/v1/object/" + bucket_id + "/" + name, [&](pg::Connection& c) {
    // The row goes in first, under the caller's role, so its policies decide the upload; without
    // upsert an existing key fails with 23505 and is answered as a duplicate.
    std::string sql =
        "INSERT INTO storage.objects (bucket_id, name, owner, metadata) VALUES ($1, $2, nullif($3, '')::uuid, $4::jsonb)";
    if (upsert)
      sql += " ON CONFLICT (bucket_id, name) DO UPDATE SET metadata = EXCLUDED.metadata, owner = EXCLUDED.owner, "
             "updated_at = now()";
    sql += " RETURNING id::text";
    // An empty user id becomes a NULL owner through nullif.
    auto rows = c.exec_params(sql, {bucket_id, name, who.user_id(), metadata.dump()});
    if (!rows) return from_pg(rows.error());
    // Bytes go to a temporary file first, so a failed write never leaves half an object.
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    // The temporary file sits in the target directory under a random name, so the rename stays on
    // one filesystem and replaces any old file in one step.
    auto tmp = file->parent_path() / (".upload-" + auth::random_token(9));
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      if (!out) {
        std::filesystem::remove(tmp, ec);
        return storage_error(Err::StorageInternal, "Could not store the object");
      }
    }
    std::filesystem::rename(tmp, *file, ec);
    // Each failure here returns 500, which rolls back the row so no metadata points at missing
    // bytes.
    if (ec) {
      std::filesystem::remove(tmp, ec);
      return storage_error(Err::StorageInternal, "Could not store the object");
    }
    return Response::json(200, {{"Id", cell(*rows, 0, 0)}, {"Key", bucket_id + "/" + name}});
  });
}

namespace {

std::optional<long long> expires_in(const json& body) {
  // expiresIn must be a JSON number from 1 to 31,536,000 seconds (365 days); NaN fails the range
  // test and fractions are truncated, so 90.7 gives 90.
  if (!body.contains("expiresIn") || !body["expiresIn"].is_number()) return std::nullopt;
  double v = body["expiresIn"].get<double>();
  if (!(v >= 1 && v <= 60.0 * 60 * 24 * 365)) return std::nullopt;
  return static_cast<long long>(v);
}

std::string sign_url_token(const std::string& secret, const std::string& bucket, const std::string& name, long long ttl) {
  // The token signs bucket/name with issue and expiry times using the secret that also verifies
  // caller tokens; download_signed checks its url claim against the path.
  auto now = kv::jwt::now_seconds();
  return kv::jwt::sign({{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + ttl}}, secret);
}

// The JSON object of a request (empty body = {}); anything else, nesting too
// deep included, comes back as a non-object for the caller to refuse.
json object_body(const Request& req) {
  if (req.body.empty()) return json::object();
  auto parsed = kv::http::parse_json(req.body);
  return parsed ? std::move(*parsed) : json();
}

}  // namespace

Response StorageService::sign_one(const Request& req, const auth::Identity& who, const std::string& bucket,
                                      const std::string& name) {
  auto body = object_body(req);
  if (!body.is_object()) return storage_error(Err::StorageInvalidRequest, "Body is not a JSON object");
  auto ttl = expires_in(body);
  if (!ttl)
    return storage_error(Err::StorageInvalidRequest, "expiresIn must be a number of seconds between 1 and a year");
  // Request checks come before the transaction; the existence check runs under the caller's role,
  // so an object the caller cannot see is reported as not found.
  if (!valid_object_name(name)) return storage_error(Err::StorageInvalidKey, "Invalid key: " + name);
  return as_caller(api_, who, "POST", "/storage/v1/object/sign", [&](pg::Connection& c) {
    auto rows = c.exec_params("SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2", {bucket, name});
    if (!rows) return from_pg(rows.error());
    if (rows->empty()) return storage_error(Err::StorageObjectNotFound);
    return Response::json(200, {{"signedURL", signed_path(bucket, name, sign_url_token(config_.jwt_secret, bucket, name, *ttl))}});
  });
}

Response StorageService::sign_many(const Request& req, const auth::Identity& who, const std::string& bucket) {
  auto body = object_body(req);
  if (!body.is_object()) return storage_error(Err::StorageInvalidRequest, "Body is not a JSON object");
  auto ttl = expires_in(body);
  if (!ttl)
    return storage_error(Err::StorageInvalidRequest, "expiresIn must be a number of seconds between 1 and a year");
  // At most 1000 paths; a single non-string fails the whole request.
  if (!body.contains("paths") || !body["paths"].is_array() || body["paths"].size() > 1000)
    return storage_error(Err::StorageInvalidRequest, "paths must be an array of at most 1000 object names");
  std::vector<std::string> names;
  for (const auto& p : body["paths"]) {
    if (!p.is_string()) return storage_error(Err::StorageInvalidRequest, "paths must hold strings");
    names.push_back(p.get<std::string>());
  }
  return as_caller(api_, who, "POST", "/storage/v1/object/sign", [&](pg::Connection& c) {
    json out = json::array();
    for (const auto& name : names) {
      bool visible = false;
      // An invalid name or an invisible object gives an error entry for that path only, while a
      // database error aborts the whole batch.
      if (valid_object_name(name)) {
        auto rows = c.exec_params("SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2", {bucket, name});
        if (!rows) return from_pg(rows.error());
        visible = !rows->empty();
      }
      if (visible)
        out.push_back({{"path", name},
                       {"signedURL", signed_path(bucket, name, sign_url_token(config_.jwt_secret, bucket, name, *ttl))},
                       {"error", nullptr}});
      else
        out.push_back({{"path", name}, {"signedURL", nullptr}, {"error", "Either the object does not exist or you do not have access to it"}});
    }
    return Response::json(200, out);
  });
}

Response StorageService::remove(const Request& req, const auth::Identity& who, const std::string& bucket) {
  auto body = object_body(req);
  if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array() ||
      body["prefixes"].size() > 1000)
    return storage_error(Err::StorageInvalidRequest, "prefixes must be an array of at most 1000 object names");
  std::vector<std::string> names;
  // Non-strings and invalid names are dropped silently rather than refused.
  for (const auto& p : body["prefixes"])
    if (p.is_string() && valid_object_name(p.get<std::string>())) names.push_back(p.get<std::string>());
  // The kept names travel as one JSON array parameter, expanded by json_array_elements_text.
  std::string list = json(names).dump();
  return as_caller(api_, who, "DELETE", "/storage/v1/object/" + bucket, [&](pg::Connection& c) {
    // Only rows the caller's role may delete are removed; RETURNING hands back each one as a JSON
    // object.
    auto rows = c.exec_params(
        "DELETE FROM storage.objects WHERE bucket_id = $1 AND name IN (SELECT json_array_elements_text($2::json)) "
        "RETURNING json_build_object('name', name, 'bucket_id', bucket_id, 'id', id, 'metadata', metadata, "
        "'created_at', created_at, 'updated_at', updated_at)::text",
        {bucket, list});
    if (!rows) return from_pg(rows.error());
    json out = json::array();
    for (int i = 0; i < rows->rows(); ++i) {
      json obj = json::parse(cell(*rows, i, 0));
      // Files are removed only for rows actually deleted; a name with no valid file is skipped and
      // removal errors are ignored.
      if (auto f = object_file(config_.root, bucket, obj["name"].get<std::string>())) {
        std::error_code ec;
        std::filesystem::remove(*f, ec);
      }
      out.push_back(obj);
    }
    return Response::json(200, out);
  });
}

Response StorageService::download(const std::string& bucket, const std::string& name) {
  // Runs on the admin pool with no access check of its own; each route reaching it proves access
  // first.
  auto file = object_file(config_.root, bucket, name);
  if (!file) return storage_error(Err::StorageInvalidKey, "Invalid key: " + name);
  auto lease = admin_.acquire();
  if (!lease) return storage_error(Err::StorageDatabaseUnavailable);
  auto rows = (*lease)->exec_params("SELECT metadata::text FROM storage.objects WHERE bucket_id = $1 AND name = $2", {bucket, name});
  // A missing row and an unreadable file both answer object not found.
  if (!rows || rows->empty()) return storage_error(Err::StorageObjectNotFound);
  auto data = read_file(*file);
  if (!data) return storage_error(Err::StorageObjectNotFound);
  json meta = json::parse(cell(*rows, 0, 0), nullptr, false);
  // Content type and Cache-Control come from the metadata written at upload, with defaults when it
  // is not an object or lacks them.
  Response r = Response::text(
      200, std::move(*data),
      meta.is_object() ? meta.value("mimetype", "application/octet-stream") : "application/octet-stream");
  r.headers.add("Cache-Control", meta.is_object() ? meta.value("cacheControl", "no-cache") : "no-cache");
  // Uploaded files are served as data, never as pages running on this origin.
  r.headers.add("X-Content-Type-Options", "nosniff");
  // sandbox makes a browser treat a served page as a unique origin with scripts off.
  r.headers.add("Content-Security-Policy", "sandbox");
  return r;
}

Response StorageService::download_signed(const Request& req, const std::string& bucket, const std::string& name) {
  // The token comes from the query string and is checked against the current time.
  auto check = auth::verify_jwt(query_value(req, "token"), config_.jwt_secret, kv::jwt::now_seconds());
  if (!check.ok) {
    if (check.failure == auth::JwtFailure::Expired) return storage_error(Err::StorageInvalidJwt, "jwt expired");
    return storage_error(Err::StorageInvalidJwt);
  }
  // The url claim must equal bucket/name exactly, so a token for one object opens no other.
  if (check.claims.value("url", "") != bucket + "/" + name)
    return storage_error(Err::StorageInvalidSignature);
  return download(bucket, name);
}

Response StorageService::download_public(const std::string& bucket, const std::string& name) {
  Bucket b = load_bucket(admin_, bucket);
  // A missing bucket and a private one get the same answer; any object in a public bucket is
  // served without a role check.
  if (!b.exists || !b.is_public) return storage_error(Err::StoragePublicBucketNotFound);
  return download(bucket, name);
}

Response StorageService::download_authenticated(const auth::Identity& who, const std::string& bucket,
                                                    const std::string& name) {
  // Visibility is checked in a caller transaction whose empty 200 only means allowed; download()
  // then reads the bytes outside it.
  if (!valid_object_name(name)) return storage_error(Err::StorageInvalidKey, "Invalid key: " + name);
  Response allowed = as_caller(api_, who, "GET", "/storage/v1/object", [&](pg::Connection& c) {
    auto rows = c.exec_params("SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2", {bucket, name});
    if (!rows) return from_pg(rows.error());
    if (rows->empty()) return storage_error(Err::StorageObjectNotFound);
    return Response::json(200, json::object());
  });
  if (allowed.status != 200) return allowed;
  return download(bucket, name);
}

Response StorageService::list_buckets(const auth::Identity& who) {
  return as_caller(api_, who, "GET", "/storage/v1/bucket", [&](pg::Connection& c) {
    // Lists only buckets visible to the caller's role, ordered by id; the aggregate returns one
    // row, [] when none.
    auto rows = c.exec(
        "SELECT coalesce(json_agg(json_build_object('id', id, 'name', name, 'public', public, 'file_size_limit', "
        "file_size_limit, 'allowed_mime_types', allowed_mime_types, 'created_at', created_at, 'updated_at', "
        "updated_at) ORDER BY id), '[]')::text FROM storage.buckets");
    if (!rows) return from_pg(rows.error());
    return Response::text(200, cell(*rows, 0, 0), "application/json; charset=utf-8");
  });
}

}  // namespace kv::gateway::storage
