// Market data without authorisation: candles and quotes.
#include "support.hpp"

#include <algorithm>

namespace kv::engine::routes {

void add_market_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  http::Router& router = ctx.router;
  // Candles are built on the worker pool in ctx.workers, not inline. The symbol and tf parameters
  // are both read first, and a missing symbol is reported before a bad timeframe.
  router.get("/v1/market/candles", http::on_pool(ctx.workers, [&](const Request& req) {
    const std::string symbol(req.query_value("symbol").value_or(""));
    const auto tf = parse_timeframe(req.query_value("tf").value_or(""));
    if (symbol.empty()) return bad_request("symbol is required");
    if (!tf) return bad_request("tf must be one of 1m, 5m, 15m, 1h, 4h, 1d");
    // Accepts only plain ASCII digits, with no sign, spaces or decimal point, and at most 15 of
    // them. The largest accepted value, 999999999999999, is far inside int64_t, so v * 10 cannot
    // overflow.
    auto whole = [](std::string_view text) -> std::optional<int64_t> {
      if (text.empty() || text.size() > 15) return std::nullopt;
      int64_t v = 0;
      for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
      }
      return v;
    };
    // Without a limit parameter, 300 candles are asked for. Out-of-range values are pulled into
    // 1..1000 rather than refused: "0" becomes 1 and "5000" becomes 1000.
    int limit = 300;
    if (auto text = req.query_value("limit")) {
      auto v = whole(*text);
      if (!v) return bad_request("limit must be a whole number");
      limit = static_cast<int>(std::clamp<int64_t>(*v, 1, 1000));
    }
    std::optional<int64_t> before;
    // An empty before= is treated as absent, not as an error. Only a non-empty value that is not
    // whole digits is refused.
    if (auto text = req.query_value("before"); text && !text->empty()) {
      before = whole(*text);
      if (!before) return bad_request("before must be whole seconds");
    }
    PricePath* path = engine.path_by_symbol(symbol);
    if (!path) return error(404, Reject::UnknownInstrument, symbol_key(symbol));
    nlohmann::json list = nlohmann::json::array();
    // PricePath::candles gets the timeframe, the optional before bound, the limit and the current
    // time, and each bar is rendered with candle_json.
    for (const auto& b : path->candles(*tf, before, limit, now_ms())) list.push_back(candle_json(b));
    return Response::json(200, {{"candles", std::move(list)}});
  }));

  router.get("/v1/market/quotes", http::sync([&](const Request& req) {
    const std::string all(req.query_value("symbols").value_or(""));
    nlohmann::json list = nlohmann::json::array();
    std::size_t start = 0, count = 0;
    // Splits symbols on commas. The "<=" lets the piece after the last comma be read, and an empty
    // list takes one pass with an empty key and then stops. Empty pieces such as those from ",,"
    // are skipped and not counted. Only the first 100 non-empty keys are looked at, and a
    // duplicate is counted and listed again.
    while (start <= all.size() && count < 100) {
      std::size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      const std::string key = symbol_key(std::string_view(all).substr(start, comma - start));
      start = comma + 1;
      if (key.empty()) continue;
      ++count;
      PricePath* p = engine.path_by_symbol(key);
      // Unknown symbols and missing or invalid quotes are dropped silently, so the answer can hold
      // fewer quotes than were asked for, but it never holds an error.
      if (!p) continue;
      auto q = engine.quote(p->instrument().id);
      if (!q || !q->valid()) continue;
      list.push_back({{"symbol", p->instrument().symbol}, {"bid", q->bid}, {"ask", q->ask}, {"last", clean_price(q->mid())},
                      {"timestamp", iso_time(q->ts_ms)}});
    }
    return Response::json(200, {{"quotes", std::move(list)}});
  }));
}

}  // namespace kv::engine::routes
