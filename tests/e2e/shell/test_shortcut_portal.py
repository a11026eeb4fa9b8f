"""The system-wide shortcut through a stand-in GlobalShortcuts portal on the test's session
bus: where the X11 grab is refused (here another client holds the keys, as no grab is
possible on Wayland), the program binds Ctrl+Alt+F through the portal, and the portal's
Activated signal toggles the window as the key press does."""

import os
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, XK, display  # noqa: E402

from vantle_e2e import Program, StandInServer, env_path, wait_for, x_windows  # noqa: E402

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
APP_ID = env_path("VANTLE_E2E_IDENTIFIER")

PORTAL_XML = f"""<node><interface name="{SHORTCUTS}">
  <method name="CreateSession"><arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{{sv}})" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{{sv}}" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{{sv}}"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
SESSION_XML = """<node><interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
</interface></node>"""


class StandInPortal:
    """Answers CreateSession and BindShortcuts through Request objects, as the portal does;
    `bind_response` is what it answers to BindShortcuts (0: bound, 1: the user cancelled)."""

    def __init__(self, bind_response=0):
        self.bind_response = bind_response
        self.sessions = []  # (sender, session handle)
        self.binds = []  # (session handle, [(id, {properties})])
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
        self._objects = [self.bus.register_object(PORTAL_PATH, node.interfaces[0], self._call, self._property, None)]
        self._session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (PORTAL_NAME, 4)), None,
                                   Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "could not own the portal's name"
        self._loop = GLib.MainLoop()
        self._thread = threading.Thread(target=self._loop.run, daemon=True)
        self._thread.start()

    def close(self):
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", GLib.Variant("(s)", (PORTAL_NAME,)), None,
                           Gio.DBusCallFlags.NONE, -1, None)
        for registration in self._objects:
            self.bus.unregister_object(registration)
        self._loop.quit()

    @staticmethod
    def _sender_part(sender):
        return sender.lstrip(":").replace(".", "_")

    def _respond(self, sender, path, response, results):
        self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (response, results)))
        return False

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "CreateSession":
            (options,) = params.unpack()
            request = f"{PORTAL_PATH}/request/{self._sender_part(sender)}/{options['handle_token']}"
            session = f"{PORTAL_PATH}/session/{self._sender_part(sender)}/{options['session_handle_token']}"
            self._objects.append(self.bus.register_object(session, self._session_info,
                                                          lambda *a: a[-1].return_value(None), None, None))
            self.sessions.append((sender, session))
            invocation.return_value(GLib.Variant("(o)", (request,)))
            GLib.idle_add(self._respond, sender, request, 0,
                          {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = params.unpack()
            request = f"{PORTAL_PATH}/request/{self._sender_part(sender)}/{options['handle_token']}"
            self.binds.append((session, shortcuts))
            invocation.return_value(GLib.Variant("(o)", (request,)))
            bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                            "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                     for sid, props in shortcuts]
            results = {"shortcuts": GLib.Variant("a(sa{sv})", bound)} if self.bind_response == 0 else {}
            GLib.idle_add(self._respond, sender, request, self.bind_response, results)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def signal(self, member, session, shortcut_id):
        sender = self.sessions[-1][0]
        self.bus.emit_signal(sender, PORTAL_PATH, SHORTCUTS, member,
                             GLib.Variant("(osta{sv})", (session, shortcut_id, int(time.time() * 1000), {})))
        self.bus.flush_sync(None)


def hold_toggle_keys():
    """Another X client takes Ctrl+Alt+F first, so the program's own grab is refused."""
    x = display.Display()
    keycode = x.keysym_to_keycode(XK.string_to_keysym("f"))
    root = x.screen().root
    for extra in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
        root.grab_key(keycode, X.ControlMask | X.Mod1Mask | extra, False, X.GrabModeAsync, X.GrabModeAsync)
    x.sync()
    return x


class ShortcutPortalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One connection for all the cases: Xvfb resets when its last client leaves.
        cls.x = hold_toggle_keys()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def setUp(self):
        self.server = StandInServer(env_path("VANTLE_E2E_CERT"), env_path("VANTLE_E2E_KEY"))
        self.program = Program(env_path("VANTLE_E2E_APP"), proxy_url=self.server.proxy_url)
        # The roaming application data folder is the configuration folder on Linux.
        self.marker = os.path.join(self.program.config, APP_ID, "shortcut-warning-shown")

    def tearDown(self):
        self.program.cleanup()
        self.server.close()
        self.portal.close()

    def start(self, bind_response):
        self.portal = StandInPortal(bind_response)
        self.program.start()
        self.server.wait_report(timeout=60, client="app", event="ready")

    def test_bound_through_the_portal_and_activated_toggles(self):
        self.start(bind_response=0)
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        session, shortcuts = self.portal.binds[-1]
        self.assertEqual(session, self.portal.sessions[-1][1])
        self.assertEqual(len(shortcuts), 1)
        shortcut_id, properties = shortcuts[0]
        self.assertEqual(properties["preferred_trigger"], "CTRL+ALT+f")
        self.assertFalse(os.path.exists(self.marker), "no warning when the portal binds the shortcut")

        def visible():
            return bool(x_windows("Vantle"))

        wait_for(visible, what="the window")
        # A window that is shown but not yet focused is focused by the first press; the
        # press on a shown, focused window hides it.
        for _ in range(2):
            self.portal.signal("Activated", session, shortcut_id)
            try:
                wait_for(lambda: not visible(), timeout=3, what="the window to hide")
                break
            except AssertionError:
                continue
        self.assertFalse(visible(), "Activated hides the focused window")
        # The release does nothing; another shortcut id and another session do nothing.
        self.portal.signal("Deactivated", session, shortcut_id)
        self.portal.signal("Activated", session, "another-shortcut")
        self.portal.signal("Activated", "/org/freedesktop/portal/desktop/session/other/s", shortcut_id)
        time.sleep(1.5)
        self.assertFalse(visible(), "only the shortcut's own activation toggles")
        self.portal.signal("Activated", session, shortcut_id)
        wait_for(visible, what="the window to show again")

    def test_a_refused_binding_shows_the_warning_once(self):
        self.start(bind_response=1)
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        wait_for(lambda: os.path.exists(self.marker), what="the shortcut warning's marker")


if __name__ == "__main__":
    unittest.main()
