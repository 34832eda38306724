// kv-engine: the local broker's trading engine.
#include "bots.hpp"
#include "copy_engine.hpp"
#include "engine.hpp"
#include "kv/kv.hpp"
#include "routes.hpp"
#include "store.hpp"
#include "tournaments.hpp"
#include "stream.hpp"

int main() {
  using namespace kv;
  const log::Logger logger("engine");
  auto config = Config::from_env();
  if (!config) {
    logger.error(config.error());
    return 1;
  }
  auto settings = engine::EngineSettings::from_env();
  if (!settings) {
    logger.error(settings.error());
    return 1;
  }
  auto secrets = read_secrets(config->secrets_path());
  if (!secrets) {
    logger.error(secrets.error());
    return 1;
  }
  pg::Pool db(pg_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password, "kv-engine"), 8);
  engine::Store store(db);
  auto instruments = store.load_instruments();
  if (!instruments) {
    logger.error("cannot load instruments: " + instruments.error());
    return 1;
  }
  auto seed = store.market_seed();
  if (!seed) {
    logger.error("cannot read the market seed: " + seed.error());
    return 1;
  }
  logger.info("simulating " + std::to_string(instruments->size()) + " instruments");
  engine::Engine engine(store, std::move(*instruments), *seed, *settings);
  if (auto recovered = engine.recover(); !recovered) {
    logger.error("cannot recover state: " + recovered.error());
    return 1;
  }
  WorkerPool workers(4);
  engine::Stream stream(engine, secrets->jwt_secret, workers, *settings);
  engine.on_cycle = [&](const engine::MarketCycle& c) { stream.on_cycle(c); };
  engine.on_events = [&](const std::vector<engine::Event>& e) { stream.on_events(e); };
  engine.on_alerts = [&](const std::vector<engine::AlertHit>& hits) { stream.on_alerts(hits); };
  engine::CopyEngine copy(engine, db);
  if (auto loaded = copy.load(); !loaded) {
    logger.error("cannot load copy trading: " + loaded.error());
    return 1;
  }
  copy.to_user = [&](const std::string& user, const nlohmann::json& m) { stream.to_user(user, m); };
  copy.to_everyone = [&](const nlohmann::json& m) { stream.to_everyone(m); };
  engine.set_observer(&copy);

  http::Router router;
  engine::add_routes(router, engine, workers, secrets->jwt_secret, &copy);
  router.websocket("/ws", stream.factory());

  // /health says whether PostgreSQL answers: the engine keeps quoting while it
  // is away but refuses every change, and the launcher and the terminal
  // should see that.
  pg::HealthCheck health(pg_conninfo("127.0.0.1", config->ports.pg, "korvane", "kv_admin", secrets->pg_password, "kv-engine-health"));
  health.start();

  http::ServerOptions options;
  options.component = "engine";
  options.health = [&health] { return health.response(); };
  options.port = config->ports.engine;
  // The payment provider's page posts its forms from the engine's own origin.
  options.cors.allow_loopback_port(config->ports.engine);
  options.io_threads = 2;
  // Ticks waiting for a session's socket go out as one frame (one write instead of
  // one per instrument); each keeps its per-instrument coalescing until then.
  options.ws.envelope_prefix = engine::kTickPrefix;
  options.ws.envelope_suffix = engine::kTickSuffix;
  http::Server server(options, std::move(router));
  // A cycle's ticks are fanned out from an I/O thread: the hand-overs to a hundred
  // sessions then stay in that thread's own queue, instead of each waking an I/O thread
  // from outside while the market thread is still handing out the rest.
  engine.on_quotes = [&](const engine::MarketCycle& c) {
    auto ticks = std::make_shared<engine::MarketCycle>();
    ticks->now_ms = c.now_ms;
    ticks->quotes = c.quotes;
    ticks->closed_changes = c.closed_changes;
    server.post([&stream, ticks] { stream.on_quotes(*ticks); });
  };
  if (auto ok = server.listen(); !ok) {
    logger.error(ok.error());
    return 1;
  }
  engine.start();
  engine::Bots bots(engine, engine::BotSettings{settings->bots});
  if (settings->bots) {
    if (auto n = bots.load_accounts(db); n) logger.info("bots trade " + std::to_string(*n) + " accounts");
    else logger.warn("bot accounts not loaded: " + n.error());
    bots.start();
  }
  auto tournament_settings = engine::TournamentSettings::from_env();
  if (!tournament_settings) {
    logger.error(tournament_settings.error());
    return 1;
  }
  engine::Tournaments tournaments(engine, db, *tournament_settings, settings->bots ? &bots : nullptr);
  if (auto loaded = tournaments.load(); !loaded) logger.warn("tournament accounts not loaded: " + loaded.error());
  tournaments.start();
  server.on_shutdown([&] {
    tournaments.stop();
    bots.stop();
    engine.stop();
  });
  logger.info("listening on 127.0.0.1:" + std::to_string(server.port()));
  server.run();
  health.stop();
  bots.stop();
  engine.stop();
  workers.join();
  logger.info("stopped");
  return 0;
}
