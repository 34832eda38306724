/*
 * Runs a libsoup server on its own thread with a private GLib main context. The constructor starts
 * the thread and waits until serve() publishes the bound port (or -1 on failure); the destructor
 * queues a quit on that context and joins. The /health handler records each request's Origin under
 * the mutex for last_origin() and answers CORS the way the broker does; /ws echoes text frames.
 * BrokerCallbacks is a friend, so its static callbacks reach the private state.
 */
#include "local_broker_stub.h"

#include <libsoup/soup.h>

#include <chrono>

namespace kv::test {

struct BrokerCallbacks {
  // The Origin is stored before any answer, as an empty string when the header is absent, so a
  // test can check what the page sent even for a refused origin.
  static void http(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self_ptr) {
    auto* self = static_cast<LocalBrokerStub*>(self_ptr);
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    const char* origin = soup_message_headers_get_one(request, "Origin");
    {
      std::lock_guard lock(self->mutex_);
      self->last_origin_ = origin ? origin : "";
    }
    // Only our origin is let in, as the broker does.
    if (origin && std::string(origin) == "kv://localhost") {
      soup_message_headers_append(response, "Access-Control-Allow-Origin", origin);
      soup_message_headers_append(response, "Vary", "Origin");
    }
    std::string method = soup_server_message_get_method(msg);
    // A preflight gets 204 with the allowed methods and headers and no body.
    if (method == "OPTIONS") {
      soup_message_headers_append(response, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      soup_message_headers_append(response, "Access-Control-Allow-Headers", "authorization, content-type");
      soup_server_message_set_status(msg, 204, nullptr);
      return;
    }
    // For example, a GET is answered with {"ok":true,"method":"GET"}.
    std::string body = "{\"ok\":true,\"method\":\"" + method + "\"}";
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  static void websocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn, gpointer) {
    // The extra reference keeps the connection alive after this handler returns; the "closed"
    // handler drops it.
    g_object_ref(conn);
    g_signal_connect(conn, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                       if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
                       gsize size = 0;
                       const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
                       // Text frames only: "hi" comes back as "echo:hi", and binary frames are
                       // ignored.
                       std::string reply = "echo:" + std::string(data, size);
                       soup_websocket_connection_send_text(c, reply.c_str());
                     }), nullptr);
    g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer) { g_object_unref(c); }),
                     nullptr);
  }
};

LocalBrokerStub::LocalBrokerStub() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { serve(); });
  // Waits at most 500 × 10 ms = 5 s; if the server has not bound by then, port() still returns 0.
  for (int i = 0; i < 500 && port_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LocalBrokerStub::~LocalBrokerStub() {
  // The quit is queued on the server's own context, so the loop is stopped from its own thread;
  // only after the join are the loop and context released.
  g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::string LocalBrokerStub::last_origin() const {
  std::lock_guard lock(mutex_);
  return last_origin_;
}

void LocalBrokerStub::serve() {
  // Made thread-default first, so the server's sources attach to context_, the one loop_ runs.
  g_main_context_push_thread_default(context_);
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, "/health", BrokerCallbacks::http, this, nullptr);
  soup_server_add_websocket_handler(server, "/ws", nullptr, nullptr, BrokerCallbacks::websocket, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port; the server listens on IPv4 loopback only.
  if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    GSList* uris = soup_server_get_uris(server);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop_);
  } else {
    // -1 ends the constructor's wait at once instead of letting it time out.
    port_ = -1;
    g_error_free(error);
  }
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_context_pop_thread_default(context_);
}

}  // namespace kv::test
