"""The system-wide shortcut through a stand-in GlobalShortcuts portal on the test's session
bus: where the X11 grab is refused (here another client holds the keys, as no grab is
possible on Wayland), the program binds Ctrl+Alt+F through the portal, and the portal's
Activated signal toggles the window as the key press does. The portal may take its time
(a desktop asks the user first): the program goes on meanwhile, and a request it gives up is
closed."""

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
REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
</interface></node>"""
# A held answer goes out by itself after this long, well before the program would give up.
HELD_SECONDS = 20


class StandInPortal:
    """Answers CreateSession and BindShortcuts through Request objects, as the portal does;
    `bind_response` is what it answers to BindShortcuts (0: bound, 1: the user cancelled).
    `bind_answer` says when: "now", "held" (once release() is called, as when the user
    answers the portal's dialog, or after HELD_SECONDS) or "never"."""

    def __init__(self, bind_response=0, bind_answer="now"):
        self.bind_response = bind_response
        self.bind_answer = bind_answer
        self.sessions = []  # (sender, session handle)
        self.binds = []  # (session handle, [(id, {properties})])
        self.bind_requests = []  # request handles of the BindShortcuts calls
        self.answered = []  # (request handle, time.monotonic()) of each Response sent
        self.closed = []  # request handles whose Close was called
        self._held = None
        self._lock = threading.Lock()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
        self._objects = [self.bus.register_object(PORTAL_PATH, node.interfaces[0], self._call, self._property, None)]
        self._session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        self._request_info = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0]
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
        with self._lock:
            if path in self.closed or any(p == path for p, _ in self.answered):
                return False
            self.answered.append((path, time.monotonic()))
        self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (response, results)))
        return False

    def _request_call(self, conn, sender, path, iface, method, params, invocation):
        with self._lock:
            self.closed.append(path)
        invocation.return_value(None)

    def _request(self, sender, token):
        path = f"{PORTAL_PATH}/request/{self._sender_part(sender)}/{token}"
        self._objects.append(self.bus.register_object(path, self._request_info, self._request_call, None, None))
        return path

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "CreateSession":
            (options,) = params.unpack()
            request = self._request(sender, options["handle_token"])
            session = f"{PORTAL_PATH}/session/{self._sender_part(sender)}/{options['session_handle_token']}"
            self._objects.append(self.bus.register_object(session, self._session_info,
                                                          lambda *a: a[-1].return_value(None), None, None))
            self.sessions.append((sender, session))
            invocation.return_value(GLib.Variant("(o)", (request,)))
            GLib.idle_add(self._respond, sender, request, 0,
                          {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = params.unpack()
            request = self._request(sender, options["handle_token"])
            self.binds.append((session, shortcuts))
            self.bind_requests.append(request)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                            "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                     for sid, props in shortcuts]
            results = {"shortcuts": GLib.Variant("a(sa{sv})", bound)} if self.bind_response == 0 else {}
            answer = (sender, request, self.bind_response, results)
            if self.bind_answer == "now":
                GLib.idle_add(self._respond, *answer)
            elif self.bind_answer == "held":
                self._held = answer
                GLib.timeout_add_seconds(HELD_SECONDS, self._respond, *answer)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def release(self):
        """Sends the held answer to BindShortcuts now."""
        GLib.idle_add(self._respond, *self._held)

    def bind_answered(self):
        with self._lock:
            return [t for p, t in self.answered if p in self.bind_requests]

    def signal(self, member, session, shortcut_id):
        sender = self.sessions[-1][0]
        self.bus.emit_signal(sender, PORTAL_PATH, SHORTCUTS, member,
                             GLib.Variant("(osta{sv})", (session, shortcut_id, int(time.time() * 1000), {})))
        self.bus.flush_sync(None)

    def quit_program(self):
        """Clicks "Salir" in the program's tray menu, on the connection that asked the portal."""
        sender = self.sessions[-1][0]

        def call(method, args, reply):
            return self.bus.call_sync(sender, "/MenuBar", "com.canonical.dbusmenu", method, args,
                                      GLib.VariantType(reply) if reply else None,
                                      Gio.DBusCallFlags.NONE, 10000, None)

        _, (_, _, children) = call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        quit_id = next(c[0] for c in children if c[1].get("label") == "Salir")
        call("Event", GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)), None)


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

    def start(self, bind_response, bind_answer="now"):
        self.portal = StandInPortal(bind_response, bind_answer)
        self.program.start()
        return self.server.wait_report(timeout=60, client="app", event="ready")

    def bridge_answers(self):
        report = self.server.run("app", "return await window.__VANTLE_BRIDGE__.invoke('skills_roots', {});")
        self.assertIsNone(report["error"])
        self.assertIsInstance(report["result"], list)

    def assert_activated_toggles(self, session, shortcut_id):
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

    def test_bound_through_the_portal_and_activated_toggles(self):
        self.start(bind_response=0)
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        session, shortcuts = self.portal.binds[-1]
        self.assertEqual(session, self.portal.sessions[-1][1])
        self.assertEqual(len(shortcuts), 1)
        shortcut_id, properties = shortcuts[0]
        self.assertEqual(properties["preferred_trigger"], "CTRL+ALT+f")
        self.assertFalse(os.path.exists(self.marker), "no warning when the portal binds the shortcut")
        self.assert_activated_toggles(session, shortcut_id)

    def test_a_slow_portal_holds_nothing_up_and_binds_when_it_answers(self):
        self.start(bind_response=0, bind_answer="held")
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        self.assertEqual(self.portal.bind_answered(), [], "the page waited for the portal")
        self.bridge_answers()
        self.assertEqual(self.portal.bind_answered(), [], "the bridge waited for the portal")
        self.assertFalse(os.path.exists(self.marker), "no warning while the portal has not answered")
        # The user answers the portal's dialog several seconds later.
        time.sleep(5)
        self.portal.release()
        wait_for(self.portal.bind_answered, what="the portal's answer")
        session, shortcuts = self.portal.binds[-1]
        self.assert_activated_toggles(session, shortcuts[0][0])
        self.assertFalse(os.path.exists(self.marker), "no warning when the portal binds the shortcut")
        self.assertEqual(self.portal.closed, [], "no request answered is closed")

    def test_a_portal_that_never_answers_holds_nothing_up_and_is_closed_at_quit(self):
        self.start(bind_response=0, bind_answer="never")
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        self.bridge_answers()
        self.assertFalse(os.path.exists(self.marker), "no warning while the portal has not answered")
        self.portal.quit_program()
        self.assertEqual(self.program.wait(timeout=20), 0)
        wait_for(lambda: self.portal.closed, timeout=5, what="the pending request's Close")
        self.assertEqual(self.portal.closed, self.portal.bind_requests)

    def test_a_refused_binding_shows_the_warning_once(self):
        self.start(bind_response=1)
        wait_for(lambda: self.portal.binds, what="a BindShortcuts call")
        wait_for(lambda: os.path.exists(self.marker), what="the shortcut warning's marker")


if __name__ == "__main__":
    unittest.main()
