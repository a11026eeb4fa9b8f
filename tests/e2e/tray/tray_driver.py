#!/usr/bin/python3
"""Drives the product build on its own X server and session bus (run it through ctest,
which starts it in lib/session.sh). It stands in for the desktop's notification server
and StatusNotifierWatcher, talks to the tray item over D-Bus and to the window over X11.

usage: tray_driver.py CASE
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, XK, display, protocol  # noqa: E402

from vantle_e2e import Program as Run, env_path  # noqa: E402

TIMEOUT = 30.0
TRAY_HINT = ("Vantle sigue en la bandeja",
             "Ábrela desde su icono. Para cerrarla del todo, elige «Salir» en su menú.")
SHORTCUT_WARNING = ("El atajo Ctrl+Alt+F no está disponible",
                    "Otra app lo está usando o el sistema no permite atajos globales. "
                    "Vantle sigue en la bandeja.")

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def fail(message):
    raise AssertionError(message)


class Desktop:
    """The session bus stand-ins and the X server, as a desktop would offer them."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.notifications = []  # (app_name, summary, body, hints)
        self.items = []  # (sender, service)
        self._serve("/org/freedesktop/Notifications", NOTIFY_XML, self._notify_call)
        self._serve("/StatusNotifierWatcher", WATCHER_XML, self._watcher_call, self._watcher_prop)
        self._own("org.freedesktop.Notifications")
        self._own("org.kde.StatusNotifierWatcher")
        self.x = display.Display()

    def _serve(self, path, xml, call, prop=None):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        self.bus.register_object(path, info, call, prop, None)

    def _own(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "RequestName",
                                   GLib.Variant("(su)", (name, 4)), None,
                                   Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            fail("could not own " + name)

    def _notify_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app_name, _, _, summary, body, _, hints, _ = params.unpack()
            self.notifications.append((app_name, summary, body, hints))
            invocation.return_value(GLib.Variant("(u)", (len(self.notifications),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))

    def _watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _watcher_prop(self, conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for _, s in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def pump(self):
        ctx = GLib.MainContext.default()
        while ctx.iteration(False):
            pass

    def wait(self, what, predicate, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.pump()
            if predicate():
                return
            time.sleep(0.02)
        fail("timed out waiting for " + what)

    # --- X11 ---------------------------------------------------------------------

    def windows_named(self, name):
        found = []

        def walk(w):
            try:
                if w.get_wm_name() == name:
                    found.append(w)
                for child in w.query_tree().children:
                    walk(child)
            except Exception:
                pass

        walk(self.x.screen().root)
        return found

    def viewable(self, w):
        return w.get_attributes().map_state == X.IsViewable

    def focused(self, w):
        focus = self.x.get_input_focus().focus
        while focus and not isinstance(focus, int):
            if focus.id == w.id:
                return True
            tree = focus.query_tree()
            if tree.parent.id == tree.root.id or tree.parent.id == 0:
                return False
            focus = tree.parent
        return False

    def send_close(self, w):
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event)
        self.x.sync()

    def grab_toggle_keys(self):
        root = self.x.screen().root
        keycode = self.x.keysym_to_keycode(XK.string_to_keysym("f"))
        root.grab_key(keycode, X.ControlMask | X.Mod1Mask, False, X.GrabModeAsync,
                      X.GrabModeAsync)
        self.x.sync()

    def start_window_manager(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        root = self.x.screen().root
        self.wait("the window manager", lambda: root.get_full_property(check, X.AnyPropertyType))
        return wm

    def drain_x(self):
        while self.x.pending_events():
            self.x.next_event()


class Program:
    """One run of the program; runs on the same root share its home and folders."""

    def __init__(self, desktop, exe, app_id, root):
        self.desktop, self.exe, self.app_id, self.root = desktop, exe, app_id, root
        # No accessibility bridge: these cases find the window through X11 alone.
        self.run = Run(exe, root=root, extra_env={"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
        self.config = self.run.config
        self.app_dir = os.path.join(self.config, app_id)
        self.proc = None
        self.service = None
        self.window = None

    def env(self):
        return dict(self.run.env)

    def start(self):
        registered = len(self.desktop.items)
        self.proc = self.run.start().process
        d = self.desktop
        d.wait("the tray item to register", lambda: len(d.items) > registered or self.ended())
        if self.ended():
            fail("the program ended with %s during start-up" % self.proc.returncode)
        sender, service = d.items[-1]
        self.service = service if service.startswith(":") else service
        d.wait("the window to show", lambda: self._find_window() and d.viewable(self.window))
        # Start-up ends with the shortcut registration; a call answered now comes after it.
        self.barrier()
        return self

    def _find_window(self):
        found = [w for w in self.desktop.windows_named("Vantle") if self.desktop.viewable(w)]
        if found:
            self.window = found[0]
        return bool(found)

    def ended(self):
        return self.run.ended()

    def call(self, path, iface, method, args=None, reply=None):
        return self.desktop.bus.call_sync(self.service, path, iface, method, args,
                                          GLib.VariantType(reply) if reply else None,
                                          Gio.DBusCallFlags.NONE, 10000, None)

    def item_property(self, name):
        v = self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return v.unpack()[0]

    def barrier(self):
        """A round trip through the program's main loop: whatever it sent before is in."""
        self.item_property("Id")
        self.desktop.pump()

    def menu_layout(self):
        return self.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()

    def menu_click(self, item_id):
        _, (_, _, children) = self.menu_layout()
        for child in children:
            if child[1].get("label") == {"open": "Abrir Vantle", "hide": "Ocultar",
                                          "quit": "Salir"}[item_id]:
                self.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (child[0], "clicked",
                                                  GLib.Variant("s", ""), 0)))
                return
        fail("no menu item " + item_id)

    def activate(self):
        self.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (0, 0)))

    def visible(self):
        return self.desktop.viewable(self.window)

    def wait_visible(self, want):
        self.desktop.wait("the window to be %s" % ("shown" if want else "hidden"),
                          lambda: self.visible() == want)
        self.barrier()

    def close(self):
        self.desktop.send_close(self.window)
        self.wait_visible(False)

    def state(self):
        path = os.path.join(self.app_dir, ".window-state.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def quit(self):
        self.menu_click("quit")
        try:
            code = self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("quit did not end the program")
        if code != 0:
            fail("quit ended the program with %d" % code)

    def kill(self):
        if self.proc and not self.ended():
            self.proc.kill()
            self.proc.wait()

    def output(self):
        return self.run.stderr()


def expect(cond, message):
    if not cond:
        fail(message)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


# --- the cases ---------------------------------------------------------------------


def case_close_to_tray(d, p):
    p.start()
    p.close()
    expect(len(d.notifications) == 1, "one tray hint after the first close: %r" % d.notifications)
    app_name, summary, body, hints = d.notifications[0]
    expect((summary, body) == TRAY_HINT, "tray hint texts: %r" % ((summary, body),))
    expect(hints.get("desktop-entry") == p.app_id, "desktop-entry hint: %r" % hints)
    with open(os.path.join(p.app_dir, "tray-hint-shown"), "rb") as f:
        expect(f.read() == b"1", "marker content")
    state = p.state()
    expect(state and state["main"]["width"] >= 960, "geometry saved on close: %r" % state)
    expect("visible" not in state["main"], "visibility is not stored")
    expect(not p.ended(), "the program keeps running after a close")

    p.activate()
    p.wait_visible(True)
    p.close()
    expect(len(d.notifications) == 1, "no second tray hint: %r" % d.notifications)
    expect(not p.ended(), "still running")


def case_unwritable_folder(d, p):
    # A file where the application folder should be: nothing can be created in it.
    with open(p.app_dir, "w") as f:
        f.write("not a folder")
    p.start()
    for i in range(3):
        if i:
            p.activate()
            p.wait_visible(True)
        p.close()
        expect(len(d.notifications) == i + 1, "tray hint on close %d: %r" % (i + 1, d.notifications))


def case_marker_folder(d, p):
    os.makedirs(os.path.join(p.app_dir, "tray-hint-shown"))
    p.start()
    p.close()
    expect(d.notifications == [], "a folder named tray-hint-shown suppresses the hint")


def case_tray_item(d, p):
    p.start()
    expect(p.item_property("Id") == "main", "item id")
    expect(p.item_property("ItemIsMenu") is False, "ItemIsMenu is off")
    expect(p.item_property("Menu") == "/MenuBar", "menu path")
    tooltip = p.item_property("ToolTip")
    expect(tooltip[2] == "Vantle", "tooltip %r" % (tooltip,))
    pixmaps = p.item_property("IconPixmap")
    expect(len(pixmaps) == 1, "one icon pixmap")
    w, h, data = pixmaps[0]
    expect(w > 0 and h > 0 and len(data) == w * h * 4, "pixmap size %dx%d, %d bytes" % (w, h, len(data)))
    # ARGB in network byte order: the icon's rounded corner is transparent, its middle opaque.
    data = bytes(data)
    middle = ((h // 2) * w + w // 2) * 4
    expect(data[0] == 0 and data[middle] == 255,
           "alpha first: corner %s, middle %s" % (data[0:4].hex(), data[middle:middle + 4].hex()))

    _, (root_id, root_props, children) = p.menu_layout()
    expect(root_props.get("children-display") == "submenu", "root is a submenu")
    got = [(c[1].get("type"), c[1].get("label"), c[1].get("enabled"), c[1].get("shortcut"))
           for c in children]
    want = [(None, "Abrir Vantle", True, [["Control", "Alt", "F"]]),
            (None, "Ocultar", True, None),
            ("separator", None, None, None),
            (None, "Salir", True, None)]
    expect(got == want, "menu %r" % got)
    label = p.call("/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                   GLib.Variant("(is)", (children[3][0], "label")), "(v)").unpack()[0]
    expect(label == "Salir", "GetProperty of the last item: %r" % label)

    state_before = p.state()
    p.menu_click("hide")
    p.wait_visible(False)
    expect(p.state() == state_before, "the tray's hide saves no state")
    expect(d.notifications == [], "the tray's hide shows no notice")
    p.menu_click("open")
    p.wait_visible(True)
    p.menu_click("hide")
    p.wait_visible(False)
    # A right or middle click leaves the window as it is; the host shows the menu.
    for method in ("ContextMenu", "SecondaryActivate"):
        p.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
               GLib.Variant("(ii)", (0, 0)))
    p.barrier()
    expect(not p.visible(), "right and middle clicks do not show the window")
    p.activate()
    p.wait_visible(True)
    p.quit()


def case_second_instance(d, p):
    p.start()
    p.menu_click("hide")
    p.wait_visible(False)
    second = subprocess.run([p.exe, "--some", "argument"], env=p.env(), cwd="/", timeout=TIMEOUT)
    expect(second.returncode == 0, "the second launch exits 0, got %d" % second.returncode)
    p.wait_visible(True)
    # The hand-over comes before anything is built: a launch that could not even open the
    # display still reaches the running instance.
    p.menu_click("hide")
    p.wait_visible(False)
    env = p.env()
    env.pop("DISPLAY", None)
    third = subprocess.run([p.exe], env=env, cwd="/", timeout=TIMEOUT)
    expect(third.returncode == 0, "a launch without a display exits 0, got %d" % third.returncode)
    p.wait_visible(True)
    expect(len(d.items) == 1, "the second launch built no tray item")
    expect(len([w for w in d.windows_named("Vantle") if d.viewable(w)]) == 1,
           "the second launch built no window")
    p.quit()


def case_shortcut(d, p):
    p.start()
    d.wait("the window to have the focus", lambda: d.focused(p.window))
    xdotool("key", "ctrl+alt+f")
    p.wait_visible(False)
    expect(p.state() is not None, "the shortcut's hide saves the state")
    xdotool("key", "ctrl+alt+f")
    p.wait_visible(True)
    d.wait("the window to have the focus", lambda: d.focused(p.window))
    # The press toggles, the release does nothing.
    xdotool("keydown", "ctrl+alt+f")
    p.wait_visible(False)
    xdotool("keyup", "ctrl+alt+f")
    p.barrier()
    expect(not p.visible(), "releasing the keys does nothing")
    xdotool("keydown", "ctrl+alt+f")
    p.wait_visible(True)
    xdotool("keyup", "ctrl+alt+f")
    p.barrier()
    expect(p.visible(), "releasing the keys does nothing")
    # Caps Lock counts as a modifier in X11; the shortcut works with it on.
    d.wait("the window to have the focus", lambda: d.focused(p.window))
    xdotool("key", "Caps_Lock", "ctrl+alt+f")
    p.wait_visible(False)
    xdotool("key", "ctrl+alt+f", "Caps_Lock")
    p.wait_visible(True)
    expect(d.notifications == [], "no warning when the shortcut is registered")


def case_shortcut_taken(d, p):
    d.grab_toggle_keys()
    p.start()
    expect(len(d.notifications) == 1, "one warning: %r" % d.notifications)
    _, summary, body, hints = d.notifications[0]
    expect((summary, body) == SHORTCUT_WARNING, "warning texts %r" % ((summary, body),))
    expect(hints.get("desktop-entry") == p.app_id, "desktop-entry hint")
    expect(os.path.exists(os.path.join(p.app_dir, "shortcut-warning-shown")), "marker written")
    p.quit()
    again = Program(d, p.exe, p.app_id, p.root).start()
    expect(len(d.notifications) == 1, "the warning is shown once: %r" % d.notifications)
    again.quit()


def geometry(d, w):
    g = w.get_geometry()
    pos = w.translate_coords(d.x.screen().root, 0, 0)
    return (-pos.x, -pos.y, g.width, g.height)


def case_geometry(d, p):
    p.start()
    wid = str(p.window.id)
    xdotool("windowsize", wid, "1010", "700")
    xdotool("windowmove", wid, "101", "77")
    d.wait("the window to move", lambda: geometry(d, p.window) == (101, 77, 1010, 700))
    p.barrier()
    p.close()
    first = p.state()
    expect(first["main"]["width"] == 1010 and first["main"]["height"] == 700,
           "saved size %r" % first)
    p.quit()
    second = Program(d, p.exe, p.app_id, p.root).start()
    expect(geometry(d, second.window) == (101, 77, 1010, 700),
           "restored geometry %r" % (geometry(d, second.window),))
    second.close()
    expect(second.state() == first, "save, restore, save: %r then %r" % (first, second.state()))
    second.quit()
    third = Program(d, p.exe, p.app_id, p.root).start()
    expect(third.visible(), "the window never starts hidden")
    third.quit()


def case_geometry_with_window_manager(d, p):
    # A window manager draws a frame around the window: a save must store what a restore
    # sets, or every restart grows or shifts the window by the frame.
    wm = d.start_window_manager()
    try:
        p.start()
        xdotool("windowsize", str(p.window.id), "1100", "720")
        d.wait("the new size", lambda: geometry(d, p.window)[2:] == (1100, 720))
        p.barrier()
        p.close()
        first = p.state()
        expect(first["main"]["width"] == 1100 and first["main"]["height"] == 720,
               "saved size %r" % first)
        p.quit()
        runs = [first]
        for _ in range(2):
            again = Program(d, p.exe, p.app_id, p.root).start()
            d.wait("the restored size", lambda: geometry(d, again.window)[2:] == (1100, 720))
            again.close()
            runs.append(again.state())
            again.quit()
        expect(runs[0] == runs[1] == runs[2], "saved state across restarts: %r" % runs)
    finally:
        wm.kill()
        wm.wait()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    case = sys.argv[1]
    root = tempfile.mkdtemp(prefix="vantle-tray-")
    d = Desktop()
    p = Program(d, env_path("VANTLE_E2E_PRODUCT"), env_path("VANTLE_E2E_IDENTIFIER"), root)
    try:
        CASES[case](d, p)
        print("%s: 1 passed, 0 failed" % case)
        return 0
    except AssertionError as e:
        print("%s: FAILED: %s" % (case, e))
        print("%s: 0 passed, 1 failed" % case)
        print("the program's output:\n" + p.output())
        return 1
    finally:
        p.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
