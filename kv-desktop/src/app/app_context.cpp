/*
 * Builds the shell's read-only context. It decodes the embedded 32 x 32 window icon into tightly
 * packed RGBA rows through a GdkPixbuf PNG loader and keeps the 128 x 128 PNG as raw bytes. It
 * also derives per-user data, cache and state folders from the XDG base directories and the
 * identifier. Any icon problem turns the whole build into a ContextError.
 */
#include "app/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstring>

#include "app/embedded_icons.h"

namespace kv::app {
namespace {

std::variant<RgbaImage, ContextError> decode_rgba(std::string_view png, int want_w, int want_h) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  // The pixbuf belongs to the loader, so it is only read here and is released with the loader at
  // the end.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Stays as this plain message when no error is reported but there is no pixbuf, including when
  // no loader could be created.
  std::variant<RgbaImage, ContextError> result = ContextError{"the window icon cannot be decoded"};
  if (error) {
    result = ContextError{std::string("the window icon cannot be decoded: ") + error->message};
    g_error_free(error);
  } else if (pixbuf && gdk_pixbuf_get_width(pixbuf) == want_w &&
             gdk_pixbuf_get_height(pixbuf) == want_h && gdk_pixbuf_get_has_alpha(pixbuf) &&
             gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    RgbaImage image{want_w, want_h, std::vector<std::uint8_t>(std::size_t(want_w) * want_h * 4)};
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    // Pixbuf rows may be padded up to the rowstride, so each row is copied on its own; a 32 x 32
    // image copies 128 bytes per row into a 4096-byte buffer.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < want_h; ++y)
      std::memcpy(image.pixels.data() + std::size_t(y) * want_w * 4, src + std::size_t(y) * stride,
                  std::size_t(want_w) * 4);
    result = std::move(image);
  } else if (pixbuf) {
    result = ContextError{"the window icon is not a 32 x 32 RGBA image"};
  }
  if (loader) g_object_unref(loader);
  return result;
}

}  // namespace

std::variant<AppContext, ContextError> build_app_context() {
  AppContext context;
  auto icon = decode_rgba(icon_32_png(), 32, 32);
  if (auto* e = std::get_if<ContextError>(&icon)) return *e;
  context.window_icon = std::move(std::get<RgbaImage>(icon));
  context.large_icon_png = std::string(icon_128_png());
  if (context.large_icon_png.empty()) return ContextError{"the About panel icon is missing"};

  // Each path is a newly allocated glib string, copied into the context and then freed.
  gchar* data = g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr);
  gchar* state = g_build_filename(g_get_user_state_dir(), context.identifier.c_str(), nullptr);
  context.state_dir = state;
  g_free(state);
  context.data_dir = data;
  context.cache_dir = cache;
  g_free(data);
  g_free(cache);
  return context;
}

}  // namespace kv::app
