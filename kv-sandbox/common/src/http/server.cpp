#include "kv/http/server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kv/http/query.hpp"
#include "kv/log.hpp"
#include "kv/ws/outbound_queue.hpp"

namespace kv::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

Response default_error_body(unsigned status, std::string_view code, std::string_view message) {
  return Response::json(status, {{"error", std::string(code)}, {"message", std::string(message)}});
}

namespace {

// Something the server can ask to wind down at shutdown.
class Session {
 public:
  virtual ~Session() = default;
  virtual void shutdown() = 0;
  // Closes the socket at once; only when no I/O thread runs (~Server).
  virtual void force_close() = 0;
};

}  // namespace

using IoExecutor = net::io_context::executor_type;

struct Server::State : std::enable_shared_from_this<Server::State> {
  ServerOptions options;
  Router router;
  // One event loop per I/O thread, each run by that thread alone. A connection stays on
  // the loop it was accepted on, so its handlers never need a strand, and what its own
  // thread hands it goes into that thread's private queue without a lock: a fan-out to a
  // thousand sessions pays a locked, cross-thread post for none of its own thread's.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  net::io_context& ioc;  // the first loop: listener, signals and shutdown
  std::vector<net::executor_work_guard<IoExecutor>> keep_running;  // an idle loop waits rather than returns
  std::atomic<std::size_t> next_context{0};
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc, SIGINT, SIGTERM};
  net::steady_timer drain_timer{ioc};
  std::chrono::steady_clock::time_point drain_deadline;
  std::atomic<bool> stopping{false};
  std::vector<std::function<void()>> hooks;
  log::Logger log;

  mutable std::mutex sessions_mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::atomic<std::uint64_t> next_id{1};

  State(ServerOptions o, Router r)
      : options(std::move(o)), router(std::move(r)), contexts(make_contexts(options.io_threads)), ioc(*contexts.front()),
        log(options.component) {
    if (!options.error_body) options.error_body = default_error_body;
    for (auto& c : contexts) keep_running.emplace_back(c->get_executor());
  }

  static std::vector<std::unique_ptr<net::io_context>> make_contexts(int threads) {
    std::vector<std::unique_ptr<net::io_context>> out;
    // A hint of 1: one thread runs each loop (posts from other threads still lock).
    for (int i = 0; i < std::max(1, threads); ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }
  // New connections take the loops in turn.
  IoExecutor pick_context() { return contexts[next_context++ % contexts.size()]->get_executor(); }
  void stop_all() {
    for (auto& c : contexts) c->stop();
  }

  std::uint64_t add_session(const std::shared_ptr<Session>& s) {
    auto id = next_id++;
    std::lock_guard lock(sessions_mutex);
    sessions[id] = s;
    return id;
  }
  void remove_session(std::uint64_t id) {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(id);
  }
  std::size_t session_count() const {
    std::lock_guard lock(sessions_mutex);
    return sessions.size();
  }

  Response error(unsigned status, std::string_view code, std::string_view message) const {
    return options.error_body(status, code, message);
  }

  void do_accept();
  void begin_shutdown();
  void drain();
};

