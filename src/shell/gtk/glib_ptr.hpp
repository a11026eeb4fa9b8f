#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

// Owning handles for GLib values, so that no early return can leak a reference.
namespace vantle::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p)
      g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `p` (for objects that GLib only lends).
template <class T>
GObjectPtr<T> ref_object(T* p) {
  if (p)
    g_object_ref(p);
  return GObjectPtr<T>(p);
}

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e)
      g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

inline std::string error_text(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

}  // namespace vantle::shell::gtk
