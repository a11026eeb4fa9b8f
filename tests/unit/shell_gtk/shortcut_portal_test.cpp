/*
 * Runs PortalGlobalShortcut against StandInPortal, which owns the portal's name on a private bus
 * that PrivateBus starts before any test. StandInPortal answers CreateSession and BindShortcuts by
 * registering Request and Session objects at paths built from the caller's handle tokens, then
 * emits Response to that caller. For BindShortcuts, the Response goes out after the method reply,
 * before it, or never. run_until drives the default main context, where the portal's handlers and
 * the client's replies are both dispatched. The tests check the outcome callback, delivery of
 * Activated and which objects receive Close, in order.
 */
#include "shell/gtk/shortcut_portal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The registration through a stand-in GlobalShortcuts portal on a private session bus, its
// answers held, sent early or never, as a desktop whose dialog waits for the user does.
namespace {

using vantle::Result;
using vantle::shell::Shortcut;
using vantle::shell::ShortcutState;
using vantle::shell::gtk::PortalGlobalShortcut;

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";

// on_call tells the two methods apart by name alone, and on_property answers 1 for any property
// read.
constexpr const char* PORTAL_XML =
    R"xml(<node><interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";
// serve registers both interfaces at every request and session path, so a Close on either kind of
// object is recorded the same way in closed.
constexpr const char* CLOSE_XML = R"xml(<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/></interface><interface name="org.freedesktop.portal.Session">
  <method name="Close"/></interface></node>)xml";

const Shortcut TOGGLE{Shortcut::Control | Shortcut::Alt, "KeyF", 1};

// Its bus lives for the whole program: the session bus connection is one per process.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at this daemon, so a client that asks
    // for the session bus reaches it.
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  static const gchar* address() { return g_test_dbus_get_bus_address(bus_); }

 private:
  // Static, so address() works without an instance once SetUp has run.
  static inline GTestDBus* bus_ = nullptr;
};
// The pointer is kept only so that registration runs during static initialisation; gtest owns the
// environment from then on.
[[maybe_unused]] const auto* const private_bus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs the default main context until `done` holds, or for at most `limit`.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A 20 ms timer that does nothing wakes the blocking iteration, so the loop sees the deadline
  // even when no other event arrives.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // done is checked once more, so a condition met on the last iteration still counts.
  return done();
}

// The portal, on a connection of its own. `bind` says how it answers BindShortcuts.
class StandInPortal {
 public:
  // Now sends the Response after the method reply, BeforeReply sends it before, and Never leaves
  // the request open until someone closes it.
  enum class Answer { Now, BeforeReply, Never };

  explicit StandInPortal(Answer bind) : bind_(bind) {
    bus_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    portal_info_ = g_dbus_node_info_new_for_xml(PORTAL_XML, nullptr);
    close_info_ = g_dbus_node_info_new_for_xml(CLOSE_XML, nullptr);
    // One table serves every instance; this is passed as user data so the static callbacks reach
    // the right portal.
    static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    registrations_.push_back(g_dbus_connection_register_object(
        bus_, PORTAL_PATH, portal_info_->interfaces[0], &vtable, this, nullptr, nullptr));
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", PORTAL_NAME, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    // A reply of 1 means this connection became the name's primary owner; without that, the
    // client's calls would not arrive here.
    EXPECT_EQ(reply, 1u) << "the portal's name";
  }

