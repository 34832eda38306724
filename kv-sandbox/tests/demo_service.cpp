// A minimal service on kv_common for the launcher's own tests. Installed as
// kv-gateway, kv-engine or kv-agent (a link), it takes the port of that name
// (KV_GATEWAY_PORT ...), reads the secrets like the real services, answers
// /health (with the database's state, like theirs), /whoami (the role of a
// bearer token) and /db (one statement through a connection pool: 200, or
// 503 while the database is away), and exits 0 on SIGTERM.
// KV_DEMO_FAIL=<name> makes the service of that name exit 3 at start.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kv/kv.hpp"

int main(int, char** argv) {
  std::string name = std::filesystem::path(argv[0]).filename().string();
  if (name.rfind("kv-", 0) == 0) name = name.substr(3);
  kv::log::Logger log("demo-" + name);
  if (const char* f = std::getenv("KV_DEMO_FAIL"); f && name == f) {
    log.error("failing at start as asked");
    return 3;
  }
  auto config = kv::Config::from_env();
  if (!config) {
    log.error(config.error());
    return 1;
  }
  auto secrets = kv::read_secrets(config->secrets_path());
  if (!secrets) {
    log.error(secrets.error());
    return 1;
  }
  std::string var = "KV_" + name + "_PORT";
  for (auto& c : var) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto port = kv::port_from_env(var.c_str(), 0);
  if (!port || *port == 0) {
    log.error("no port");
    return 1;
  }
  kv::http::Router router;
  router.get("/whoami", kv::http::sync([&](const kv::http::Request& req) {
               auto token = req.bearer_token();
               if (!token) return kv::http::Response::json(401, {{"error", "UNAUTHORIZED"}});
               auto claims = kv::jwt::verify(*token, secrets->jwt_secret);
               if (!claims) return kv::http::Response::json(401, {{"error", std::string(kv::jwt::to_string(claims.error()))}});
               return kv::http::Response::json(200, {{"role", claims->value("role", "")}});
             }));
  const auto conninfo =
      kv::pg_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password, "kv-demo-" + name);
  kv::pg::Pool db(conninfo, 2);
  kv::WorkerPool workers(2);
  router.get("/db", kv::http::on_pool(workers, [&](const kv::http::Request&) {
               auto r = db.exec("select 1");
               if (!r) return kv::http::Response::json(503, {{"error", "STORAGE_FAILURE"}, {"sqlstate", r.error().sqlstate}});
               return kv::http::Response::json(200, {{"database", "ok"}});
             }));
  kv::pg::HealthCheck health(conninfo, std::chrono::milliseconds(250));
  health.start();

  kv::http::ServerOptions options;
  options.component = "demo-" + name;
  options.port = *port;
  options.health = [&health] { return health.response(); };
  kv::http::Server server(options, std::move(router));
  if (auto ok = server.listen(); !ok) {
    log.error(ok.error());
    return 1;
  }
  server.run();
  health.stop();
  workers.join();
  return 0;
}
