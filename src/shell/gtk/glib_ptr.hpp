#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

// Owning handles for GLib values, so that no early return can leak a reference.
namespace vantle::shell::gtk {

struct OwnedUnref {
  void operator()(gpointer p) const noexcept {
    if (p)
      g_object_unref(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, OwnedUnref>;

// Takes a new reference to `p` (for objects that GLib only lends).
template <class T>
Owned<T> owned_ref(T* p) {
  if (p)
    g_object_ref(p);
  return Owned<T>(p);
}

struct OwnedErrorFree {
  void operator()(GError* e) const noexcept {
    if (e)
      g_error_free(e);
  }
};
using OwnedError = std::unique_ptr<GError, OwnedErrorFree>;

struct OwnedCharsFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using OwnedChars = std::unique_ptr<gchar, OwnedCharsFree>;

inline std::string error_text(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

}  // namespace vantle::shell::gtk
