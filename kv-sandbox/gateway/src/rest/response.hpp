#pragma once
// Statement result → HTTP answer: the row the statement returned (count,
// JSON body, total) as PostgREST answers it, and PostgreSQL's errors as
// PostgREST's status and body.
#include <optional>
#include <string>

#include "kv/pg/error.hpp"
#include "kv/pg/result.hpp"
#include "util/api_error.hpp"
#include "util/http.hpp"

namespace kv::gateway::rest {

// The one row every statement returns (see statement.hpp).
struct StatementRows {
  long long count = 0;
  std::optional<std::string> body;
  std::optional<long long> total;  // count=exact
};
StatementRows statement_rows(const pg::Result& r);

// How the request wants its answer.
struct AnswerShape {
  bool is_rpc = false;
  bool singular = false;        // Accept: application/vnd.pgrst.object+json
  bool representation = false;  // Prefer: return=representation
  std::optional<long long> offset;
};
Response rows_response(const Request& req, const AnswerShape& shape, StatementRows rows);

// PostgreSQL's error → PostgREST's status and body.
ApiError from_pg(const pg::Error& e, const std::string& role);
Response error_response(const ApiError& e);
Response error_response(const kv::Unexpected<ApiError>& e);

}  // namespace kv::gateway::rest