namespace {

std::string remote_of(const tcp::socket& s) {
  boost::system::error_code ec;
  auto ep = s.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

Request to_request(const bhttp::request<bhttp::string_body>& msg, std::string remote) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query_string = r.target.substr(q + 1);
  for (const auto& f : msg) r.headers.add(f.name_string(), f.value());
  r.body = msg.body();
  r.remote_address = std::move(remote);
  return r;
}

std::string reason_cut(std::string reason) {
  if (reason.size() > 123) reason.resize(123);  // RFC 6455 limit for a close reason
  return reason;
}

// ---------------------------------------------------------------- WebSocket

class WsSession final : public ws::Connection, public Session, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, IoExecutor loop, std::shared_ptr<Server::State> state,
            std::shared_ptr<ws::Handler> handler, std::string remote, std::string path)
      : ws_(std::move(socket)),
        loop_(loop),
        state_(std::move(state)),
        handler_(std::move(handler)),
        queue_(state_->options.ws.max_queue_messages, state_->options.ws.max_queue_bytes),
        remote_(std::move(remote)),
        path_(std::move(path)) {
    envelope_.prefix = state_->options.ws.envelope_prefix;
    envelope_.suffix = state_->options.ws.envelope_suffix;
  }

  ~WsSession() override { state_->remove_session(registry_id_); }

  void start(bhttp::request<bhttp::string_body> req) {
    registry_id_ = state_->add_session(shared_from_this());
    const auto& lim = state_->options.ws;
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
    t.idle_timeout = lim.idle_timeout;
    t.keep_alive_pings = true;  // ping at half the idle time; a silent peer is dropped
    ws_.set_option(t);
    ws_.read_message_max(lim.max_message_bytes);
    // A message goes out as one frame in one write, not cut into 4 KB fragments that
    // each cost a write of their own (a merged tick of 50 instruments is about 8 KB).
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::server, "kv-sandbox"); }));
    req_ = std::move(req);
    ws_.async_accept(req_, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

  // ws::Connection
  void send(ws::Message message, std::string key) override {
    if (!message) return;
    hand_over([self = shared_from_this(), message = std::move(message), key = std::move(key)]() mutable {
      self->enqueue(std::move(message), std::move(key));
    });
  }
  void send_many(std::vector<ws::Outgoing> messages) override {
    if (messages.empty()) return;
    hand_over([self = shared_from_this(), messages = std::move(messages)] { self->enqueue_all(messages); });
  }
  void send_batch(std::shared_ptr<const ws::Batch> batch) override {
    if (!batch || batch->messages().empty()) return;
    // From the session's own thread with nothing handed over still waiting, the batch is
    // taken at once: a fan-out run on this thread writes to its sessions as it goes, without
    // a queued hand-over per session, and no earlier message can be overtaken.
    if (handovers_.load(std::memory_order_acquire) == 0 && loop_.running_in_this_thread()) return take_batch(*batch);
    hand_over([self = shared_from_this(), batch = std::move(batch)] { self->take_batch(*batch); });
  }
  void close(std::uint16_t code, std::string reason) override {
    hand_over([self = shared_from_this(), code, reason = reason_cut(std::move(reason))]() mutable {
      self->request_close(ws::CloseInfo{code, std::move(reason)});
    });
  }
  std::uint64_t id() const override { return registry_id_; }
  const std::string& remote_address() const override { return remote_; }

  // Session
  void shutdown() override { close(ws::close_code::going_away, "server shutting down"); }
  void force_close() override {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

 private:
  // Every hand-over from outside runs on the session's loop, in the order handed over;
  // the count lets send_batch tell when none is waiting.
  template <class F>
  void hand_over(F&& task) {
    handovers_.fetch_add(1, std::memory_order_acq_rel);
    net::post(loop_, [this, task = std::forward<F>(task)]() mutable {
      handovers_.fetch_sub(1, std::memory_order_acq_rel);
      task();
    });
  }

  void take_batch(const ws::Batch& batch) {
    // Nothing waiting: the frame joined once for every session that gets this batch.
    if (opened_ && !writing_ && queue_.empty() && !envelope_.prefix.empty()) {
      if (const ws::Message& joined = batch.joined(envelope_)) return enqueue(joined, {});
    }
    enqueue_all(batch.messages());
  }

  void on_accept(beast::error_code ec) {
    if (ec) return finish({ws::close_code::abnormal, "handshake failed: " + ec.message()});
    opened_ = true;
    if (close_started_) {
      // The server began shutting down during the handshake.
      close_started_ = false;
      return start_close(*sent_close_);
    }
    state_->log.debug("ws open " + path_ + " #" + std::to_string(registry_id_));
    open_notified_ = true;
    handler_->on_open(shared_from_this());
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == websocket::error::closed) {
      auto r = ws_.reason();
      return finish({static_cast<std::uint16_t>(r.code), std::string(r.reason.c_str())});
    }
    if (ec == websocket::error::message_too_big) {
      return start_close({ws::close_code::too_big, "message too big"});
    }
    if (ec) return finish(sent_close_ ? *sent_close_ : ws::CloseInfo{ws::close_code::abnormal, ec.message()});
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());
      return start_close({ws::close_code::unsupported_data, "binary messages are not supported"});
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!close_started_) handler_->on_text(shared_from_this(), std::move(text));
    do_read();
  }

  void enqueue(ws::Message message, std::string key) {
    if (push(std::move(message), std::move(key)) && opened_ && !writing_) do_write();
  }

  // The whole batch is queued before a write starts, so that the envelope merges it into
  // one frame: starting at the first message would send it alone and hold the rest back
  // for a full write round trip.
  void enqueue_all(const std::vector<ws::Outgoing>& messages) {
    for (const auto& m : messages) {
      if (m.message && !push(m.message, m.coalesce_key)) return;
    }
    if (opened_ && !writing_) do_write();
  }

  // Queues without starting a write; false once the session takes no more messages.
  bool push(ws::Message message, std::string key) {
    if (close_started_ || pending_close_ || finished_) return false;
    if (queue_.push(std::move(message), std::move(key)) == ws::OutboundQueue::Push::overflow) {
      state_->log.warn("ws #" + std::to_string(registry_id_) + " closed: outbound queue full (slow consumer)");
      queue_.clear_pending();
      start_close({ws::close_code::policy_violation, "slow consumer: outbound queue full"});
      return false;
    }
    return true;
  }

  void do_write() {
    if (queue_.empty() || writing_ || finished_) return;
    writing_ = true;
    ws_.text(true);
    const ws::Message& m = queue_.start_front(ws::OutboundQueue::Clock::now(), envelope_.prefix.empty() ? nullptr : &envelope_);
    ws_.async_write(net::buffer(*m), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    queue_.pop_front();
    if (ec) return finish(sent_close_ ? *sent_close_ : ws::CloseInfo{ws::close_code::abnormal, ec.message()});
    if (!queue_.empty() && !close_started_) return do_write();
    if (pending_close_ && !close_started_) start_close(*pending_close_);
  }

  void request_close(ws::CloseInfo info) {
    if (close_started_ || finished_) return;
    if (!opened_ || (queue_.empty() && !writing_)) return start_close(std::move(info));
    pending_close_ = std::move(info);  // after the queued messages
  }

  void start_close(ws::CloseInfo info) {
    if (close_started_ || finished_) return;
    close_started_ = true;
    sent_close_ = info;
    if (!opened_) return;  // the handshake has not finished; on_accept will fail or the socket closes
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(info.code), info.reason),
                    [self = shared_from_this(), info](beast::error_code) { self->finish(info); });
  }

  void finish(ws::CloseInfo info) {
    if (finished_) return;
    finished_ = true;
    if (open_notified_) {
      state_->log.debug("ws close " + path_ + " #" + std::to_string(registry_id_) + " " + std::to_string(info.code));
      handler_->on_close(info);
    }
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // On the bare socket: the stream's own timer handles the idle timeout and pings, and a
  // frame's write goes straight to the socket without a timed layer of its own between.
  websocket::stream<tcp::socket> ws_;
  IoExecutor loop_;
  std::atomic<int> handovers_{0};
  beast::flat_buffer buffer_;
  std::shared_ptr<Server::State> state_;
  std::shared_ptr<ws::Handler> handler_;
  ws::OutboundQueue queue_;
  ws::Envelope envelope_;  // messages this service lets merge into one frame
  bhttp::request<bhttp::string_body> req_;
  std::string remote_;
  std::string path_;
  std::uint64_t registry_id_ = 0;
  bool opened_ = false;
  bool open_notified_ = false;  // on_close only follows an on_open
  bool writing_ = false;
  bool close_started_ = false;
  bool finished_ = false;
  std::optional<ws::CloseInfo> pending_close_;
  std::optional<ws::CloseInfo> sent_close_;
};

