/*
 * Runs a StatusNotifierTray on a private GTestDBus session bus and calls it over a second
 * connection, as a host would. It checks that a handler that fails or throws yields one reply and
 * leaves the tray answering. A replaced global operator new can be armed to throw once on this
 * thread. call arms it, sends the request, pumps the default main context until the reply arrives,
 * then disarms it. Reply owns the returned variant.
 */
#include "shell/gtk/tray_sni.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "fakes/fake_app.hpp"

// Allocation on this thread fails once when armed, so that a handler can be made to fail
// before it answered.
namespace {
// thread_local, so allocations on other threads, such as GDBus's own worker thread, never see the
// armed flag.
thread_local bool fail_next_allocation = false;
}  // namespace

void* operator new(std::size_t size) {
  // Cleared before throwing, so only one allocation fails per arming.
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, so a zero size asks for one byte.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so delete gives it back with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace vantle::shell::gtk {
namespace {

// One call's answer: its value, or the D-Bus error's name.
struct Reply {
  GVariant* value = nullptr;
  std::string error;
  ~Reply() {
    if (value)
      g_variant_unref(value);
  }
};

// The tray on a private session bus, called from a second connection as a host would.
class Tray : public ::testing::Test {
 protected:
  // The bus must be up before its address is read, and the client joins as a message-bus client so
  // it can call the tray by bus name.
  Tray() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    client_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Tray() override {
    // The tray is dropped first, while the bus it was exported on still exists.
    tray_.reset();
    g_object_unref(client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void build(TrayOptions options) {
    options.id = "vantle";
    options.menu = {{false, "toggle", "Mostrar u ocultar la ventana", true, std::nullopt},
                    {false, "quit", "Salir de la aplicación", true, std::nullopt}};
    tray_ = std::make_unique<StatusNotifierTray>();
    ASSERT_TRUE(tray_->build(std::move(options), app_));
  }

  // Calls one method and runs the loop until its answer (or the bus's own time-out) comes.
  void call(const char* path, const char* interface, const char* method, GVariant* params,
            Reply& reply, bool fail_allocation = false) {
    bool done = false;
    struct Wait {
      Reply* reply;
      bool* done;
    } wait{&reply, &done};
    // Armed just before the request is sent; it is cleared again after the reply so a failure that
    // never fired cannot reach a later call.
    fail_next_allocation = fail_allocation;
    g_dbus_connection_call(
        client_, tray_->bus_name().c_str(), path, interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* error = nullptr;
          w->reply->value =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            gchar* name = g_dbus_error_get_remote_error(error);
            // The remote D-Bus error name is kept when there is one, so tests can compare it;
            // otherwise the local message is used.
            w->reply->error = name ? name : error->message;
            g_free(name);
            g_error_free(error);
          }
          *w->done = true;
        },
        &wait);
    // Blocks on the default context until the callback sets done; the -1 time-out leaves the bus's
    // default in force.
    while (!done)
      g_main_context_iteration(nullptr, TRUE);
    fail_next_allocation = false;
  }

  void call_menu(const char* method, GVariant* params, Reply& reply, bool fail = false) {
    call(StatusNotifierTray::MENU_PATH, "com.canonical.dbusmenu", method, params, reply, fail);
  }

  // The tray still answers after whatever came before.
  void expect_alive() {
    Reply layout;
    // Parent 0, depth -1 and no property names ask for the whole menu layout.
    call_menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), layout);
    EXPECT_EQ(layout.error, "");
    ASSERT_NE(layout.value, nullptr);
  }

  GTestDBus* bus_;
  GDBusConnection* client_ = nullptr;
  vantle::testing::FakeApp app_;
  std::unique_ptr<StatusNotifierTray> tray_;
};

TEST_F(Tray, AMenuRequestThatFailsIsAnsweredWithAnError) {
  build({});
  Reply failed;
  call_menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), failed,
            true);
  // The forced bad_alloc comes back as the generic Failed error, with no value.
  EXPECT_EQ(failed.error, "org.freedesktop.DBus.Error.Failed");
  EXPECT_EQ(failed.value, nullptr);
  expect_alive();
}

TEST_F(Tray, HandlersThatThrowLeaveOneAnswerAndALiveTray) {
  int menu_events = 0, icon_events = 0;
  TrayOptions options;
  options.on_menu_event = [&](App&, const std::string& id) {
    ++menu_events;
    if (id == "toggle")
      throw std::runtime_error("menu");
    throw 7;
  };
  options.on_icon_event = [&](App&, const TrayIconEvent&) {
    ++icon_events;
    throw std::runtime_error("icon");
  };
  build(std::move(options));

  // Each item reaches the menu handler, one throwing a standard exception and the other a plain
  // int, and both calls still get a reply without error.
  for (const gint32 item : {1, 2}) {
    Reply event;
    call_menu("Event", g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u), event);
    EXPECT_EQ(event.error, "") << item;
  }
  EXPECT_EQ(menu_events, 2);
  Reply group;
  call_menu(
      "EventGroup",
      g_variant_new_parsed("([(1, 'clicked', <0>, uint32 0), (9, 'clicked', <0>, uint32 0)],)"),
      group);
  ASSERT_NE(group.value, nullptr) << group.error;
  gchar* errors = g_variant_print(group.value, FALSE);
  // Only id 9 is listed in the error array; id 1 reached its throwing handler, which raises the
  // count to 3, and is not listed.
  EXPECT_STREQ(errors, "([9],)");
  g_free(errors);
  EXPECT_EQ(menu_events, 3);

  Reply activate;
  // Activate reaches the icon handler, which throws, and the call still gets a reply without
  // error.
  call(StatusNotifierTray::ITEM_PATH, "org.kde.StatusNotifierItem", "Activate",
       g_variant_new("(ii)", 0, 0), activate);
  EXPECT_EQ(activate.error, "");
  EXPECT_EQ(icon_events, 1);  // the press threw; its release was not delivered
  expect_alive();
}

}  // namespace
}  // namespace vantle::shell::gtk
