/*
 * Answers the /mailbox routes from the kv_gateway.mailbox table over the admin pool. handle()
 * chooses by path: the list as HTML, the list as JSON with the links extracted from each text
 * body, or one message by numeric id. All three branches use one SELECT whose seven columns are
 * read back by position. site_page() builds a standalone page whose script reads the fragment a
 * link lands with and, for a recovery, saves a new password through the auth API.
 */
#include "mail/mailbox_service.hpp"

#include <regex>

#include "mail/mail.hpp"


namespace kv::gateway::mail {

Response MailboxService::handle(const Request& req, const std::string& path) {
  std::string to;
  // If `to` is repeated, the last value wins. If it is absent, it stays empty, which means no
  // filter.
  for (const auto& [k, v] : req.query)
    if (k == "to") to = v;
  auto lease = db_.acquire();
  if (!lease) return html_response(503, "<p>Database unavailable</p>");
  pg::Connection& c = **lease;
  // Column positions are fixed: 0 id, 1 address, 2 kind, 3 subject, 4 HTML body, 5 text body, 6
  // UTC creation time. Every cell() call below depends on this order.
  const std::string columns =
      "SELECT id::text, to_address, kind, subject, body_html, body_text, "
      "to_char(created_at AT TIME ZONE 'utc', 'YYYY-MM-DD HH24:MI:SS') FROM kv_gateway.mailbox ";
  if (path.empty() || path == "/" || path == "/api/messages") {
    auto rows = c.exec_params(columns + "WHERE ($1 = '' OR lower(to_address) = lower($1)) ORDER BY id DESC LIMIT 200", {to});
    if (!rows) return html_response(500, "<p>Could not read the mailbox</p>");
    if (path == "/api/messages") {
      nlohmann::json out = nlohmann::json::array();
      static const std::regex link_re(R"(https?://[^\s"<>]+)");
      for (int i = 0; i < rows->rows(); ++i) {
        nlohmann::json links = nlohmann::json::array();
        std::string text = cell(*rows, i, 5);
        // Links come from the plain-text body, where render() wrote the link unescaped.
        for (std::sregex_iterator it(text.begin(), text.end(), link_re), end; it != end; ++it) links.push_back(it->str());
        out.push_back({{"id", std::stoll(cell(*rows, i, 0))}, {"to", cell(*rows, i, 1)}, {"kind", cell(*rows, i, 2)},
                       {"subject", cell(*rows, i, 3)}, {"text", text}, {"links", links}, {"created_at", cell(*rows, i, 6)}});
      }
      return Response::json(200, out);
    }
    std::vector<StoredEmail> mails;
    for (int i = 0; i < rows->rows(); ++i)
      mails.push_back({std::stoll(cell(*rows, i, 0)), cell(*rows, i, 1), cell(*rows, i, 2), cell(*rows, i, 3), cell(*rows, i, 4),
                       cell(*rows, i, 6)});
    return html_response(200, mailbox_page(mails, to));
  }
  std::string id = path.substr(1);
  // A limit of 18 digits keeps every accepted id below the bigint maximum, so neither the ::bigint
  // cast nor stoll can overflow. Paths such as "/", "/abc" or "/-1" get a 404 here.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
    return html_response(404, "<p>No such message</p>");
  auto rows = c.exec_params(columns + "WHERE id = $1::bigint", {id});
  // An id with no row gets the same 404 as a malformed id.
  if (!rows || rows->empty()) return html_response(404, "<p>No such message</p>");
  return html_response(200, message_page({std::stoll(cell(*rows, 0, 0)), cell(*rows, 0, 1), cell(*rows, 0, 2),
                                               cell(*rows, 0, 3), cell(*rows, 0, 4), cell(*rows, 0, 6)}));
}

Response site_page(const std::string& public_url, const std::string& anon_key) {
  std::string page = R"HTML(<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Korvane</title><style>body{font-family:system-ui,sans-serif;background:#0f1420;color:#e6e9ef;display:flex;justify-content:center;padding-top:10vh}
.card{background:#182031;border-radius:10px;padding:2rem;width:24rem}input{width:100%;box-sizing:border-box;padding:.55rem;margin:.4rem 0 1rem;border-radius:6px;border:1px solid #34405a;background:#0f1420;color:#e6e9ef}
button{width:100%;padding:.6rem;border:0;border-radius:6px;background:#2f6fed;color:#fff;cursor:pointer}.err{color:#ff8a8a}.ok{color:#7ddc9b}</style></head>
<body><div class="card"><h2 id="title">Korvane</h2><p id="msg">Return to the Korvane terminal to continue.</p>
<form id="pw" hidden><label for="p1">New password</label><input id="p1" type="password" autocomplete="new-password" minlength="6" required>
<button type="submit">Save password</button></form></div>
<script>
const backend = )HTML";
  // JSON encoding turns both values into valid JavaScript string literals, with their quotes and
  // backslashes escaped.
  page += nlohmann::json(public_url).dump() + ", apikey = " + nlohmann::json(anon_key).dump() + ";\n";
  // The tokens arrive in the URL fragment. replaceState removes the fragment from the address bar
  // right after it is read, so the tokens do not stay in history.
  page += R"HTML(const params = new URLSearchParams(location.hash.slice(1));
history.replaceState(null, '', location.pathname);
const msg = document.getElementById('msg'), title = document.getElementById('title');
function show(text, cls) { msg.textContent = text; msg.className = cls || ''; }
if (params.get('error')) { title.textContent = 'Link not valid'; show(params.get('error_description') || params.get('error'), 'err'); }
else if (params.get('access_token') && params.get('type') === 'recovery') {
  title.textContent = 'Choose a new password'; show('');
  const form = document.getElementById('pw'); form.hidden = false;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const res = await fetch(backend + '/auth/v1/user', { method: 'PUT', headers: { 'Content-Type': 'application/json',
      apikey, Authorization: 'Bearer ' + params.get('access_token') }, body: JSON.stringify({ password: document.getElementById('p1').value }) });
    const body = await res.json().catch(() => ({}));
    if (res.ok) { form.hidden = true; title.textContent = 'Password changed'; show('Sign in to the Korvane terminal with your new password.', 'ok'); }
    else show(body.msg || body.message || 'The password could not be changed.', 'err');
  });
} else if (params.get('access_token')) {
  title.textContent = params.get('type') === 'signup' ? 'E-mail confirmed' : 'Signed in';
  show('Return to the Korvane terminal and sign in to continue.', 'ok');
}
</script></body></html>)HTML";
  return html_response(200, page);
}

}  // namespace kv::gateway::mail