// --------------------------------------------------------------------- HTTP

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, IoExecutor loop, std::shared_ptr<Server::State> state)
      : stream_(std::move(socket)), loop_(loop), state_(std::move(state)) {
    remote_ = remote_of(stream_.socket());
  }
  ~HttpSession() override {
    if (in_flight_) in_flight_->now.fetch_sub(1);
    state_->remove_session(registry_id_);
  }

  void start() {
    registry_id_ = state_->add_session(shared_from_this());
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

  void shutdown() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      // Idle between requests: close now. Busy: the answer goes out with
      // "Connection: close" and the socket closes after it.
      if (!self->busy_) self->do_close();
    });
  }
  void force_close() override { do_close(); }

 private:
  void do_read() {
    if (closing_) return do_close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
    // The route decides the limit once the header is known (see on_header).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(state_->options.read_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted) return do_close();
    if (ec == beast::error::timeout) return do_close();
    if (ec == bhttp::error::header_limit) return answer_and_close(431, "HEADERS_TOO_LARGE", "request headers too large");
    if (ec) return answer_and_close(400, "BAD_REQUEST", "malformed request");
    busy_ = true;
    started_ = std::chrono::steady_clock::now();
    auto& msg = parser_->get();
    version_ = msg.version();

    // Before anything else (WebSocket upgrades included): only our host names
    // and our origins get an answer.
    if (!host_allowed(msg[bhttp::field::host]))
      return answer_and_close(403, "HOST_NOT_ALLOWED", "this service answers only on loopback host names");
    if (auto origin = msg[bhttp::field::origin]; !origin.empty() && !state_->options.cors.allows(origin))
      return answer_and_close(403, "ORIGIN_NOT_ALLOWED", "requests from this origin are not allowed");

    if (websocket::is_upgrade(msg)) return upgrade();

    std::string_view target(msg.target().data(), msg.target().size());
    auto path = target.substr(0, target.find('?'));
    match_ = state_->router.match(std::string_view(msg.method_string().data(), msg.method_string().size()), path);
    std::size_t limit = state_->options.body_limit;
    if (match_.route && match_.route->options.body_limit) limit = *match_.route->options.body_limit;
    parser_->body_limit(limit);
    if (auto len = parser_->content_length(); len && *len > limit)
      return answer_and_close(413, "PAYLOAD_TOO_LARGE", "request body exceeds " + std::to_string(limit) + " bytes");
    if (match_.route && match_.route->options.in_flight) {
      auto& limit_of_route = *match_.route->options.in_flight;
      if (limit_of_route.now.fetch_add(1) >= limit_of_route.max) {
        limit_of_route.now.fetch_sub(1);
        return answer_and_close(503, "BUSY", "too many requests of this kind under way; try again shortly");
      }
      in_flight_ = match_.route->options.in_flight;
    }
    if (match_.route && match_.route->options.before_body) {
      Request head = to_request(msg, remote_);
      if (auto refusal = match_.route->options.before_body(head)) {
        cors_ = match_.route->options.cors;
        return answer_and_close(std::move(*refusal));
      }
    }

    if (msg[bhttp::field::expect] == "100-continue" && !parser_->is_done()) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, msg.version());
      stream_.expires_after(state_->options.write_timeout);
      return bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec2, std::size_t) {
        if (ec2) return self->do_close();
        self->read_body();
      });
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return on_body({}, 0);
    stream_.expires_after(state_->options.read_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::body_limit)
      return answer_and_close(413, "PAYLOAD_TOO_LARGE", "request body too large");
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted)
      return do_close();
    if (ec) return answer_and_close(400, "BAD_REQUEST", "malformed request");
    dispatch_request();
  }

  void dispatch_request() {
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    request_ = to_request(msg, remote_);
    head_ = request_.method == "HEAD";

    if (is_preflight(request_)) {
      // Judged by the route the actual request would take.
      auto asked = request_.header("Access-Control-Request-Method");
      auto target = state_->router.match(asked, request_.path);
      if (target.route && !target.route->options.cors) {
        cors_ = false;
        return send(state_->error(403, "CORS_NOT_ALLOWED", "this resource cannot be read by other pages"));
      }
      return send(preflight_response(request_, state_->options.cors));
    }

    auto query = parse_query(request_.query_string);
    if (!query) return send(state_->error(400, "BAD_REQUEST", query.error()));
    request_.query = std::move(*query);

    if (!match_.route && request_.method == "GET" && (request_.path == "/health" || request_.path == "/health/"))
      return send(state_->options.health ? state_->options.health() : Response::json(200, {{"status", "ok"}}));

    switch (match_.outcome) {
      case Router::Outcome::bad_path:
        return send(state_->error(400, "BAD_REQUEST", "malformed percent-encoding in the path"));
      case Router::Outcome::not_found:
        return send(state_->error(404, "NOT_FOUND", "no route for " + request_.method + " " + request_.path));
      case Router::Outcome::method_not_allowed: {
        Response r = state_->error(405, "METHOD_NOT_ALLOWED", request_.method + " is not allowed here");
        std::string allow;
        for (const auto& m : match_.allowed) allow += (allow.empty() ? "" : ", ") + m;
        r.headers.set("Allow", allow);
        return send(std::move(r));
      }
      case Router::Outcome::found: break;
    }

    Request req = std::move(request_);
    // The session keeps what CORS and the log line need; the body moves on.
    request_ = Request{};
    request_.method = req.method;
    request_.path = req.path;
    request_.headers = req.headers;
    req.params = std::move(match_.params);
    cors_ = match_.route->options.cors;
    disconnect_ = std::make_shared<Disconnect>();
    req.disconnect = disconnect_;
    watch_disconnect();
    // The responder keeps the session alive until the answer is written: no
    // socket operation is pending meanwhile to hold it.
    auto executor = stream_.get_executor();
    Responder responder([self = shared_from_this(), executor](Response&& res) {
      net::post(executor, [self, res = std::move(res)]() mutable { self->send(std::move(res)); });
    });
    try {
      match_.route->handler(std::move(req), responder);
    } catch (const std::exception& e) {
      state_->log.error("handler for " + request_.method + " " + request_.path + " threw: " + e.what());
      responder(state_->error(500, "INTERNAL", "internal error"));
    }
  }

  void upgrade() {
    // An upgrade request has no body; the header is the whole message.
    auto msg = parser_->release();
    std::string_view target(msg.target().data(), msg.target().size());
    auto path = std::string(target.substr(0, target.find('?')));
    auto found = state_->router.match_websocket(path);
    Request req = to_request(msg, remote_);
    keep_alive_ = false;
    if (state_->stopping) return send_plain(req, state_->error(503, "SHUTTING_DOWN", "server is shutting down"));
    if (!found) return send_plain(req, state_->error(404, "NOT_FOUND", "no WebSocket route for " + path));
    auto query = parse_query(req.query_string);
    if (!query) return send_plain(req, state_->error(400, "BAD_REQUEST", query.error()));
    req.query = std::move(*query);
    req.params = std::move(found->params);
    ws::Accept accepted = (*found->factory)(req);
    if (auto* refusal = std::get_if<Response>(&accepted)) return send_plain(req, std::move(*refusal));
    auto handler = std::get<std::shared_ptr<ws::Handler>>(std::move(accepted));
    if (!handler) return send_plain(req, state_->error(500, "INTERNAL", "no handler for the connection"));
    state_->log.info("GET " + path + " 101 (websocket)");
    auto session = std::make_shared<WsSession>(stream_.release_socket(), loop_, state_, std::move(handler), remote_, path);
    session->start(std::move(msg));
  }

  // While a handler works, notice a client that closes its connection, so
  // that the handler can stop (a pipelined next request ends the watch).
  void watch_disconnect() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->busy_ || !self->disconnect_) return;
      char byte;
      const auto n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        self->disconnect_->fire();
      } else if (n < 0) {
        self->watch_disconnect();  // woken without data: keep watching
      }
    });
  }

  bool host_allowed(std::string_view host) const {
    const auto& allowed = state_->options.allowed_hosts;
    if (allowed.empty() || host.empty()) return true;  // HTTP/1.0 may send no Host
    const std::string name = host_name_of(host);
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  }

  void send_plain(const Request& req, Response res) {
    request_ = req;
    send(std::move(res));
  }

  void answer_and_close(unsigned status, std::string_view code, std::string message) {
    answer_and_close(state_->error(status, code, message));
  }

  void answer_and_close(Response res) {
    keep_alive_ = false;
    request_ = Request{};
    if (parser_) {
      const auto& msg = parser_->get();
      request_.method = std::string(msg.method_string());
      std::string_view target(msg.target().data(), msg.target().size());
      request_.path = std::string(target.substr(0, target.find('?')));
      for (const auto& f : msg) request_.headers.add(f.name_string(), f.value());
    }
    send(std::move(res));
  }

  void send(Response res) {
    if (cors_) apply_cors(request_, res, state_->options.cors);
    disconnect_.reset();
    if (in_flight_) std::exchange(in_flight_, nullptr)->now.fetch_sub(1);
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
    // An HTTP/1.0 client reads "Connection: keep-alive" only in a 1.0 answer;
    // in a 1.1 answer it would wait for the connection to close.
    out->version(version_ == 10 ? 10 : 11);
    out->result(res.status);
    for (const auto& f : res.headers) {
      // A value echoed from input (a redirect target, a file name) must not
      // be able to end the header and start another one.
      if (f.name.find_first_of("\r\n:\0", 0, 4) != std::string::npos || f.name.empty() ||
          f.value.find_first_of("\r\n\0", 0, 3) != std::string::npos) {
        state_->log.warn("dropped response header with a line break: " + f.name.substr(0, 40));
        continue;
      }
      out->insert(f.name, f.value);
    }
    if (!out->count(bhttp::field::server)) out->set(bhttp::field::server, "kv-sandbox");
    // Every 503 here is passing (a database away, a full pool, a shutdown):
    // say when to come back, so clients retry instead of giving up or hammering.
    if (res.status == 503 && !out->count(bhttp::field::retry_after)) out->set(bhttp::field::retry_after, "1");
    const bool close = !keep_alive_ || closing_ || state_->stopping;
    out->keep_alive(!close);
    if (head_) {
      out->content_length(res.body.size());
    } else {
      out->body() = std::move(res.body);
      out->prepare_payload();
    }
    if (state_->options.log_requests && !request_.method.empty()) {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
      char took[32];
      std::snprintf(took, sizeof took, "%.1fms", ms);
      state_->log.info(request_.method + " " + request_.path + " " + std::to_string(res.status) + " " + took);
    }
    stream_.expires_after(state_->options.write_timeout);
    bhttp::async_write(stream_, *out, [self = shared_from_this(), out, close](beast::error_code ec, std::size_t) {
      self->busy_ = false;
      self->head_ = false;
      self->cors_ = true;
      self->match_ = {};
      if (ec || close) return self->do_close();
      self->do_read();
    });
  }

  void do_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  IoExecutor loop_;  // the one thread this connection lives on
  beast::flat_buffer buffer_;
  std::shared_ptr<Server::State> state_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Router::Match match_;
  Request request_;
  std::string remote_;
  std::uint64_t registry_id_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool keep_alive_ = true;
  bool busy_ = false;
  bool closing_ = false;
  bool head_ = false;
  bool cors_ = true;          // the route lets allowed origins read its answers
  unsigned version_ = 11;     // HTTP version of the request being answered
  std::shared_ptr<Disconnect> disconnect_;
  std::shared_ptr<InFlightLimit> in_flight_;  // the bound this request counts against, until answered
};

}  // namespace

