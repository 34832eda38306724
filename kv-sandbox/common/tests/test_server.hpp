#pragma once
// A kv::http::Server running on a free port in a background thread, and
// small blocking clients to talk to it.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "kv/http/server.hpp"

namespace kvtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

class RunningServer {
 public:
  RunningServer(kv::http::ServerOptions options, kv::http::Router router) {
    // Port 0 asks the OS for a free port.
    options.port = 0;
    options.log_requests = false;
    server_ = std::make_unique<kv::http::Server>(std::move(options), std::move(router));
    auto ok = server_->listen();
    if (!ok) throw std::runtime_error(ok.error());
    // The thread captures this, so a RunningServer must not be moved or copied once built.
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningServer() { stop(); }
  void stop() {
    // A second stop(), or the destructor after an explicit stop, finds the thread already joined
    // and returns.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  // Joins the server thread; returns how long run() took to return.
  std::chrono::milliseconds stop_and_time() {
    auto t0 = std::chrono::steady_clock::now();
    stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
  unsigned short port() const { return server_->port(); }
  kv::http::Server& server() { return *server_; }

 private:
  std::unique_ptr<kv::http::Server> server_;
  std::thread thread_;
};

inline void set_receive_timeout(tcp::socket& s, int ms) {
  // Splits milliseconds into seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline Reply to_reply(const bhttp::response<bhttp::string_body>& res) {
  Reply r;
  r.status = res.result_int();
  for (const auto& f : res) {
    std::string n(f.name_string());
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are lower-cased, so a header that repeats keeps only its last value.
    r.headers[n] = std::string(f.value());
  }
  r.body = res.body();
  return r;
}

// One connection, several requests (keep-alive).
class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    set_receive_timeout(socket_, 5000);
  }
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::map<std::string, std::string>& headers = {}) {
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    // string_to_verb gives unknown for a nonstandard method; the raw string is then sent as the
    // method.
    if (req.method() == bhttp::verb::unknown) req.method_string(method);
    req.set(bhttp::field::host, "127.0.0.1");
    // Runs after the default Host, so a caller's Host header replaces it.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    bhttp::write(socket_, req);
    return read();
  }
  Reply read() {
    bhttp::response<bhttp::string_body> res;
    // buffer_ outlives the call, so bytes read past one response stay for the next read on the
    // same connection.
    bhttp::read(socket_, buffer_, res);
    return to_reply(res);
  }
  // Sends the bytes unframed; read() can then take whatever reply comes.
  void write_raw(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
  // True when the server closed the connection (read gives EOF).
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    socket_.read_some(net::buffer(&c, 1), ec);
    // A received byte, a timeout or any other error gives false.
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

 private:
  // Declared before socket_, so it is constructed first and destroyed last.
  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

inline Reply fetch(unsigned short port, const std::string& method, const std::string& target,
                   const std::string& body = "", const std::map<std::string, std::string>& headers = {}) {
  // Opens a new connection for each call.
  Client c(port);
  return c.request(method, target, body, headers);
}

class WsClient {
 public:
  WsClient(unsigned short port, const std::string& target) : ws_(io_) {
    auto& sock = ws_.next_layer();
    sock.connect({net::ip::make_address("127.0.0.1"), port});
    set_receive_timeout(sock, 5000);
    ws_.handshake("127.0.0.1", target);
  }
  void send(const std::string& text) {
    // Set before each write because send_binary may have switched the stream to binary.
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }
  // The next text message, or "" after a close (then closed() tells why).
  std::string receive() {
    beast::flat_buffer b;
    boost::system::error_code ec;
    ws_.read(b, ec);
    if (ec) {
      // error_ is never cleared, so after any failure later calls to wait_close stop at once.
      error_ = ec;
      return "";
    }
    return beast::buffers_to_string(b.data());
  }
  // Reads until the server's close frame arrives; returns its code.
  int wait_close() {
    // Discards messages until a read fails; a receive timeout also ends the loop, and the code is
    // then whatever reason() holds.
    for (int i = 0; i < 100000; ++i) {
      receive();
      if (error_) break;
    }
    return static_cast<int>(ws_.reason().code);
  }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }
  boost::system::error_code error() const { return error_; }
  websocket::stream<tcp::socket>& stream() { return ws_; }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  boost::system::error_code error_;
};

}  // namespace kvtest
