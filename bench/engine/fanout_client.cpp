// Stream clients for the tick fan-out benchmark (started by load.mjs): N WebSocket
// clients in one process on one epoll loop, so that the measuring side costs a few
// microseconds a frame and the figure is the engine's delivery, not the clients' own
// work (a client library in a scripting runtime costs more per frame than the engine).
//
//   kv_fanout_client PORT CLIENTS TOKEN SUB_ACCOUNT SYMBOL,SYMBOL,...
//
// It greets and subscribes every client, prints "ready", waits for a line "go MS" on
// its standard input, counts for MS milliseconds, prints one JSON line
//   {"quotes":n,"closed":n,"cpuMs":x,"median":ms,"p99":ms,"max":ms,"maxAt":"quote time",
//    "hist":[[bucket,count],...]}
// and exits. The histogram counts delays in 10-microsecond buckets (bucket k holds
// [k, k + 1) x 0.01 ms; a negative delay from clock skew counts in bucket 0, anything
// past 10 s in the last), so that several processes' figures can be merged into
// one set of percentiles. A delay is the time a frame's last bytes were read minus its quote's
// timestamp (every quote of a frame is counted).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "kv_fanout_client: %s\n", why.c_str());
  std::exit(2);
}

// "2026-12-17T01:34:42.123Z" -> milliseconds since the epoch (UTC only, as the engine writes it).
double iso_ms(std::string_view s) {
  if (s.size() < 20) return 0;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int y = num(0, 4);
  const unsigned m = static_cast<unsigned>(num(5, 2)), d = static_cast<unsigned>(num(8, 2));
  // Days from the civil date (proleptic Gregorian).
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = era * 146097.0 + doe - 719468.0;
  double ms = ((days * 24 + num(11, 2)) * 60 + num(14, 2)) * 60000.0 + num(17, 2) * 1000.0;
  if (s[19] == '.') {
    double scale = 100;
    for (std::size_t i = 20; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) ms += (s[i] - '0') * scale;
  }
  return ms;
}

std::mt19937 rng{std::random_device{}()};

// A client frame (masked, as the protocol asks of clients).
std::string client_frame(int opcode, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    die("client frame too large");
  }
  const std::uint32_t mask = rng();
  const char* mk = reinterpret_cast<const char*>(&mask);
  f.append(mk, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mk[i & 3]));
  return f;
}

void write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) die("send failed: " + std::string(std::strerror(errno)));
    off += static_cast<std::size_t>(n);
  }
}

struct Client {
  int fd = -1;
  std::string in;      // bytes not yet parsed
  std::string message; // fragments of the message being received
  bool closed = false;
};

