/*
 * Serves the staff console. Each GET of /console/{id} builds one HTML document from the shared
 * style, the page's markup, style and script, and the kShell client, with all inline code carrying
 * a nonce that the Content-Security-Policy header names. In the browser the shell keeps the
 * session in sessionStorage and refreshes it through the refresh-token grant when it expires
 * within a minute. It sends apikey and bearer on every call and shows the sign-in form again on a
 * 401. Sign-in uses the password grant and logs a non-staff session straight out. Page scripts run
 * through kvConsole.ready only after a staff user is shown the page.
 */
#include "console/console.hpp"

#include <nlohmann/json.hpp>

#include "kv/random.hpp"
#include "mail/mail.hpp"

namespace kv::gateway::console {

namespace {

// Scripts and styles run only with this page's nonce; nothing may frame the
// console, and it talks to nobody but its own origin.
std::string content_policy(const std::string& nonce) {
  // default-src 'none' refuses every source not listed. Styles and scripts need the nonce, so
  // style attributes and inline handlers never apply, and page CSS must go in ConsolePage::style.
  // form-action 'none' works because the sign-in form is sent by script after preventDefault.
  // img-src also takes blob: URLs made in the page.
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; img-src 'self' blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// The last rule makes the hidden attribute win over display rules such as #signin's display:flex;
// without it the hidden sign-in form and page would still show. main's min-height:0 lets the page
// area shrink within the 100vh column instead of overflowing it.
const char* kStyle = R"CSS(
:root{color-scheme:dark;--bg:#0f1420;--panel:#182031;--line:#2a3550;--text:#e6e9ef;--muted:#8f9bb3;--accent:#2f6fed;--note:#3a3216;--mine:#1f3b73;--ok:#7ddc9b;--err:#ff8a8a}
*{box-sizing:border-box}body{margin:0;font:14px/1.45 system-ui,sans-serif;background:var(--bg);color:var(--text);height:100vh;display:flex;flex-direction:column}
header{display:flex;align-items:center;gap:1.2rem;padding:.6rem 1rem;background:var(--panel);border-bottom:1px solid var(--line)}
header nav{display:flex;gap:.8rem;flex:1}header a{color:var(--muted);text-decoration:none}header a[aria-current=page]{color:var(--text);font-weight:600}
button{font:inherit;padding:.45rem .9rem;border:0;border-radius:6px;background:var(--accent);color:#fff;cursor:pointer}button:disabled{opacity:.5;cursor:default}
button.secondary{background:transparent;border:1px solid var(--line);color:var(--text)}
input,textarea,select{font:inherit;width:100%;padding:.5rem;border-radius:6px;border:1px solid var(--line);background:var(--bg);color:var(--text)}
#signin{display:flex;justify-content:center;padding-top:12vh}#signin form{background:var(--panel);padding:2rem;border-radius:10px;width:24rem;display:grid;gap:.6rem}
.err{color:var(--err)}.muted{color:var(--muted)}main{flex:1;min-height:0}[hidden]{display:none!important}
)CSS";

// The shared client: session in sessionStorage (gone with the tab), token
// refresh, JSON requests to the gateway's APIs and realtime changes.
const char* kShell = R"JS(
(() => {
  const KEY = 'kv-console-session';
  const $ = (id) => document.getElementById(id);
  let session = null;
  try { session = JSON.parse(sessionStorage.getItem(KEY) || 'null'); } catch { session = null; }
  const readyFns = [];
  let started = false;
  const isStaff = (user) => !!(user && user.app_metadata && user.app_metadata.role === STAFF_ROLE);
  function save(s) {
    session = s;
    if (s) sessionStorage.setItem(KEY, JSON.stringify(s)); else sessionStorage.removeItem(KEY);
  }
  async function auth(path, body, token) {
    const headers = { 'Content-Type': 'application/json', apikey: APIKEY };
    if (token) headers.Authorization = 'Bearer ' + token;
    const res = await fetch('/auth/v1/' + path, { method: 'POST', headers, body: JSON.stringify(body) });
    return { ok: res.ok, data: await res.json().catch(() => ({})) };
  }
  async function freshToken() {
    if (session && session.expires_at && session.expires_at * 1000 < Date.now() + 60000) {
      const r = await auth('token?grant_type=refresh_token', { refresh_token: session.refresh_token });
      save(r.ok ? r.data : null);
    }
    if (!session) { showSignIn(); throw new Error('signed out'); }
    return session.access_token;
  }
  async function api(path, opts = {}) {
    const token = await freshToken();
    const headers = Object.assign({ apikey: APIKEY, Authorization: 'Bearer ' + token }, opts.headers || {});
    if (opts.body !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(path, { method: opts.method || 'GET', headers,
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body) });
    if (res.status === 401) { save(null); showSignIn(); throw new Error('signed out'); }
    const text = await res.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch { data = text; }
    if (!res.ok) throw new Error((data && (data.message || data.msg || data.error)) || ('HTTP ' + res.status));
    return data;
  }
  // Phoenix channel (protocol 1.0.0) with postgres_changes; reconnects until stopped.
  function realtime(topic, changes, onChange) {
    let ws = null, timer = null, stopped = false, ref = 0;
    const send = (f) => ws && ws.readyState === 1 && ws.send(JSON.stringify(f));
    async function connect() {
      let token;
      try { token = await freshToken(); } catch { return; }
      const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
      ws = new WebSocket(proto + '//' + location.host + '/realtime/v1/websocket?vsn=1.0.0&apikey=' + encodeURIComponent(APIKEY));
      ws.onopen = () => {
        const join = String(++ref);
        send({ topic: 'realtime:' + topic, event: 'phx_join', ref: join, join_ref: join,
               payload: { config: { postgres_changes: changes }, access_token: token } });
        timer = setInterval(() => send({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: String(++ref) }), 25000);
      };
      ws.onmessage = (e) => {
        let f; try { f = JSON.parse(e.data); } catch { return; }
        if (f.event === 'postgres_changes' && f.payload && f.payload.data) onChange(f.payload.data);
      };
      ws.onclose = () => { clearInterval(timer); if (!stopped) setTimeout(connect, 2000); };
    }
    connect();
    return () => { stopped = true; if (ws) ws.close(); };
  }
  function showSignIn() {
    $('page').hidden = true; $('signout').hidden = true; $('who').textContent = '';
    $('signin').hidden = false; $('email').focus();
  }
  function showPage() {
    $('signin').hidden = true; $('page').hidden = false; $('signout').hidden = false;
    $('who').textContent = session.user.email || '';
    if (started) return;
    started = true;
    for (const fn of readyFns) Promise.resolve().then(fn).catch((e) => console.error('[console]', e));
  }
  $('signin-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const button = $('signin-go'), error = $('signin-error');
    button.disabled = true; error.textContent = '';
    try {
      const r = await auth('token?grant_type=password', { email: $('email').value.trim(), password: $('password').value });
      if (!r.ok) { error.textContent = r.data.msg || r.data.error_description || 'Sign-in failed.'; return; }
      if (!isStaff(r.data.user)) {
        await auth('logout', {}, r.data.access_token);
        error.textContent = 'This account is not a support staff account.';
        return;
      }
      $('password').value = '';
      save(r.data); showPage();
    } catch { error.textContent = 'The gateway did not answer.'; }
    finally { button.disabled = false; }
  });
  $('signout').addEventListener('click', async () => {
    const token = session && session.access_token;
    save(null);
    if (token) await auth('logout', {}, token).catch(() => {});
    location.reload();
  });
  window.kvConsole = {
    api,
    rpc: (name, args) => api('/rest/v1/rpc/' + name, { method: 'POST', body: args || {} }),
    realtime,
    user: () => (session ? session.user : null),
    ready: (fn) => { readyFns.push(fn); if (started) Promise.resolve().then(fn); },
  };
  addEventListener('DOMContentLoaded', () => (session && isStaff(session.user) ? showPage() : showSignIn()));
})();
)JS";

}  // namespace

Response Console::handle(const Request& req, const std::string& path) const {
  // HEAD goes through with GET and builds the same response; any other method gets 405.
  if (req.method != "GET" && req.method != "HEAD") return html_response(405, "<p>Method not allowed</p>");
  std::string id = path;
  while (!id.empty() && id.front() == '/') id.erase(0, 1);
  if (id.empty() && !pages_.empty()) return redirect_response("/console/" + pages_.front().id);
  const ConsolePage* page = nullptr;
  // Every page is checked, so when two share an id the one added last wins.
  for (const auto& p : pages_)
    if (p.id == id) page = &p;
  if (!page) return html_response(404, "<p>No such console page</p>");

  // A new nonce for each response; Cache-Control no-store keeps a stored copy from replaying it.
  const std::string nonce = kv::random::hex(16);
  std::string nav;
  // Ids and titles are escaped; aria-current marks the current page, which the style shows bold.
  for (const auto& p : pages_)
    nav += "<a href=\"/console/" + mail::html_escape(p.id) + "\"" + (&p == page ? " aria-current=\"page\"" : "") + ">" +
           mail::html_escape(p.title) + "</a>";
  // Page markup, style and script go in unescaped, as the page's own HTML, CSS and JS. The key and
  // role become JS string literals through JSON encoding, which quotes and escapes them. Sign-in
  // and page both start hidden until the shell chooses one on DOMContentLoaded. The "\n" before
  // "});" ends any trailing // comment in the page script, which would otherwise swallow the close
  // of the ready callback.
  std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                     "<meta name=\"referrer\" content=\"no-referrer\"><title>" +
                     mail::html_escape(page->title) + " · Korvane console</title><style nonce=\"" + nonce + "\">" + kStyle + page->style +
                     "</style></head><body><header><strong>Korvane console</strong><nav>" + nav +
                     "</nav><span id=\"who\" class=\"muted\"></span>"
                     "<button id=\"signout\" class=\"secondary\" type=\"button\" hidden>Sign out</button></header>"
                     "<section id=\"signin\" hidden><form id=\"signin-form\" autocomplete=\"on\">"
                     "<h2>Staff sign-in</h2><label for=\"email\">E-mail</label>"
                     "<input id=\"email\" type=\"email\" autocomplete=\"username\" required>"
                     "<label for=\"password\">Password</label>"
                     "<input id=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                     "<button id=\"signin-go\" type=\"submit\">Sign in</button>"
                     "<p id=\"signin-error\" class=\"err\" role=\"alert\"></p></form></section>"
                     "<main id=\"page\" hidden>" +
                     page->markup + "</main><script nonce=\"" + nonce + "\">const APIKEY = " +
                     nlohmann::json(anon_key_).dump() + ", STAFF_ROLE = " + nlohmann::json(kStaffRole).dump() + ";" +
                     kShell + "</script><script nonce=\"" + nonce + "\">kvConsole.ready(async () => {" + page->script +
                     "\n});</script></body></html>";
  Response res = html_response(200, std::move(html));
  // The header names the same nonce as the inline tags, so only blocks carrying it run.
  res.headers.add("Content-Security-Policy", content_policy(nonce));
  // X-Frame-Options repeats frame-ancestors 'none' for browsers that know only the older header;
  // the Referrer-Policy header repeats the meta tag.
  res.headers.add("X-Frame-Options", "DENY");
  res.headers.add("X-Content-Type-Options", "nosniff");
  res.headers.add("Referrer-Policy", "no-referrer");
  res.headers.add("Cache-Control", "no-store");
  return res;
}

}  // namespace kv::gateway::console
