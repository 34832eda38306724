// kv-gateway: the local broker's Supabase-compatible service.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "auth/auth_service.hpp"
#include "console/auto_answer.hpp"
#include "console/console.hpp"
#include "console/review_page.hpp"
#include "console/support_page.hpp"
#include "kv/kv.hpp"
#include "mail/mailbox_service.hpp"
#include "realtime/realtime_hub.hpp"
#include "rest/rest_service.hpp"
#include "storage/storage_service.hpp"
#include "util/errors.hpp"

namespace gw = kv::gateway;

namespace {

const kv::log::Logger logger("gateway");

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The host name of an absolute URL ("" when it is not one).
std::string host_of(const std::string& url) {
  const std::string origin = gw::auth::url_origin(url);
  const auto sep = origin.find("://");
  return sep == std::string::npos ? "" : kv::http::host_name_of(origin.substr(sep + 3));
}

// The rest of the path after `prefix`, percent-decoded ("" when it cannot be:
// the server refuses such paths before any handler runs).
std::string tail(const kv::http::Request& req, const std::string& prefix) {
  if (req.path.size() <= prefix.size()) return "";
  return kv::http::percent_decode(std::string_view(req.path).substr(prefix.size()), false).value_or("");
}

}  // namespace

int main() {
  auto config = kv::Config::from_env();
  if (!config) {
    logger.error(config.error());
    return 1;
  }
  auto secrets = kv::read_secrets(config->secrets_path());
  if (!secrets) {
    logger.error(secrets.error());
    return 1;
  }
  const std::string public_url =
      strip_slash(env_or("KV_GATEWAY_PUBLIC_URL", "http://127.0.0.1:" + std::to_string(config->ports.gateway)));
  const std::string site_url = strip_slash(env_or("KV_SITE_URL", public_url + "/site"));

  kv::pg::Pool api(gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "authenticator", secrets->pg_password), 8);
  kv::pg::Pool admin(gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password), 4);
  kv::WorkerPool workers(8);

  gw::rest::SchemaCache schema(api);
  if (schema.get()->relations.empty()) logger.warn("no tables found in schema public yet; will reload on demand");

  // Six of the eight API connections may be held by requests that can run
  // long; two always remain for plain reads and writes.
  gw::rest::RestService rest(api, schema, 6);
  // The pages that may call the gateway and receive its links: the shell,
  // the site, the loopback origins of the sandbox's own ports, and what
  // KV_ALLOWED_ORIGINS adds (kv_common's default list).
  kv::http::CorsPolicy cors;
  cors.allow(gw::auth::url_origin(site_url));
  cors.allow(gw::auth::url_origin(public_url));
  for (auto port : {config->ports.gateway, config->ports.engine, config->ports.agent}) cors.allow_loopback_port(port);
  cors.expose_headers.push_back("X-Supabase-Api-Version");
  cors.expose_headers.push_back("Content-Profile");

  gw::auth::AuthConfig auth_config{secrets->jwt_secret, public_url, site_url, cors.allowed_origins};
  // How long a just-replaced refresh token still works (tabs refreshing at
  // once); a later reuse ends the session as stolen.
  auth_config.refresh_reuse_seconds = std::atoi(env_or("KV_AUTH_REFRESH_REUSE_SECONDS", "10").c_str());
  // Brute-force bounds per 5 minutes (see the README); at least 1.
  auth_config.failures_per_address = std::max(1, std::atoi(env_or("KV_AUTH_FAILURES_PER_ADDRESS", "10").c_str()));
  auth_config.requests_per_client = std::max(1, std::atoi(env_or("KV_AUTH_REQUESTS_PER_CLIENT", "300").c_str()));
  gw::auth::AuthService auth(admin, auth_config);
  gw::storage::StorageService storage(api, admin, {config->sandbox_dir / "storage", secrets->jwt_secret});
  gw::mail::MailboxService mailbox(admin);
  // Realtime re-reads changes on its own connections, so a burst of changes
  // never takes connections from REST requests.
  kv::pg::Pool realtime_db(gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "authenticator", secrets->pg_password), 2);
  auto realtime = std::make_shared<gw::realtime::RealtimeHub>(realtime_db, schema, secrets->jwt_secret, workers);
  const std::string anon_key = kv::jwt::sign(
      {{"role", "anon"}, {"iss", "supabase"}, {"iat", kv::jwt::now_seconds()}, {"exp", kv::jwt::now_seconds() + 315360000}},
      secrets->jwt_secret);

  kv::http::Router router;
  auto add_all = [&](const std::string& pattern, std::vector<std::string> methods, auto fn, kv::http::RouteOptions o = {}) {
    for (const auto& m : methods) router.add(m, pattern, kv::http::on_pool(workers, fn), o);
  };
  // Plain reads go out from the I/O thread and come back to it (start_read);
  // everything else runs on a worker.
  for (const auto& method : {"GET", "POST", "PATCH", "DELETE"}) {
    router.add(method, "/rest/v1/{path*}", [&](kv::http::Request plain, kv::http::Responder respond) {
      auto req = std::make_shared<const kv::http::Request>(std::move(plain));
      auto who = gw::auth::identify(*req, secrets->jwt_secret, true);
      if (!who) return respond(kv::http::Response::json(who.error().status, who.error().to_json()));
      std::string path = tail(*req, "/rest/v1/");
      if (rest.start_read(req, path, *who, respond)) return;
      workers.post([&rest, req, path = std::move(path), who = std::move(*who), respond] {
        try {
          respond(rest.handle(*req, path, who));
        } catch (const std::exception& e) {
          logger.error(std::string("rest handler failed: ") + e.what());
          respond(kv::http::Response::json(500, {{"error", "INTERNAL"}, {"message", "internal error"}}));
        }
      });
    });
  }
  add_all("/auth/v1/{path*}", {"GET", "POST", "PUT"},
          [&](const kv::http::Request& req) { return auth.handle(req, tail(req, "/auth/v1/")); });
  kv::http::RouteOptions uploads;
  uploads.body_limit = 60u << 20;
  // Up to 60 MB each: a few at a time, and none whose header already fails.
  uploads.in_flight = std::make_shared<kv::http::InFlightLimit>(8);
  uploads.before_body = [&](const kv::http::Request& req) -> std::optional<kv::http::Response> {
    auto refusal = storage.check_upload_header(req, tail(req, "/storage/v1/"));
    if (!refusal) return std::nullopt;
    return refusal;
  };
  auto storage_handler = [&](const kv::http::Request& req) {
    return storage.handle(req, tail(req, "/storage/v1/"));
  };
  add_all("/storage/v1/{path*}", {"POST", "PUT"}, storage_handler, uploads);
  add_all("/storage/v1/{path*}", {"GET", "DELETE"}, storage_handler);
  // The mailbox holds sign-in links and the site stand-in finishes them: no
  // other page may read either.
  kv::http::RouteOptions private_page;
  private_page.cors = false;
  add_all("/mailbox", {"GET"}, [&](const kv::http::Request& req) { return mailbox.handle(req, ""); },
          private_page);
  add_all("/mailbox/{rest*}", {"GET"},
          [&](const kv::http::Request& req) { return mailbox.handle(req, tail(req, "/mailbox")); },
          private_page);
  router.get("/site", kv::http::sync([&](const kv::http::Request&) { return gw::mail::site_page(public_url, anon_key); }),
             private_page);
  router.get("/site/{rest*}",
             kv::http::sync([&](const kv::http::Request&) { return gw::mail::site_page(public_url, anon_key); }),
             private_page);
  // The staff console: same-origin pages only, never framed or read by others.
  gw::console::Console staff_console(anon_key);
  staff_console.add(gw::console::support_page());
  staff_console.add(gw::console::review_page());
  add_all("/console", {"GET"}, [&](const kv::http::Request& req) { return staff_console.handle(req, ""); },
          private_page);
  add_all("/console/{rest*}", {"GET"},
          [&](const kv::http::Request& req) { return staff_console.handle(req, tail(req, "/console")); },
          private_page);
  // The support chat's automatic first answer after KV_SUPPORT_AUTO_ANSWER_SECONDS (default 60).
  const auto auto_wait = std::chrono::seconds(std::max(1, std::atoi(env_or("KV_SUPPORT_AUTO_ANSWER_SECONDS", "60").c_str())));
  gw::console::AutoAnswer auto_answer(
      admin, auto_wait,
      std::clamp<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(auto_wait) / 4,
                                            std::chrono::milliseconds(250), std::chrono::milliseconds(5000)));
  auto_answer.start();
  router.websocket("/realtime/v1/websocket", [realtime](const kv::http::Request& req) { return realtime->accept(req); });

  kv::pg::Listener listener(
      gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password), {"kv_realtime"},
      [realtime](const kv::pg::Notification& n) { realtime->on_change(n.payload); });
  listener.start();

  // /health says whether PostgreSQL answers, from a connection of its own.
  kv::pg::HealthCheck health(gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "authenticator", secrets->pg_password));
  health.start();

  kv::http::ServerOptions options;
  options.component = "gateway";
  options.health = [&health] { return health.response(); };
  // One I/O thread: everything blocking runs on the workers and plain reads
  // wait for PostgreSQL without a thread, so a second I/O thread would only
  // add the hand-over of the event loop between the two at every event.
  options.io_threads = 1;
  options.port = config->ports.gateway;
  options.cors = cors;
  // A query string the server cannot decode (a broken escape, %00) is a
  // grammar error to supabase-js like any other.
  options.error_body = [](unsigned status, std::string_view code, std::string_view message) {
    if (status == 400 && code == "BAD_REQUEST")
      return kv::http::Response::json(400, gw::error_of(gw::Err::QueryGrammar, std::nullopt, std::string(message)).to_json());
    return kv::http::default_error_body(status, code, message);
  };
  // The public URL may name this machine otherwise than a loopback name.
  if (auto host = host_of(public_url); !host.empty()) options.allowed_hosts.push_back(host);
  kv::http::Server server(options, std::move(router));
  // Declared after the server: its connections close while the I/O context
  // they wait on still exists.
  gw::db::AsyncPipelines reads(
      server.io_context(), gw::gateway_conninfo("127.0.0.1", config->ports.pg, "korvane", "authenticator", secrets->pg_password), 4);
  rest.read_without_blocking(reads, workers);
  if (auto ok = server.listen(); !ok) {
    logger.error(ok.error());
    return 1;
  }
  logger.info("listening on 127.0.0.1:" + std::to_string(server.port()) + ", site " + site_url);
  server.run();
  auto_answer.stop();
  listener.stop();
  health.stop();
  workers.join();
  logger.info("stopped");
  return 0;
}