// Parses whole frames out of c.in; calls on_message(text) for each complete text message.
template <class F>
void parse_frames(Client& c, F&& on_message) {
  std::size_t pos = 0;
  for (;;) {
    if (c.in.size() - pos < 2) break;
    const auto* b = reinterpret_cast<const unsigned char*>(c.in.data() + pos);
    const bool fin = b[0] & 0x80;
    const int opcode = b[0] & 0x0f;
    std::uint64_t len = b[1] & 0x7f;
    std::size_t head = 2;
    if (len == 126) {
      if (c.in.size() - pos < 4) break;
      len = (std::uint64_t{b[2]} << 8) | b[3];
      head = 4;
    } else if (len == 127) {
      if (c.in.size() - pos < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | b[2 + i];
      head = 10;
    }
    if (c.in.size() - pos < head + len) break;
    std::string_view payload(c.in.data() + pos + head, len);
    pos += head + len;
    if (opcode == 9) {
      write_all(c.fd, client_frame(10, payload));
    } else if (opcode == 8) {
      c.closed = true;
    } else if (opcode == 1 || opcode == 0) {
      if (fin && c.message.empty()) {
        on_message(payload);
      } else {
        c.message.append(payload);
        if (fin) {
          on_message(std::string_view(c.message));
          c.message.clear();
        }
      }
    }
  }
  c.in.erase(0, pos);
}

int open_client(int port, const std::string& token, const std::string& sub, const std::string& subscribe) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect failed: " + std::string(std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  write_all(fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
  Client c;
  c.fd = fd;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) die("no upgrade answer");
    c.in.append(buf, static_cast<std::size_t>(n));
    const auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) die("upgrade refused: " + c.in.substr(0, end));
    c.in.erase(0, end + 4);
    break;
  }
  write_all(fd, client_frame(1, R"({"type":"hello","token":")" + token + R"(","sub_account_id":")" + sub +
                                    R"(","client":"web","version":"1.0"})"));
  bool ready = false;
  while (!ready) {
    parse_frames(c, [&](std::string_view m) { ready = ready || m.find(R"("type":"ready")") != std::string_view::npos; });
    if (ready) break;
    if (c.closed) die("closed before ready");
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) die("closed before ready");
    c.in.append(buf, static_cast<std::size_t>(n));
  }
  write_all(fd, client_frame(1, subscribe));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: kv_fanout_client PORT CLIENTS TOKEN SUB_ACCOUNT SYMBOLS");
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const std::string token = argv[3], sub = argv[4];
  std::string symbols;
  for (std::string_view rest = argv[5]; !rest.empty();) {
    const auto comma = rest.find(',');
    symbols += (symbols.empty() ? "\"" : ",\"") + std::string(rest.substr(0, comma)) + "\"";
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  const std::string subscribe = R"({"type":"setSubscriptions","symbols":[)" + symbols + R"(],"reqId":"1"})";

  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(count) + 64) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(count) + 64);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::vector<Client> clients(static_cast<std::size_t>(count));
  const int ep = epoll_create1(0);
  for (int i = 0; i < count; ++i) {
    clients[i].fd = open_client(port, token, sub, subscribe);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
  }
  std::cout << "ready" << std::endl;

  // Frames keep arriving while the parent gets ready: read and drop them until "go".
  bool measuring = false;
  double until = 0;
  std::vector<double> delays;
  delays.reserve(1 << 20);
  std::uint64_t quotes = 0;
  std::string last_stamp;
  double last_stamp_ms = 0;
  double worst = 0;
  std::string worst_stamp;  // the quote time of the latest delivery, to match it with the engine's log
  constexpr std::string_view kTick = R"({"type":"tick")";
  constexpr std::string_view kStamp = R"("timestamp":")";
  std::vector<epoll_event> events(1024);
  char buf[1 << 16];
  std::string line;
  const int in_fd = 0;
  {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = UINT32_MAX;
    epoll_ctl(ep, EPOLL_CTL_ADD, in_fd, &ev);
  }
  rusage usage0{};
  for (;;) {
    if (measuring && now_ms() >= until) break;
    const int wait = measuring ? std::max(1, static_cast<int>(until - now_ms())) : 1000;
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait);
    for (int e = 0; e < n; ++e) {
      const std::uint32_t who = events[e].data.u32;
      if (who == UINT32_MAX) {
        const ssize_t r = ::read(in_fd, buf, sizeof buf);
        if (r <= 0) return 1;
        line.append(buf, static_cast<std::size_t>(r));
        if (line.rfind("go ", 0) == 0 && line.find('\n') != std::string::npos) {
          getrusage(RUSAGE_SELF, &usage0);
          measuring = true;
          until = now_ms() + std::atof(line.c_str() + 3);
          epoll_ctl(ep, EPOLL_CTL_DEL, in_fd, nullptr);
        }
        continue;
      }
      Client& c = clients[who];
      const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r <= 0) {
        c.closed = true;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        continue;
      }
      const double at = now_ms();
      c.in.append(buf, static_cast<std::size_t>(r));
      parse_frames(c, [&](std::string_view m) {
        if (!measuring || m.substr(0, kTick.size()) != kTick) return;
        for (auto i = m.find(kStamp); i != std::string_view::npos; i = m.find(kStamp, i + 1)) {
          const auto start = i + kStamp.size();
          const auto stamp = m.substr(start, m.find('"', start) - start);
          if (stamp != last_stamp) {
            last_stamp = stamp;
            last_stamp_ms = iso_ms(stamp);
          }
          delays.push_back(at - last_stamp_ms);
          if (at - last_stamp_ms > worst) worst = at - last_stamp_ms, worst_stamp = last_stamp;
          ++quotes;
        }
      });
      if (c.closed) epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    }
  }
  rusage usage1{};
  getrusage(RUSAGE_SELF, &usage1);
  auto cpu = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  int closed = 0;
  for (auto& c : clients) closed += c.closed;
  std::sort(delays.begin(), delays.end());
  auto pct = [&](double p) {
    return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, static_cast<std::size_t>(p / 100 * delays.size()))];
  };
  std::printf("{\"quotes\":%llu,\"closed\":%d,\"cpuMs\":%.1f,\"median\":%.3f,\"p99\":%.3f,\"max\":%.3f,\"maxAt\":\"%s\",\"hist\":[",
              static_cast<unsigned long long>(quotes), closed, cpu(usage1) - cpu(usage0), pct(50), pct(99),
              delays.empty() ? 0.0 : delays.back(), worst_stamp.c_str());
  // The delays are sorted: equal buckets are neighbours, one pass writes them.
  constexpr long kLastBucket = 1'000'000;
  const char* sep = "";
  for (std::size_t i = 0; i < delays.size();) {
    const long bucket = std::clamp(static_cast<long>(delays[i] * 100.0), 0L, kLastBucket);
    std::size_t j = i;
    while (j < delays.size() && std::clamp(static_cast<long>(delays[j] * 100.0), 0L, kLastBucket) == bucket) ++j;
    std::printf("%s[%ld,%zu]", sep, bucket, j - i);
    sep = ",";
    i = j;
  }
  std::printf("]}\n");
  std::fflush(stdout);
  for (auto& c : clients) ::close(c.fd);
  return 0;
}