  ~StandInPortal() {
    // The name is released first, then every registered object is removed, including each request
    // and session added by serve.
    g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "ReleaseName",
                                g_variant_new("(s)", PORTAL_NAME), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                -1, nullptr, nullptr);
    for (guint id : registrations_)
      g_dbus_connection_unregister_object(bus_, id);
    g_dbus_node_info_unref(portal_info_);
    g_dbus_node_info_unref(close_info_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // The signal is sent only to the last caller, on the session it created, with a zero timestamp.
  // It depends on CreateSession having run, so that client_ and session_ are set.
  void activate() {
    g_dbus_connection_emit_signal(bus_, client_.c_str(), PORTAL_PATH, SHORTCUTS, "Activated",
                                  g_variant_new("(ost@a{sv})", session_.c_str(), "toggle-window",
                                                guint64{0}, g_variant_new("a{sv}", nullptr)),
                                  nullptr);
  }

  std::vector<std::string> bind_requests;  // in the order asked
  std::vector<std::string> closed;         // requests and sessions, in the order closed

 private:
  // Both interfaces share one path, and the path comes back so that callers can keep it.
  std::string serve(const std::string& path) {
    static const GDBusInterfaceVTable vtable{on_close, nullptr, nullptr, {}};
    for (int i = 0; i < 2; ++i) {
      registrations_.push_back(g_dbus_connection_register_object(
          bus_, path.c_str(), close_info_->interfaces[i], &vtable, this, nullptr, nullptr));
    }
    return path;
  }

  // Response code 0 with the given results, sent only to the current caller.
  void respond(const std::string& path, GVariant* results) {
    g_dbus_connection_emit_signal(bus_, client_.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", 0u, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer p) {
    auto* self = static_cast<StandInPortal*>(p);
    self->client_ = sender;
    // The unique name without its leading colon and with dots turned into underscores, as portal
    // request paths use it; for example, ":1.42" becomes "1_42".
    std::string part = sender + 1;
    for (char& c : part) {
      if (c == '.')
        c = '_';
    }
    const gchar* token = nullptr;
    // The options dictionary is the last argument of both methods, so one lookup serves both.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string request =
        self->serve(std::string(PORTAL_PATH) + "/request/" + part + "/" + (token ? token : ""));
    if (std::string(method) == "CreateSession") {
      const gchar* session_token = nullptr;
      g_variant_lookup(options, "session_handle_token", "&s", &session_token);
      self->session_ = self->serve(std::string(PORTAL_PATH) + "/session/" + part + "/" +
                                   (session_token ? session_token : ""));
      // The reply carrying the request path goes before the Response, so the client learns the
      // handle first.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(self->session_.c_str()));
      self->respond(request, g_variant_builder_end(&results));
    } else {
      // Recorded before any answer, so tests can wait on it even with Never.
      self->bind_requests.push_back(request);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // The shortcuts asked for are echoed back as the ones bound.
      GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
      g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
      g_variant_unref(shortcuts);
      // Sunk to a plain reference, so that it stays valid whichever branch sends it and is
      // released once at the end.
      GVariant* answer = g_variant_ref_sink(g_variant_builder_end(&results));
      if (self->bind_ == Answer::BeforeReply)
        self->respond(request, answer);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      if (self->bind_ == Answer::Now)
        self->respond(request, answer);
      g_variant_unref(answer);
    }
    g_variant_unref(options);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
  }

  static void on_close(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                       const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer p) {
    // Each Close records its path before an empty reply.
    static_cast<StandInPortal*>(p)->closed.emplace_back(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  Answer bind_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* portal_info_ = nullptr;
  GDBusNodeInfo* close_info_ = nullptr;
  std::vector<guint> registrations_;
  std::string client_;
  std::string session_;

 public:
  const std::string& session() const { return session_; }
};

struct Outcomes {
  std::vector<Result<void>> seen;
  // Every outcome is appended, so a second report would show up as a second entry; the Outcomes
  // must outlive the registration that holds this callback.
  vantle::shell::ShortcutRegistered record() {
    return [this](Result<void> outcome) { seen.push_back(std::move(outcome)); };
  }
};

TEST(PortalGlobalShortcut, BindsWhetherTheAnswerComesAfterOrBeforeTheCallsReply) {
  // Each order gets its own portal and shortcut, so nothing carries over between passes.
  for (auto answer : {StandInPortal::Answer::Now, StandInPortal::Answer::BeforeReply}) {
    StandInPortal portal(answer);
    std::vector<ShortcutState> pressed;
    PortalGlobalShortcut shortcut([&](const Shortcut& s, ShortcutState state) {
      EXPECT_EQ(s, TOGGLE);
      pressed.push_back(state);
    });
    Outcomes outcomes;
    shortcut.register_shortcut(TOGGLE, outcomes.record());
    ASSERT_TRUE(run_until([&] { return !outcomes.seen.empty(); }));
    ASSERT_EQ(outcomes.seen.size(), 1u);
    EXPECT_TRUE(outcomes.seen[0]) << outcomes.seen[0].error();
    portal.activate();
    ASSERT_TRUE(run_until([&] { return !pressed.empty(); }));
    EXPECT_EQ(pressed, std::vector{ShortcutState::Pressed});
    // A successful binding leaves the request and session open.
    EXPECT_TRUE(portal.closed.empty());
  }
}

// A request given up is closed, and its session with it: at the time-out (a refusal, told
// once), at the program's end and when a second registration replaces it (told nothing).
TEST(PortalGlobalShortcut, ARequestGivenUpIsClosed) {
  {
    StandInPortal portal(StandInPortal::Answer::Never);
    // A 300 ms limit makes the Never portal's silence time out within the run.
    PortalGlobalShortcut shortcut(nullptr, std::chrono::milliseconds(300));
    Outcomes outcomes;
    shortcut.register_shortcut(TOGGLE, outcomes.record());
    // Two closes are expected: the request and then its session.
    ASSERT_TRUE(run_until([&] { return portal.closed.size() == 2; }));
    ASSERT_EQ(outcomes.seen.size(), 1u);
    EXPECT_EQ(outcomes.seen[0], vantle::fail("el portal de atajos no contestó a tiempo"));
    EXPECT_EQ(portal.closed, (std::vector{portal.bind_requests.at(0), portal.session()}));
    // An extra half second shows that the refusal is not reported a second time.
    run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(outcomes.seen.size(), 1u);
  }
  {
    StandInPortal portal(StandInPortal::Answer::Never);
    PortalGlobalShortcut shortcut(nullptr);
    Outcomes outcomes;
    shortcut.register_shortcut(TOGGLE, outcomes.record());
    ASSERT_TRUE(run_until([&] { return !portal.bind_requests.empty(); }));
    // give_up closes the pending request and its session without calling back.
    shortcut.give_up();
    ASSERT_TRUE(run_until([&] { return portal.closed.size() == 2; }));
    EXPECT_EQ(portal.closed, (std::vector{portal.bind_requests.at(0), portal.session()}));
    EXPECT_TRUE(outcomes.seen.empty());
  }
  {
    StandInPortal portal(StandInPortal::Answer::Never);
    PortalGlobalShortcut shortcut(nullptr);
    Outcomes first;
    Outcomes second;
    shortcut.register_shortcut(TOGGLE, first.record());
    ASSERT_TRUE(run_until([&] { return !portal.bind_requests.empty(); }));
    // The second registration replaces the first, whose request is closed without either callback
    // being called.
    shortcut.register_shortcut(TOGGLE, second.record());
    ASSERT_TRUE(run_until([&] { return portal.bind_requests.size() == 2; }));
    // Only the first entry is checked: it is the replaced request.
    EXPECT_EQ(portal.closed.at(0), portal.bind_requests.at(0));
    EXPECT_TRUE(first.seen.empty());
    EXPECT_TRUE(second.seen.empty());
  }
}

}  // namespace
