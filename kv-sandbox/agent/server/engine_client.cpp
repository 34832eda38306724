/*
 * Talks to the engine over plain TCP to a literal IP address, opening a new connection for every
 * call. The HTTP calls share one private helper, get, which sends a GET with an optional bearer
 * token and returns the status and body. candles, quotes and summary each demand status 200, parse
 * the body without exceptions and turn missing or non-numeric fields into zeros through number.
 * market_closed instead upgrades the connection to a websocket, sends a hello carrying the
 * caller's token and sub-account, and reads messages until a market status, an error message or
 * the deadline.
 */
#include "engine_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "kv/http/query.hpp"

namespace kv::agent {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// Blocking reads and writes give up after the timeout instead of hanging a worker.
void set_deadline(tcp::socket& socket, std::chrono::milliseconds timeout) {
  // The millisecond count is split into whole seconds and leftover microseconds: 2500 ms gives
  // tv_sec 2 and tv_usec 500000, and the default 10000 ms gives 10 and 0.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only a literal address works, because make_address fails on a host name and that returns the
// first error text; the deadline is put on the socket only once the connection exists.
Expected<tcp::socket, std::string> connect(net::io_context& io, const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds timeout) {
  beast::error_code ec;
  tcp::socket socket(io);
  const auto address = net::ip::make_address(host, ec);
  if (ec) return unexpected("engine address " + host + " is not an IP address");
  socket.connect(tcp::endpoint(address, port), ec);
  if (ec) return unexpected("the engine does not answer on port " + std::to_string(port) + ": " + ec.message());
  set_deadline(socket, timeout);
  return socket;
}

// A missing key or a non-numeric value yields 0.0, so a quote sent as {"bid": "1.1"} reads as bid
// 0.
double number(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

EngineClient::EngineClient(std::string host, std::uint16_t port, std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

// Each call builds its own io_context and connection, so calls share no socket state with one
// another.
Expected<EngineClient::HttpAnswer, std::string> EngineClient::get(const std::string& target, std::string_view token) const {
  net::io_context io;
  auto socket = connect(io, host_, port_, timeout_);
  if (!socket) return unexpected(socket.error());
  // The request is HTTP/1.1 (version 11), and the Authorization header is added only for a
  // non-empty token, so the candle and quote requests go out without one.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host_ + ":" + std::to_string(port_));
  req.set(http::field::user_agent, "kv-agent");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + std::string(token));
  beast::error_code ec;
  http::write(*socket, req, ec);
  if (ec) return unexpected("engine request failed: " + ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Bodies above 8 MiB make the read fail, which is reported as an unreadable answer.
  parser.body_limit(8 * 1024 * 1024);
  http::read(*socket, buffer, parser, ec);
  if (ec) return unexpected("engine answer unreadable: " + ec.message());
  socket->shutdown(tcp::socket::shutdown_both, ec);
  // Any status comes back as a value; each caller decides which statuses count as success.
  auto res = parser.release();
  return HttpAnswer{res.result_int(), std::move(res.body())};
}

Expected<std::vector<Candle>, std::string> EngineClient::candles(const std::string& symbol, std::string_view timeframe,
                                                                 int limit) const {
  // The symbol is percent-encoded, while the timeframe and limit go into the query as given.
  auto answer = get("/v1/market/candles?symbol=" + kv::http::percent_encode(symbol) + "&tf=" + std::string(timeframe) +
                    "&limit=" + std::to_string(limit));
  if (!answer) return unexpected(answer.error());
  if (answer->status != 200) return unexpected("engine candles answered " + std::to_string(answer->status));
  // Parsing with exceptions off yields a discarded value on bad JSON, which fails is_object and
  // becomes the "not a list" error.
  const json body = json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("candles") || !body["candles"].is_array())
    return unexpected(std::string("engine candles are not a list"));
  std::vector<Candle> out;
  for (const auto& c : body["candles"]) {
    // Entries without a numeric ts are dropped silently, the other fields fall back to 0 through
    // number, and the order is kept as the engine sent it.
    if (!c.is_object() || !c.contains("ts") || !c["ts"].is_number()) continue;
    out.push_back(Candle{c["ts"].get<std::int64_t>(), number(c, "open"), number(c, "high"), number(c, "low"),
                         number(c, "close"), number(c, "volume")});
  }
  return out;
}

Expected<std::map<std::string, Quote>, std::string> EngineClient::quotes(const std::vector<std::string>& symbols) const {
  std::map<std::string, Quote> out;
  // No symbols means no request at all, and an empty map comes back.
  if (symbols.empty()) return out;
  std::string list;
  // Symbols are joined with commas before encoding, so {EURUSD, XAUUSD} becomes "EURUSD,XAUUSD".
  for (const auto& s : symbols) list += (list.empty() ? "" : ",") + s;
  auto answer = get("/v1/market/quotes?symbols=" + kv::http::percent_encode(list));
  if (!answer) return unexpected(answer.error());
  if (answer->status != 200) return unexpected("engine quotes answered " + std::to_string(answer->status));
  const json body = json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("quotes") || !body["quotes"].is_array())
    return unexpected(std::string("engine quotes are not a list"));
  for (const auto& q : body["quotes"]) {
    if (!q.is_object() || !q.contains("symbol") || !q["symbol"].is_string()) continue;
    // A symbol listed twice in the reply keeps its last quote.
    out[q["symbol"].get<std::string>()] = Quote{number(q, "bid"), number(q, "ask")};
  }
  return out;
}

Expected<AccountSummary, std::string> EngineClient::summary(const std::string& sub_account_id, std::string_view token) const {
  // This is the only HTTP call that forwards the caller's token, so the engine decides whether
  // this sub-account may be read.
  auto answer = get("/sub-accounts/" + kv::http::percent_encode(sub_account_id) + "/summary", token);
  if (!answer) return unexpected(answer.error());
  if (answer->status != 200) return unexpected("engine summary answered " + std::to_string(answer->status));
  const json body = json::parse(answer->body, nullptr, false);
  if (!body.is_object()) return unexpected(std::string("engine summary is not an object"));
  AccountSummary s;
  s.equity = number(body, "equity");
  s.free_margin = number(body, "free_margin");
  // currency keeps its "USD" default unless a string arrives, and margin_level stays empty unless
  // a number arrives, so an absent level stays distinct from 0.
  if (body.contains("currency") && body["currency"].is_string()) s.currency = body["currency"].get<std::string>();
  s.balance = number(body, "balance");
  s.margin_used = number(body, "margin_used");
  if (body.contains("margin_level") && body["margin_level"].is_number()) s.margin_level = body["margin_level"].get<double>();
  return s;
}

Expected<bool, std::string> EngineClient::market_closed(const std::string& instrument_id, const std::string& sub_account_id,
                                                        std::string_view token) const {
  net::io_context io;
  auto socket = connect(io, host_, port_, timeout_);
  if (!socket) return unexpected(socket.error());
  // The connected socket is moved into the websocket stream, and the handshake asks for /ws on the
  // same host and port.
  websocket::stream<tcp::socket> ws(std::move(*socket));
  beast::error_code ec;
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::user_agent, "kv-agent"); }));
  ws.handshake(host_ + ":" + std::to_string(port_), "/ws", ec);
  if (ec) return unexpected("engine stream refused: " + ec.message());
  const json hello = {{"type", "hello"}, {"token", std::string(token)}, {"sub_account_id", sub_account_id},
                      {"client", "kv-agent"}, {"version", "1.0"}};
  ws.write(net::buffer(hello.dump()), ec);
  if (ec) return unexpected("engine stream write failed: " + ec.message());
  // The full market status follows "ready"; everything before it is skipped.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::optional<bool> closed;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return unexpected("engine stream ended before the market status: " + ec.message());
    // Messages that are not JSON objects with a string type are skipped, as are all types other
    // than error and market_status.
    const json m = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) continue;
    const std::string type = m["type"].get<std::string>();
    if (type == "error") return unexpected("engine stream refused the greeting");
    if (type != "market_status") continue;
    // The instrument counts as closed only when its id maps to boolean true under "estado". An
    // absent "estado", an absent id or a non-boolean value all read as open, and the first
    // market_status ends the loop.
    const json& estado = m.contains("estado") && m["estado"].is_object() ? m["estado"] : json::object();
    auto it = estado.find(instrument_id);
    closed = it != estado.end() && it->is_boolean() && it->get<bool>();
  }
  // The result of the close lands in ec and is not checked, so a failed close does not change the
  // answer.
  ws.close(websocket::close_code::normal, ec);
  // closed is still empty here only when the deadline passed before any market_status arrived.
  if (!closed) return unexpected(std::string("the engine sent no market status in time"));
  return *closed;
}

}  // namespace kv::agent