// ------------------------------------------------------------------ Server

void Server::State::do_accept() {
  const IoExecutor loop = pick_context();
  acceptor.async_accept(loop, [self = shared_from_this(), loop](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      self->log.warn("accept failed: " + ec.message());
    } else if (!self->stopping) {
      // Answers and stream frames are small: without this, Nagle's algorithm holds
      // a frame back until the client acknowledges the previous one, and a client's
      // delayed ACK turns that into tens of milliseconds.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), loop, self)->start();
    }
    self->do_accept();
  });
}

void Server::State::begin_shutdown() {
  if (stopping.exchange(true)) return;
  log.info("shutting down: no new connections, closing open ones");
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      log.error(std::string("shutdown hook failed: ") + e.what());
    }
  }
  beast::error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(sessions_mutex);
    for (auto& [id, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->shutdown();
  drain_deadline = std::chrono::steady_clock::now() + options.shutdown_grace;
  drain();
}

void Server::State::drain() {
  if (session_count() == 0 || std::chrono::steady_clock::now() >= drain_deadline) {
    if (session_count() > 0) log.warn(std::to_string(session_count()) + " connection(s) did not close in time");
    log.info("stopped");
    stop_all();
    return;
  }
  drain_timer.expires_after(std::chrono::milliseconds(25));
  drain_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->drain();
  });
}

