/*
 * Copies the job to the heap and hands it to the default main context, which runs it once (at once
 * if this thread owns that context) and then frees it.
 */
#include "platform/gtk/main_loop.h"

#include <glib.h>

namespace kv::gtk {

void dispatch(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace kv::gtk
