/*
 * Serves the web view's kv requests. on_request refs the request and posts its URI to the worker
 * pool, where it is resolved against the asset table. dispatch brings the result back to the main
 * loop. There, finish answers WebKit with an error or with a response carrying the body, status,
 * content type and CORS header, and the extra reference is dropped. The server object is not
 * captured by the jobs, only the table and the request.
 */
#include "platform/gtk/scheme_server.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <variant>

#include "asset/asset_server.h"
#include "asset/origin.h"
#include "platform/gtk/main_loop.h"

namespace kv::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, asset::ResolveResult& result) {
  if (auto* error = std::get_if<asset::ResolveError>(&result)) {
    // Every resolve error reaches WebKit as not-found, carrying the resolver's message.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error->message.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto& answer = std::get<asset::AssetResponse>(result);
  // The body moves into the GBytes; WebKit reads it straight from there.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  // A std::string gives both the response and the header a nul-terminated copy of the type.
  std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(answer.allow_origin).c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the references taken here are dropped; the request was finished with the response above.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void SchemeServer::install(WebKitWebContext* context) {
  std::string scheme(asset::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeServer::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void SchemeServer::on_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<SchemeServer*>(self_ptr);
  // Keeps the request alive while the worker resolves it; the matching unref runs on the main loop
  // right after finish.
  g_object_ref(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  self->pool_.post([table = &self->table_, request, uri = std::move(uri)] {
    // The result sits in a shared_ptr so the dispatched lambda copies a pointer, not the
    // decompressed body.
    auto result = std::make_shared<asset::ResolveResult>(asset::resolve(*table, uri));
    dispatch([request, result] {
      finish(request, *result);
      g_object_unref(request);
    });
  });
}

}  // namespace kv::gtk
