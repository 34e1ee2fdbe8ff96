// Owning holders for GLib references: a GObject reference released by g_object_unref, and the
// same shape for the boxed and ref-counted types that have their own unref function. Move-only;
// the rooms over GLib (platform, shell, app) hold their references in these.
#pragma once

#include <glib-object.h>

#include <memory>

namespace bml::platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a *_new result).
template <typename T>
GObjectPtr<T> adopt_ref(T* p) {
  return GObjectPtr<T>(p);
}

// Adds a reference of its own to an object the caller does not own.
template <typename T>
GObjectPtr<T> retain_ref(T* p) {
  if (p != nullptr) g_object_ref(p);
  return GObjectPtr<T>(p);
}

// For types released by a function of their own (GBytes, WebKitUserScript, ...); `Unref` takes
// a T* or, as some libraries declare it, a gpointer.
template <typename T, auto Unref>
struct UnrefWith {
  void operator()(T* p) const {
    if (p != nullptr) Unref(p);
  }
};
template <typename T, auto Unref>
using RefPtr = std::unique_ptr<T, UnrefWith<T, Unref>>;

}  // namespace bml::platform
