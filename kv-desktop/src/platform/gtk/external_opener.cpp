/*
 * Sends links that ask for a new window to the system. http, https and mailto addresses go to the
 * launcher unchanged. An address under the asset origin is resolved on a worker, written into the
 * private folder and handed over as a file URI. Anything else, or anything that does not resolve
 * to the document asked for, goes to the refusal callback. The worker job holds its own copies of
 * the folder and callbacks, and it reports back only through dispatch, so the callbacks run on the
 * main loop.
 */
#include "platform/gtk/external_opener.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <variant>

#include "asset/asset_server.h"
#include "asset/origin.h"
#include "platform/gtk/main_loop.h"

namespace kv::gtk {
namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
  // compare clamps the count to the string's length, so a string shorter than the prefix compares
  // unequal instead of throwing.
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool has_scheme(const std::string& uri, const char* scheme) {
  // Null when the text has no valid scheme. The match ignores case, so "HTTPS:" counts as https.
  gchar* s = g_uri_parse_scheme(uri.c_str());
  bool same = s && g_ascii_strcasecmp(s, scheme) == 0;
  g_free(s);
  return same;
}

}  // namespace

std::string local_file_name(const std::string& served_key) {
  // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole key is kept;
  // "/docs/a.pdf" gives "a.pdf", while "/docs/" gives "" and then "document".
  std::string name = served_key.substr(served_key.rfind('/') + 1);
  for (char& c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (name.empty()) name = "document";
  // "..", for example, becomes "_..", which is neither hidden nor a parent reference.
  if (name.front() == '.') name.insert(0, "_");
  return name;
}

ExternalOpener::ExternalOpener(const asset::AssetTable& table, app::WorkerPool& pool,
                               std::string folder, Launcher launch, Refusal refuse)
    : table_(table), pool_(pool), folder_(std::move(folder)), launch_(std::move(launch)), refuse_(std::move(refuse)) {}

void ExternalOpener::prepare_folder(const std::string& folder) {
  g_mkdir_with_parents(folder.c_str(), 0700);
  // An existing folder keeps its old mode through g_mkdir_with_parents, so the mode is set again.
  g_chmod(folder.c_str(), 0700);
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
}

void ExternalOpener::open(const std::string& uri) {
  if (has_scheme(uri, "http") || has_scheme(uri, "https") || has_scheme(uri, "mailto")) {
    launch_(uri);
    return;
  }
  // Requiring the "/" after the origin keeps out an address that merely begins with the origin's
  // text followed by other characters.
  if (!starts_with(uri, std::string(asset::kOrigin) + "/")) {
    refuse_(uri, "not a web address or a stored document");
    return;
  }
  // The job owns copies of what it needs: it may still be queued when the
  // window and this object are gone.
  pool_.post([table = &table_, folder = folder_, launch = launch_, refuse = refuse_, uri] {
    auto result = asset::resolve(*table, uri);
    auto* answer = std::get_if<asset::AssetResponse>(&result);
    // An answer served from /index.html for any other request path is treated as not stored, so
    // only the document actually asked for is written.
    if (!answer || (answer->served_key == "/index.html" && answer->request_path != "index.html")) {
      dispatch([refuse, uri] { refuse(uri, "not stored"); });
      return;
    }
    gchar* path = g_build_filename(folder.c_str(), local_file_name(answer->served_key).c_str(), nullptr);
    GError* error = nullptr;
    // CONSISTENT writes through a temporary file that is then renamed, so the launched application
    // never reads a half-written file; the mode is 0600.
    bool written = g_file_set_contents_full(path, answer->body.data(), static_cast<gssize>(answer->body.size()),
                                            G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
    // The URI is made only after a successful write. Either failure sets error, and the check
    // below reports both the same way.
    gchar* file_uri = written ? g_filename_to_uri(path, nullptr, &error) : nullptr;
    if (error) {
      dispatch([refuse, uri, why = std::string("cannot write it: ") + error->message] { refuse(uri, why); });
      g_error_free(error);
    } else {
      dispatch([launch, target = std::string(file_uri)] { launch(target); });
    }
    g_free(file_uri);
    g_free(path);
  });
}

}  // namespace kv::gtk