Server::Server(ServerOptions options, Router router)
    : state_(std::make_shared<State>(std::move(options), std::move(router))) {}

Server::~Server() {
  // Pending handlers hold the state, and the state owns the io_context that
  // holds them. Close everything and let the aborted operations complete so
  // that sessions and the state are released. run() has returned by now.
  auto& s = *state_;
  s.stop_all();
  beast::error_code ignored;
  s.acceptor.close(ignored);
  s.signals.cancel(ignored);
  s.drain_timer.cancel();
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(s.sessions_mutex);
    for (auto& [id, weak] : s.sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  for (auto& session : live) session->force_close();
  live.clear();
  for (auto& c : s.contexts) {
    c->restart();
    for (int i = 0; i < 1000 && c->poll() > 0; ++i) {
    }
  }
}

Expected<void, std::string> Server::listen() {
  auto& s = *state_;
  beast::error_code ec;
  auto address = net::ip::make_address(s.options.address, ec);
  if (ec) return unexpected("bad listen address " + s.options.address);
  tcp::endpoint ep(address, s.options.port);
  s.acceptor.open(ep.protocol(), ec);
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(ep, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return unexpected("cannot listen on " + s.options.address + ":" + std::to_string(s.options.port) + ": " + ec.message());
  }
  s.log.info("listening on http://" + s.options.address + ":" + std::to_string(port()));
  return {};
}

std::uint16_t Server::port() const {
  beast::error_code ec;
  auto ep = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::run() {
  auto state = state_;
  state->signals.async_wait([state](beast::error_code ec, int signo) {
    if (ec) return;
    state->log.info("received signal " + std::to_string(signo));
    state->begin_shutdown();
  });
  state->do_accept();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < state->contexts.size(); ++i)
    threads.emplace_back([state, i] { state->contexts[i]->run(); });
  state->ioc.run();
  for (auto& t : threads) t.join();
}

void Server::stop() {
  net::post(state_->ioc, [state = state_] { state->begin_shutdown(); });
}

void Server::on_shutdown(std::function<void()> hook) { state_->hooks.push_back(std::move(hook)); }

boost::asio::io_context& Server::io_context() { return state_->ioc; }

void Server::post(std::function<void()> task) { net::post(state_->ioc, std::move(task)); }

std::size_t Server::open_connections() const { return state_->session_count(); }

}  // namespace kv::http
