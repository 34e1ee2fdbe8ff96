// A GLib signal handler owned by an RAII holder: the handler is disconnected when the holder
// goes, unless the object has gone first (the holder keeps only a weak reference to it), so a
// closed window or a dropped view never calls into freed state. Move-only; main thread only.
#pragma once

#include <glib-object.h>

#include <memory>

namespace bml {

class SignalConnection {
 public:
  SignalConnection() = default;
  // Takes over handler `id` connected on `instance`.
  SignalConnection(gpointer instance, gulong id);
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&&) noexcept = default;
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect();
  bool connected() const { return weak_ != nullptr; }

 private:
  struct WeakRefClear {
    void operator()(GWeakRef* ref) const;
  };
  std::unique_ptr<GWeakRef, WeakRefClear> weak_;  // heap-held: a GWeakRef must not move
  gulong id_ = 0;
};

// Connects `callback` with `data` owned by the connection: `data` is deleted when the handler
// is disconnected or the object is finalized.
template <typename Data>
SignalConnection connect_owned(gpointer instance, const char* signal, GCallback callback,
                               Data* data) {
  const gulong id = g_signal_connect_data(
      instance, signal, callback, data, [](gpointer p, GClosure*) { delete static_cast<Data*>(p); },
      G_CONNECT_DEFAULT);
  return SignalConnection(instance, id);
}

// Connects `callback` with borrowed `data` that outlives the connection.
inline SignalConnection connect_signal(gpointer instance, const char* signal, GCallback callback,
                                       gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, callback, data));
}

}  // namespace bml
