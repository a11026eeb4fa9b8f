#pragma once

#include <glib-object.h>

#include <memory>

// Owning handles for the GLib values the shell's components keep.
namespace vantle::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p)
      g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e)
      g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace vantle::shell::gtk
