/*
 * Serves the simulated payment provider's browser page and its payment form. The GET route first
 * credits whatever the service finds due, then renders up to 100 recent intents split into an open
 * table and a settled table. Each open row carries three small forms that post the intent id and a
 * kind to the /pay route. That route checks the post came from the page's own origin, works out
 * the amount, records it through the store's receive, settles the owner's checkouts and redirects
 * back with a message. Both routes run on the worker pool, without CORS, with a 4096-byte body
 * limit.
 */
#include "payments_page.hpp"

#include <cmath>
#include <cstdio>

#include "kv/http/query.hpp"
#include "wire.hpp"

namespace kv::engine {

namespace {

// Replaces the five HTML-special characters so ids, addresses and messages stay inside text and
// double- or single-quoted attribute values; every other byte is copied unchanged.
std::string esc(const std::string& s) {
  std::string out;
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

// Two decimals plus the unit, e.g. 12.5 becomes "12.50 USD"; snprintf is bounded by the 48-byte
// buffer.
std::string usd(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f USD", v);
  return buf;
}

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values, which is
// undefined.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every page answer is uncacheable and cannot be framed. Its policy allows only inline styles and
// forms posting to this origin, which is all the page's markup needs.
http::Response html(unsigned status, std::string body) {
  auto r = http::Response::text(status, std::move(body), "text/html; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
  r.headers.set("X-Frame-Options", "DENY");
  r.headers.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  return r;
}

// Post/redirect/get: the 303 makes the browser reload the page with GET, so a refresh does not
// resubmit a payment. The message travels percent-encoded in msg.
http::Response back(const std::string& message) {
  auto r = http::Response::empty(303);
  r.headers.set("Location", std::string(kProviderPagePath) + "?msg=" + http::percent_encode(message));
  return r;
}

// kind and label go in unescaped; callers pass only literals or the usd-formatted owed amount.
std::string action(const PaymentIntent& p, const char* kind, const char* label) {
  return "<form method=\"post\" action=\"" + std::string(kProviderPagePath) + "/pay\"><input type=\"hidden\" name=\"intent\" value=\"" +
         esc(p.id) + "\"><input type=\"hidden\" name=\"kind\" value=\"" + kind + "\"><button type=\"submit\" data-payment=\"" +
         esc(p.payment_id) + "\">" + label + "</button></form>";
}

std::string page(const std::vector<PaymentIntent>& list, const std::string& message, int64_t now) {
  std::string open_rows, settled_rows;
  for (const auto& p : list) {
    const auto status = payments::status_at(p.checkout, now);
    // What is still due, e.g. amount 100 and paid 50 gives "Pay 50.00 USD" on the full-payment
    // button.
    const std::string owed = usd(p.checkout.amount_usd - p.checkout.paid_usd);
    std::string row = "<tr data-payment=\"" + esc(p.payment_id) + "\"><td>" + esc(iso_time(p.created_at_ms).substr(0, 19)) +
                      "</td><td><code>" + esc(p.payment_id) + "</code></td><td>" + esc(p.crypto_amount) + " " +
                      esc(p.asset_code) + " on " + esc(p.blockchain_code) + "<br><small><code>" + esc(p.recipient_address) +
                      "</code></small></td><td>" + usd(p.checkout.amount_usd) + "</td><td>" + usd(p.checkout.paid_usd) +
                      "</td><td class=\"st " + payments::to_string(status) + "\">" + payments::to_string(status) + "</td><td>" +
                      esc(iso_time(p.checkout.expires_at_ms).substr(0, 19)) + "</td>";
    // Offered for payment only while not credited, not canceled, not already confirming, and at
    // most kLateGraceMs past the window's end; every other checkout lands in the recent table with
    // no buttons.
    const bool payable = !p.checkout.credited && !p.checkout.canceled && !p.checkout.confirms_at_ms &&
                         now <= p.checkout.expires_at_ms + payments::kLateGraceMs;
    if (payable) {
      row += "<td class=\"act\">" + action(p, "full", ("Pay " + owed).c_str()) + action(p, "part", "Pay part") +
             action(p, "late", "Pay late") + "</td></tr>";
      open_rows += row;
    } else {
      row += "<td></td></tr>";
      settled_rows += row;
    }
  }
  const std::string head =
      "<tr><th>Created (UTC)</th><th>Payment</th><th>To send</th><th>Amount</th><th>Received</th><th>Status</th>"
      "<th>Window ends (UTC)</th><th></th></tr>";
  std::string out =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Crypto payments (simulated)</title><style>"
      "body{font-family:system-ui,sans-serif;background:#0f1420;color:#e6e9ef;margin:2rem}"
      "table{border-collapse:collapse;width:100%;margin-bottom:2rem}td,th{padding:.45rem .6rem;border-bottom:1px solid #273149;"
      "text-align:left;vertical-align:top}code{font-size:.85em}.act form{display:inline}button{margin:.1rem;padding:.35rem .7rem;"
      "border:0;border-radius:5px;background:#2f6fed;color:#fff;cursor:pointer}.msg{padding:.6rem 1rem;background:#182031;"
      "border-radius:6px}.st.success{color:#7ddc9b}.st.pending{color:#f2c14e}.st.canceled,.st.expired{color:#ff8a8a}"
      "a{color:#8fb4ff}</style></head><body><h1>Crypto payments</h1>"
      "<p>The local broker's simulated payment provider. <b>Pay</b> sends the amount still owed; <b>Pay part</b> sends half "
      "of it (the checkout stays pending until the rest arrives); <b>Pay late</b> lets the payment window run out first, "
      "then pays in full (a late payment is still credited within a day of the window's end). A payment is confirmed a few "
      "seconds after the whole amount has arrived, then credited once.</p>";
  // The message comes from the query string, so it is escaped like any other text.
  if (!message.empty()) out += "<p class=\"msg\" role=\"status\">" + esc(message) + "</p>";
  out += "<p><a href=\"" + std::string(kProviderPagePath) + "\">Refresh</a></p><h2>Open checkouts</h2>";
  out += open_rows.empty() ? "<p>No checkout is waiting for a payment.</p>" : "<table>" + head + open_rows + "</table>";
  out += "<h2>Recent checkouts</h2>";
  out += settled_rows.empty() ? "<p>None yet.</p>" : "<table>" + head + settled_rows + "</table>";
  out += "</body></html>";
  return out;
}

}  // namespace

// The scheme is fixed as http and Host supplies host and port, so a page on another port does not
// match. An empty Host refuses the post.
bool same_origin_post(const http::Request& req) {
  const std::string host = lower(std::string(req.header("Host")));
  if (host.empty()) return false;
  const std::string self = "http://" + host;
  if (auto origin = req.headers.get("Origin")) return lower(std::string(*origin)) == self;
  // Browsers send Origin with every form post; without it, the Referer must be the page.
  const std::string referer = lower(std::string(req.header("Referer")));
  return referer == self || referer.rfind(self + "/", 0) == 0;
}

void add_payments_page(http::Router& router, WorkerPool& workers, std::shared_ptr<PaymentsService> service) {
  http::RouteOptions page_options;
  page_options.cors = false;
  page_options.body_limit = 4096;

  // Settling before listing lets payments that have finished confirming show as settled; if
  // settling or reading fails, a 503 page is returned instead.
  router.get(kProviderPagePath, http::on_pool(workers, [service](const http::Request& req) {
    // Confirmed payments are credited before they are shown as settled.
    if (auto settled = service->settle(""); !settled) return html(503, "<p>The payment records cannot be read right now.</p>");
    auto list = service->store().recent("", 100);
    if (!list) return html(503, "<p>The payment records cannot be read right now.</p>");
    // The shown message is capped at 300 characters before escaping.
    return html(200, page(*list, std::string(req.query_value("msg").value_or("")).substr(0, 300), now_ms()));
  }), page_options);

  router.post(std::string(kProviderPagePath) + "/pay", http::on_pool(workers, [service](const http::Request& req) {
    if (!same_origin_post(req)) return html(403, "<p>Payments are accepted only from this page.</p>");
    auto form = http::parse_query(req.body);
    if (!form) return back("The form could not be read.");
    std::string intent, kind;
    // If a field repeats, its last value wins; a missing intent stays empty and by_id decides what
    // that finds.
    for (const auto& [k, v] : *form) {
      if (k == "intent") intent = v;
      if (k == "kind") kind = v;
    }
    // The kind is checked before any database access.
    if (kind != "full" && kind != "part" && kind != "late") return back("Unknown payment action.");
    auto found = service->store().by_id(intent);
    if (!found) return back("The payment records cannot be read right now.");
    if (!*found) return back("This checkout does not exist.");
    const auto& c = (*found)->checkout;
    const double owed = c.amount_usd - c.paid_usd;
    // Half of what is owed, in cents; a single cent is paid whole.
    const double part = std::max(0.01, std::floor(owed * 50.0) / 100.0);
    const double amount = kind == "part" ? std::min(part, owed) : owed;
    // Late payments are flagged to the store, and the service's confirm delay is passed on. Each
    // payment gets a fresh random hex transaction id.
    auto verdict = service->store().receive(intent, amount, kind == "late", service->confirm_delay_ms(),
                                            "0x" + random::hex(32));
    if (!verdict) return back("The payment could not be recorded.");
    // Any refusal the store returns is shown as its description instead of the success line.
    if (*verdict != payments::PayRefusal::None) return back(payments::describe(*verdict));
    // Only the paying user's checkouts are settled here. The payment is already stored, so a
    // failure is still reported as received.
    if (auto settled = service->settle((*found)->user_id); !settled) return back("Payment received; crediting is delayed.");
    // snprintf truncates to the 160-byte buffer if the asset code or payment id is long.
    char buf[160];
    std::snprintf(buf, sizeof buf, "Sent %.2f USD in %s to %s.", amount, (*found)->asset_code.c_str(),
                  (*found)->payment_id.c_str());
    return back(buf);
  }), page_options);
}

}  // namespace kv::engine
