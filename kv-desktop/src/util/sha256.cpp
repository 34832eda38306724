/*
 * Hashes bytes to lower-case hex SHA-256 through GLib, copying the result out before freeing
 * GLib's buffer.
 */
#include "util/sha256.h"

#include <glib.h>

namespace kv {

std::string sha256_hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                           reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

}  // namespace kv
