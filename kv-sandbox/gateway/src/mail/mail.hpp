#pragma once
// E-mails of the auth flows, rendered as HTML and plain text, and the local
// mailbox page that lists them.
#include <string>
#include <vector>

namespace kv::gateway::mail {

enum class Kind { Signup, Recovery, EmailChange };

struct Email {
  std::string to;
  std::string kind;  // "signup", "recovery", "email_change"
  std::string subject;
  std::string html;
  std::string text;
};

std::string html_escape(const std::string& s);

Email render(Kind kind, const std::string& to, const std::string& link);

struct StoredEmail {
  long long id = 0;
  std::string to, kind, subject, html, created_at;
};

std::string mailbox_page(const std::vector<StoredEmail>& mails, const std::string& filter);
std::string message_page(const StoredEmail& mail);

}  // namespace kv::gateway::mail
