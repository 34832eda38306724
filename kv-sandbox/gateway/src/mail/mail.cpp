/*
 * Builds the auth e-mails and the pages of the local mailbox. render() turns a kind, an address
 * and a link into a subject, an HTML body and a plain-text body. mailbox_page() and message_page()
 * wrap stored messages in full HTML documents that share kStyle, passing every value through
 * html_escape() except the stored HTML body.
 */
#include "mail/mail.hpp"

namespace kv::gateway::mail {
namespace {

// Inline CSS shared by both mailbox pages, so neither page needs a separate stylesheet.
const char* kStyle =
    "<style>body{font-family:system-ui,sans-serif;margin:2rem;color:#1d2433;background:#f5f7fb}"
    "table{border-collapse:collapse;width:100%;background:#fff}td,th{padding:.5rem .75rem;border-bottom:1px solid "
    "#e3e8f0;text-align:left}a{color:#2563eb}.msg{background:#fff;padding:1.5rem;border-radius:8px}"
    ".meta{color:#5b6478;font-size:.9rem}</style>";

}  // namespace

// Replaces each of the five HTML-special characters with its entity, so the result fits inside
// element text or inside a single- or double-quoted attribute. For example a<b becomes a&lt;b, and
// all other bytes pass through unchanged.
std::string html_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Both bodies carry the same lead and link. The text body keeps them unescaped because it is not
// markup.
Email render(Kind kind, const std::string& to, const std::string& link) {
  Email e;
  e.to = to;
  std::string lead, action;
  switch (kind) {
    case Kind::Signup:
      e.kind = "signup";
      e.subject = "Confirm your signup";
      lead = "Follow this link to confirm your user:";
      action = "Confirm your mail";
      break;
    case Kind::Recovery:
      e.kind = "recovery";
      e.subject = "Reset your password";
      lead = "Follow this link to reset the password for your user:";
      action = "Reset password";
      break;
    case Kind::EmailChange:
      e.kind = "email_change";
      e.subject = "Confirm change of email";
      // The new address ends up in the lead, so it is escaped together with the lead when the HTML
      // body is built.
      lead = "Follow this link to confirm the update of your email to " + to + ":";
      action = "Change email";
      break;
  }
  e.html = "<h2>" + html_escape(e.subject) + "</h2><p>" + html_escape(lead) + "</p><p><a href=\"" + html_escape(link) +
           "\">" + html_escape(action) + "</a></p>";
  e.text = e.subject + "\n\n" + lead + "\n" + link + "\n";
  return e;
}

// Rows appear in the order given, and the caller supplies them newest first. The filter is written
// back into the field's value attribute, so the field keeps what was typed.
std::string mailbox_page(const std::vector<StoredEmail>& mails, const std::string& filter) {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Local mailbox</title>";
  out += kStyle;
  out += "</head><body><h1>Local mailbox</h1><p class=\"meta\">E-mails sent by the local broker, newest first.</p>";
  out += "<form method=\"get\"><input name=\"to\" placeholder=\"filter by address\" value=\"" + html_escape(filter) +
         "\"> <button>Filter</button></form><br>";
  if (mails.empty()) {
    out += "<p>No e-mails yet.</p>";
  } else {
    out += "<table><tr><th>Sent</th><th>To</th><th>Subject</th></tr>";
    for (const auto& m : mails)
      out += "<tr><td class=\"meta\">" + html_escape(m.created_at) + "</td><td>" + html_escape(m.to) +
             "</td><td><a href=\"/mailbox/" + std::to_string(m.id) + "\">" + html_escape(m.subject) + "</a></td></tr>";
    out += "</table>";
  }
  return out + "</body></html>";
}

std::string message_page(const StoredEmail& m) {
  std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(m.subject) + "</title>";
  out += kStyle;
  out += "</head><body><p><a href=\"/mailbox\">&larr; Mailbox</a></p><div class=\"msg\"><p class=\"meta\">To: " +
         html_escape(m.to) + "<br>Sent: " + html_escape(m.created_at) + "</p>";
  // The body was rendered by render() above, which escapes every value in it.
  out += m.html;
  return out + "</div></body></html>";
}

}  // namespace kv::gateway::mail
