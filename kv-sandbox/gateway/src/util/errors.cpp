/*
 * Maps each Err to its client code, HTTP status and usual message through one constant table
 * indexed by the enum's underlying value. spec_of reads the row at that index, and error_of builds
 * an owned ApiError from it, putting in the caller's message when one is given. A compile-time
 * check ties the table's rows to the enum's order and count, which is what keeps the unchecked
 * index lookup on the right row. A new Err needs its row at the same position.
 */
#include "util/errors.hpp"

#include <array>
#include <utility>

namespace kv::gateway {
namespace {

// Each row carries its enumerator only so the order check can compare it with the row's position;
// lookups use the position alone.
struct Entry {
  Err err;
  ErrorSpec spec;
};

// In the enum's order; the check below keeps the two in step.
constexpr Entry kTable[] = {
    {Err::QueryGrammar, {"PGRST100", 400, "\"failed to parse query\""}},
    {Err::InvalidJson, {"PGRST102", 400, "Empty or invalid json"}},
    {Err::RpcMethod, {"PGRST101", 405, "Only GET or POST requests are allowed for functions"}},
    {Err::NotAcceptable, {"PGRST107", 406, "None of these media types are available"}},
    {Err::RowCountNotOne, {"PGRST116", 406, "JSON object requested, multiple (or no) rows returned"}},
    {Err::UnsupportedMethod, {"PGRST117", 405, "Unsupported HTTP method"}},
    {Err::NoRelationship, {"PGRST200", 400, "Could not find a relationship in the schema cache"}},
    {Err::AmbiguousRelationship, {"PGRST201", 300, "Could not embed because more than one relationship was found"}},
    {Err::UnknownFunction, {"PGRST202", 404, "Could not find the function in the schema cache"}},
    {Err::UnknownPayloadColumn, {"PGRST204", 400, "Could not find the column in the schema cache"}},
    {Err::UnknownTable, {"PGRST205", 404, "Could not find the table in the schema cache"}},
    {Err::PoolTimeout, {"PGRST003", 503, "Timed out acquiring connection from connection pool."}},
    {Err::DatabaseUnavailable, {"PGRST001", 503, "Database client error. Retrying the connection."}},
    {Err::JwtInvalid, {"PGRST301", 401, "JWSError JWSInvalidSignature"}},
    {Err::AnonymousDisabled, {"PGRST302", 401, "Anonymous access is disabled"}},
    {Err::JwtExpired, {"PGRST303", 401, "JWT expired"}},
    {Err::NoApiKey, {"no_api_key", 401, "No API key found in request"}},
    {Err::InvalidApiKey, {"invalid_api_key", 401, "Invalid API key"}},
    {Err::UnknownColumn, {"42703", 400, "column does not exist"}},
    {Err::WriteWithoutFilter, {"21000", 400, "UPDATE or DELETE requires a WHERE clause"}},
    {Err::NulInArgument, {"22021", 400, "invalid byte sequence"}},
    {Err::AuthBadJson, {"bad_json", 400, "Could not parse request body as JSON"}},
    {Err::AuthValidationFailed, {"validation_failed", 400, "Invalid request"}},
    {Err::AuthWeakPassword, {"weak_password", 422, "Password should be at least 6 characters."}},
    {Err::AuthRequestRateLimit,
     {"over_request_rate_limit", 429, "Email rate limit exceeded: too many attempts, try again later"}},
    {Err::AuthEmailRateLimit, {"over_email_send_rate_limit", 429, "Email rate limit exceeded"}},
    {Err::AuthDatabaseFailure, {"unexpected_failure", 500, "Database error, please try again"}},
    {Err::AuthDatabaseUnavailable, {"unexpected_failure", 503, "Database unavailable, please try again shortly"}},
    {Err::AuthNotFound, {"not_found", 404, "Not found"}},
    {Err::AuthUserAlreadyExists, {"user_already_exists", 422, "User already registered"}},
    {Err::AuthEmailExists, {"email_exists", 422, "A user with this email address has already been registered"}},
    {Err::AuthInvalidCredentials, {"invalid_credentials", 400, "Invalid login credentials"}},
    {Err::AuthEmailNotConfirmed, {"email_not_confirmed", 400, "Email not confirmed"}},
    {Err::AuthUserBanned, {"user_banned", 400, "User is banned"}},
    {Err::AuthRefreshTokenNotFound,
     {"refresh_token_not_found", 400, "Invalid Refresh Token: Refresh Token Not Found"}},
    {Err::AuthSessionExpired, {"session_expired", 400, "Invalid Refresh Token: Session Expired"}},
    {Err::AuthRefreshTokenReused, {"refresh_token_already_used", 400, "Invalid Refresh Token: Already Used"}},
    {Err::AuthFlowStateNotFound, {"flow_state_not_found", 404, "invalid flow state, no valid flow state found"}},
    {Err::AuthBadCodeVerifier,
     {"bad_code_verifier", 403, "code challenge does not match previously saved code verifier"}},
    {Err::AuthOtpExpired, {"otp_expired", 403, "Token has expired or is invalid"}},
    {Err::AuthNoAuthorization, {"no_authorization", 401, "This endpoint requires a Bearer token"}},
    {Err::AuthBadJwt, {"bad_jwt", 403, "invalid JWT: unable to parse or verify signature"}},
    {Err::AuthUserNotFound, {"user_not_found", 403, "User from sub claim in JWT does not exist"}},
    {Err::AuthSessionNotFound, {"session_not_found", 403, "Session from session_id claim in JWT does not exist"}},
    {Err::StorageUnauthorized, {"Unauthorized", 403, "new row violates row-level security policy"}},
    {Err::StorageUnauthenticated, {"Unauthorized", 401, "Invalid JWT"}},
    {Err::StorageDuplicate, {"Duplicate", 409, "The resource already exists"}},
    {Err::StorageBucketNotFound, {"Bucket not found", 404, "Bucket not found"}},
    {Err::StoragePublicBucketNotFound, {"not_found", 400, "Bucket not found"}},
    {Err::StorageInternal, {"Internal", 500, "Internal Server Error"}},
    {Err::StorageDatabaseUnavailable, {"DatabaseError", 503, "Database unavailable"}},
    {Err::StorageInvalidRange, {"InvalidRange", 416, "The requested range is not satisfiable"}},
    {Err::StorageInvalidKey, {"InvalidKey", 400, "Invalid key"}},
    {Err::StorageInvalidMimeType, {"invalid_mime_type", 415, "mime type is not supported"}},
    {Err::StorageRouteNotFound, {"not_found", 404, "Route not found"}},
    {Err::StorageObjectNotFound, {"not_found", 404, "Object not found"}},
    {Err::StorageInvalidRequest, {"InvalidRequest", 400, "Invalid request"}},
    {Err::StoragePayloadTooLarge, {"Payload too large", 413, "The object exceeded the maximum allowed size"}},
    {Err::StorageInvalidJwt, {"InvalidJWT", 400, "invalid signature"}},
    {Err::StorageInvalidSignature, {"InvalidSignature", 400, "The url do not match the signature"}},
};

// Enumerators of an enum class count up from 0 in declaration order, so row i must hold the
// enumerator whose value is i. For example, AuthBadJson is the 22nd enumerator, value 21, so
// kTable[21] must be its row, and swapping any two rows fails here.
constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < std::size(kTable); ++i)
    if (static_cast<std::size_t>(kTable[i].err) != i) return false;
  // The loop cannot notice a row missing at the end, so the count is compared with the last
  // enumerator: 59 + 1 == 60 rows. This holds only while StorageInvalidSignature stays last in the
  // enum.
  return static_cast<std::size_t>(Err::StorageInvalidSignature) + 1 == std::size(kTable);
}
// A mismatch stops the build instead of sending a wrong code or status at run time.
static_assert(table_in_enum_order(), "every Err has exactly one table entry, in order");

}  // namespace

// The reference points into static storage and stays valid for the whole program. The index is not
// checked, so `e` must be one of the declared enumerators.
const ErrorSpec& spec_of(Err e) { return kTable[static_cast<std::size_t>(e)].spec; }

// The table has no details or hint, so those come only from the caller.
ApiError error_of(Err e, std::optional<std::string> message, std::optional<std::string> details,
                  std::optional<std::string> hint) {
  const ErrorSpec& s = spec_of(e);
  // The code is copied out of its string_view so the ApiError owns it. A message that is present
  // but empty still replaces the usual one.
  return ApiError{s.status, std::string(s.code), message ? std::move(*message) : std::string(s.message),
                  std::move(details), std::move(hint)};
}

}  // namespace kv::gateway
