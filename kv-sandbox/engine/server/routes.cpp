/*
 * Builds one routes::Context from the router, engine, workers, secret and optional copy engine and
 * passes it to each route group's registration function in turn.
 */
#include "routes.hpp"

#include "routes/support.hpp"

namespace kv::engine {

void add_routes(http::Router& router, Engine& engine, WorkerPool& workers, const std::string& secret,
                CopyEngine* copy) {
  const routes::Context ctx{router, engine, workers, secret, copy};
  routes::add_order_routes(ctx);
  routes::add_position_routes(ctx);
  routes::add_account_routes(ctx);
  routes::add_funds_routes(ctx);
  routes::add_payment_routes(ctx);
  routes::add_alert_routes(ctx);
  routes::add_chart_routes(ctx);
  routes::add_market_routes(ctx);
  routes::add_tournament_routes(ctx);
  routes::add_copy_routes(ctx);
  routes::add_social_routes(ctx);
}

}  // namespace kv::engine
