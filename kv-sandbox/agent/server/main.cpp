// kv-agent: the trading assistant of the local broker.
#include "assistant.hpp"
#include "engine_client.hpp"
#include "kv/kv.hpp"
#include "routes.hpp"
#include "store.hpp"

int main() {
  using namespace kv;
  const log::Logger logger("agent");
  // Configuration and secrets must both load before any connection is opened, and either failure
  // logs and exits with status 1.
  auto config = Config::from_env();
  if (!config) {
    logger.error(config.error());
    return 1;
  }
  auto secrets = read_secrets(config->secrets_path());
  if (!secrets) {
    logger.error(secrets.error());
    return 1;
  }
  // The store shares a pool of 4 database connections, and the instruments are read once here, so
  // the assistant's catalogue stays fixed while the process runs.
  pg::Pool db(pg_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password, "kv-agent"), 4);
  agent::Store store(db);
  auto catalogue = store.load_instruments();
  if (!catalogue) {
    logger.error("cannot load instruments: " + catalogue.error());
    return 1;
  }
  logger.info("knows " + std::to_string(catalogue->size()) + " instruments");
  const agent::EngineClient engine("127.0.0.1", config->ports.engine);
  agent::Assistant assistant(store, engine, std::move(*catalogue));
  WorkerPool workers(4);

  http::Router router;
  agent::add_routes(router, assistant, store, workers, secrets->jwt_secret);

  // The health check uses its own connection, tagged kv-agent-health, rather than a connection
  // from the pool.
  pg::HealthCheck health(pg_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password, "kv-agent-health"));
  health.start();

  http::ServerOptions options;
  options.component = "agent";
  options.health = [&health] { return health.response(); };
  options.port = config->ports.agent;
  // One I/O thread accepts requests, and the handlers registered by add_routes run on the 4
  // workers.
  options.io_threads = 1;
  http::Server server(options, std::move(router));
  if (auto ok = server.listen(); !ok) {
    logger.error(ok.error());
    return 1;
  }
  logger.info("listening on 127.0.0.1:" + std::to_string(server.port()));
  // run blocks until the server stops, and only after that is health checking stopped and the
  // workers joined.
  server.run();
  health.stop();
  workers.join();
  logger.info("stopped");
  return 0;
}
