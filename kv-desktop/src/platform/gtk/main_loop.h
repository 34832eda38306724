#pragma once
#include <functional>

namespace kv::gtk {

// Runs `job` on the main loop (the GTK thread); callable from any thread.
// Every cross-thread call of the backend goes through here.
void dispatch(std::function<void()> job);

}  // namespace kv::gtk
