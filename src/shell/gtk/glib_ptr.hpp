#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>

// Owning handles for GLib values, so that no early return can leak a reference.
namespace vantle::shell::gtk {

// Calls `Release` on a non-null pointer.
template <auto Release>
struct GLibRelease {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p)
      Release(p);
  }
};

// A GObject (a connection, an application, a web view's parts), one reference.
template <class T>
using Owned = std::unique_ptr<T, GLibRelease<g_object_unref>>;

// Takes a new reference to `p` (for objects that GLib only lends).
template <class T>
Owned<T> owned_ref(T* p) {
  if (p)
    g_object_ref(p);
  return Owned<T>(p);
}

using OwnedError = std::unique_ptr<GError, GLibRelease<g_error_free>>;
using OwnedChars = std::unique_ptr<gchar, GLibRelease<g_free>>;
// A string vector (g_strfreev), and one whose strings GLib only lends (g_free of the array).
using OwnedStrv = std::unique_ptr<gchar*, GLibRelease<g_strfreev>>;
using OwnedStrvArray = std::unique_ptr<const gchar*, GLibRelease<g_free>>;
// A value that is not floating: one taken from g_variant_get, a lookup, a reply, or sunk.
using OwnedVariant = std::unique_ptr<GVariant, GLibRelease<g_variant_unref>>;
using OwnedVariantIter = std::unique_ptr<GVariantIter, GLibRelease<g_variant_iter_free>>;
using OwnedNodeInfo = std::unique_ptr<GDBusNodeInfo, GLibRelease<g_dbus_node_info_unref>>;
using OwnedMainContext = std::unique_ptr<GMainContext, GLibRelease<g_main_context_unref>>;
using OwnedSource = std::unique_ptr<GSource, GLibRelease<g_source_unref>>;

// A GError's message, for the texts that report it.
inline std::string error_text(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

}  // namespace vantle::shell::gtk
