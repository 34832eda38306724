/*
 * Reads the comma-separated Prefer tokens into a Preferences value, checks the Accept header
 * against the media types the answers can have, and turns a JSON body failure into the error the
 * client sees. Each function stands alone and keeps no state.
 */
#include "rest/request.hpp"

#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

Preferences parse_prefer(const std::string& header, bool& rollback) {
  Preferences p;
  std::size_t pos = 0;
  // The loop runs while pos equals the size, so a trailing comma gives one last empty token, and
  // an empty header gives a single empty token; an empty token matches nothing.
  while (pos <= header.size()) {
    auto comma = header.find(',', pos);
    std::string tok = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto b = tok.find_first_not_of(' ');
    // Only spaces are trimmed: " tx=rollback" becomes "tx=rollback", and a token of only spaces
    // becomes empty.
    tok = b == std::string::npos ? "" : tok.substr(b, tok.find_last_not_of(' ') - b + 1);
    if (tok == "return=representation")
      p.representation = true;
    else if (tok == "resolution=merge-duplicates")
      p.resolution = Resolution::MergeDuplicates;
    else if (tok == "resolution=ignore-duplicates")
      p.resolution = Resolution::IgnoreDuplicates;
    else if (starts(tok, "count="))
      p.count_exact = true;
    else if (tok == "tx=rollback")
      rollback = true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return p;
}

bool wants_object(const Request& req) {
  // A substring match, so the type also counts when it is listed among others or carries
  // parameters.
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string_view::npos;
}

bool acceptable(const Request& req) {
  const std::string_view accept = req.header("accept");
  // A request with no Accept header takes any answer.
  if (accept.empty()) return true;
  for (const char* ok : {"application/json", "application/vnd.pgrst.object+json", "application/vnd.pgrst.array+json",
                         "*/*", "application/*"})
    if (accept.find(ok) != std::string_view::npos) return true;
  return false;
}

ApiError invalid_json(kv::http::JsonError why) {
  // Only too_deep names the depth limit; every other JsonError gives the generic message.
  return error_of(Err::InvalidJson, std::nullopt,
                  why == kv::http::JsonError::too_deep
                      ? "The request body nests deeper than " + std::to_string(kv::http::default_json_depth) + " levels"
                      : "The request body is not valid JSON",
                  std::nullopt);
}

}  // namespace kv::gateway::rest
