/*
 * Move-only owners for GLib resources: GObjectPtr holds one GObject reference and drops it on
 * reset or destruction, and SignalConnection disconnects one signal handler when it goes away. A
 * move nulls the source, so exactly one owner releases the resource.
 */
#pragma once
#include <glib-object.h>

#include <utility>

namespace kv::gtk {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns without adding one; for a borrowed pointer use
  // ref().
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    // The source is nulled before reset runs, so moving an object onto itself keeps its pointer
    // instead of dropping it.
    reset(std::exchange(o.ptr_, nullptr));
    return *this;
  }
  ~GObjectPtr() { reset(); }

  static GObjectPtr ref(T* borrowed) {
    return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
  }
  void reset(T* adopted = nullptr) {
    if (ptr_) g_object_unref(ptr_);
    ptr_ = adopted;
  }
  T* get() const { return ptr_; }
  // Hands the reference to the caller, who must unref it; the destructor then does nothing.
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A signal handler that is disconnected when this goes away.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& o) noexcept
      : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    disconnect();
    instance_ = std::exchange(o.instance_, nullptr);
    id_ = std::exchange(o.id_, 0);
    return *this;
  }
  ~SignalConnection() { disconnect(); }

 private:
  void disconnect() {
    // Checking that the handler is still connected avoids disconnecting a handler that was already
    // removed elsewhere.
    if (instance_ && id_ && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
  }
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace kv::gtk
