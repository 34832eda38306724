/*
 * Serves an asset table over plain HTTP on the IPv4 loopback, answering each request as the
 * shell's own scheme handler would. serve sets up a libsoup server whose single handler,
 * on_request, rebuilds the request as a shell URL with shell_url_of, resolves it against the table
 * and copies status, type and body into the reply. The main loop runs until SIGINT or SIGTERM,
 * after which the server is disconnected and released.
 */
#include "probe/http_serve.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>

#include "asset/asset_server.h"
#include "asset/origin.h"

namespace kv::probe {
namespace {

// The request target as the shell's scheme handler would see it: our origin,
// then the path and query still percent-encoded, so the resolver decodes them.
std::string shell_url_of(SoupServerMessage* msg) {
  // For example a request for /a%20b.html?x=1 becomes asset::kOrigin followed by /a%20b.html?x=1,
  // still undecoded.
  GUri* uri = soup_server_message_get_uri(msg);
  std::string url(asset::kOrigin);
  url += g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) url += std::string("?") + query;
  return url;
}

void answer_text(SoupServerMessage* msg, guint status, const std::string& text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer table_ptr) {
  const auto& table = *static_cast<const asset::AssetTable*>(table_ptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Set before any branch, so error replies are not cached either.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  const char* method = soup_server_message_get_method(msg);
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    return answer_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
  }
  auto result = asset::resolve(table, shell_url_of(msg));
  // Any target the table cannot resolve is answered 404 with the resolver's message as the body.
  if (auto* error = std::get_if<asset::ResolveError>(&result))
    return answer_text(msg, SOUP_STATUS_NOT_FOUND, error->message + "\n");
  auto& r = std::get<asset::AssetResponse>(result);
  // Status, type and body as the shell sends them. Its Access-Control-Allow-Origin
  // names kv://localhost, which means nothing to pages served from here.
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  // Copied into a std::string to get a NUL-terminated type; the body is copied as well, since r
  // goes out of scope when the handler returns.
  std::string type(r.content_type);
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

}  // namespace

int serve(const asset::AssetTable& table, std::uint16_t port) {
  SoupServer* server = soup_server_new("server-header", "kv-asset-probe", nullptr);
  // The handler only reads the table; the cast exists because user data is a plain gpointer.
  soup_server_add_handler(server, nullptr, on_request, const_cast<asset::AssetTable*>(&table), nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  GError* error = nullptr;
  bool listening = soup_server_listen(server, address, SoupServerListenOptions(0), &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!listening) {
    std::fprintf(stderr, "kv-asset-probe: cannot listen on 127.0.0.1:%u: %s\n", port, error->message);
    g_error_free(error);
    g_object_unref(server);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  // With port 0 the system picks the port, so it is read back from the listening URI rather than
  // taken from the argument.
  std::printf("serving http://127.0.0.1:%d\n", g_uri_get_port(static_cast<GUri*>(uris->data)));
  std::fflush(stdout);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  // Both signals stop the loop from inside it, so the cleanup below runs and serve returns 0.
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  soup_server_disconnect(server);
  g_object_unref(server);
  return 0;
}

}  // namespace kv::probe
