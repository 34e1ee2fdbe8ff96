/*
 * A non-null weak_ alone marks a live connection, so failed connects, moved-from holders and
 * repeated disconnects all do nothing.
 */
#include "shell/signal_connection.h"

namespace bml {

void SignalConnection::WeakRefClear::operator()(GWeakRef* ref) const {
  g_weak_ref_clear(ref);
  delete ref;
}

SignalConnection::SignalConnection(gpointer instance, gulong id) : id_(id) {
  if (instance == nullptr || id == 0) return;
  weak_.reset(new GWeakRef);
  g_weak_ref_init(weak_.get(), instance);
}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    // Overwriting weak_ first would leave the old handler connected with no owner.
    disconnect();
    weak_ = std::move(other.weak_);
    id_ = other.id_;
  }
  return *this;
}

void SignalConnection::disconnect() {
  if (!weak_) return;
  // Yields a strong reference, or null once the object is gone, hence the unref below.
  if (gpointer instance = g_weak_ref_get(weak_.get())) {
    if (g_signal_handler_is_connected(instance, id_)) g_signal_handler_disconnect(instance, id_);
    g_object_unref(instance);
  }
  weak_.reset();
}

}  // namespace bml
