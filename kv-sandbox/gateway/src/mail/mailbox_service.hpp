#pragma once
// The local mailbox: every e-mail the auth flows "sent", as pages with
// working links and as JSON for tests and tools.
#include "util/http.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::mail {

class MailboxService {
 public:
  explicit MailboxService(pg::Pool& admin) : db_(admin) {}
  // `path` is what follows /mailbox ("", "/12", "/api/messages").
  Response handle(const Request& req, const std::string& path);

 private:
  pg::Pool& db_;
};

// The page the website base URL points at in the sandbox: it finishes what
// an e-mail link or social log-in started (a new password after a reset) and
// tells the user to return to the terminal.
Response site_page(const std::string& public_url, const std::string& anon_key);

}  // namespace kv::gateway::mail
