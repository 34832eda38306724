#pragma once
// The broker's staff console: a few static pages under /console sharing one
// shell (staff sign-in through the gateway's own /auth/v1, a session kept in
// the tab, a small client for /rest/v1, /storage/v1 and realtime). Each page
// is markup plus a script the shell runs once a staff member is signed in;
// all data access goes through the ordinary APIs, so row-level security
// decides what the page may read and write.
#include <string>
#include <vector>

#include "util/http.hpp"

namespace kv::gateway::console {

struct ConsolePage {
  std::string id;      // path segment: /console/{id}
  std::string title;   // navigation label and document title
  std::string markup;  // HTML placed in the page's main area
  std::string style;   // CSS added to the shell's (inline styles are refused)
  std::string script;  // runs as kvConsole.ready(() => { … }) after sign-in
};

class Console {
 public:
  // `anon_key` is the public key the shell sends as `apikey`.
  explicit Console(std::string anon_key) : anon_key_(std::move(anon_key)) {}

  void add(ConsolePage page) { pages_.push_back(std::move(page)); }

  // `path` is what follows /console ("", "/", "/support"). GET only.
  Response handle(const Request& req, const std::string& path) const;

 private:
  std::string anon_key_;
  std::vector<ConsolePage> pages_;
};

// The staff role the console accepts (raw_app_meta_data.role, see kv_meta.is_staff()).
inline constexpr const char* kStaffRole = "support_staff";

}  // namespace kv::gateway::console
