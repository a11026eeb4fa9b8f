#!/usr/bin/python3
"""The person in front of the screen: finds the program's windows and dialogs through the
accessibility bus (AT-SPI) and X11, reads them, and answers them by pressing a button by its
label, pressing keys in the focused window, or typing a folder path into the folder picker.

usage: person.py ACTION --pid PID [options]; prints one JSON object, exits 1 with a message.

  dialog                 wait for a message dialog; print its title, message and buttons
  press --label L        press the dialog's button labelled L, wait until the dialog is gone
  escape --title T       press Escape in the window titled T, wait until it is gone
  window --title T       wait for a window titled T
  pick --title T --path P  type P into the folder picker titled T (Ctrl+L, path, Enter)
  idle                   print the dialogs and pickers that are open now
  loader                 wait for the loader page's offline view; print what it shows
  key --key K [--title T]  press key K in the window titled T (else the program's window)
"""
import argparse
import json
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

POLL = 0.1
warnings.filterwarnings("ignore", category=DeprecationWarning)


class Failure(Exception):
    pass


def xdotool(*args, timeout=10):
    try:
        done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("xdotool " + " ".join(args) + " did not finish")
    return done


def windows(pid):
    """Visible top-level X windows of the program, as (id, title)."""
    found = xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", "").stdout.split()
    result = []
    for wid in found:
        name = xdotool("getwindowname", wid).stdout.rstrip("\n")
        result.append((wid, name))
    return result


def window_titled(pid, title):
    for wid, name in windows(pid):
        if name == title:
            return wid
    return None


def focus(wid):
    done = xdotool("windowfocus", "--sync", wid)
    if done.returncode != 0:
        raise Failure("could not focus window " + wid + ": " + done.stderr.strip())


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def walk(node, depth=0, limit=40):
    """Every accessible below node, depth first, skipping nodes that vanish meanwhile."""
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1, limit)


def role(node):
    try:
        return node.get_role_name()
    except GLib.Error:
        return ""


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return text.get_text(0, text.get_character_count())
    except GLib.Error:
        pass
    return name(node)


def states(node):
    try:
        return node.get_state_set()
    except GLib.Error:
        return None


def top_levels(pid, wanted):
    app = application(pid)
    if app is None:
        return []
    found = []
    for i in range(app.get_child_count()):
        try:
            child = app.get_child_at_index(i)
        except GLib.Error:
            continue
        # A window that closed while the list was read leaves an empty place.
        if child is not None and role(child) in wanted:
            found.append(child)
    return found


def wait(what, probe, timeout):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(POLL)


def message_dialogs(pid):
    return top_levels(pid, {"alert"})


def transient_for(wid):
    """The id of the window that the window wid is transient for (its parent), or None."""
    try:
        out = subprocess.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR"], capture_output=True, text=True,
                             timeout=10).stdout
    except subprocess.TimeoutExpired:
        return None
    if "window id #" not in out:
        return None
    return str(int(out.rsplit("#", 1)[1].strip(), 16))


def describe_dialog(pid, dialog):
    labels = [text_of(n) for n in walk(dialog) if role(n) == "label"]
    buttons = [name(n) for n in walk(dialog) if role(n) == "push button"]
    shown = windows(pid)
    titles = dict(shown)
    parents = {title: titles.get(transient_for(wid)) for wid, title in shown if title}
    return {
        "name": name(dialog),
        "icon": any(role(n) in ("icon", "image") for n in walk(dialog)),
        "message": "\n".join(label for label in labels if label),
        "buttons": buttons,
        "windows": [title for _, title in shown],
        "parents": {title: parent for title, parent in parents.items() if parent is not None},
    }


def wait_dialog_gone(pid, title, timeout):
    wait("the dialog to close",
         lambda: not message_dialogs(pid) and (title is None or window_titled(pid, title) is None),
         timeout)


def act_dialog(args):
    dialog = wait("a message dialog", lambda: (message_dialogs(args.pid) or [None])[0], args.timeout)
    # The labels and buttons appear with the dialog; read them once they are all there.
    wait("the dialog's buttons", lambda: len(describe_dialog(args.pid, dialog)["buttons"]) > 0, args.timeout)
    return describe_dialog(args.pid, dialog)


def act_press(args):
    dialog = wait("a message dialog", lambda: (message_dialogs(args.pid) or [None])[0], args.timeout)
    buttons = [n for n in walk(dialog) if role(n) == "push button" and name(n) == args.label]
    if not buttons:
        raise Failure("no button labelled " + repr(args.label) + " in the dialog")
    buttons[0].do_action(0)
    wait_dialog_gone(args.pid, None, args.timeout)
    return {"pressed": args.label}


def act_escape(args):
    wid = wait("a window titled " + repr(args.title), lambda: window_titled(args.pid, args.title), args.timeout)
    focus(wid)
    xdotool("key", "Escape")
    wait("the window " + repr(args.title) + " to close",
         lambda: window_titled(args.pid, args.title) is None, args.timeout)
    return {"closed": args.title}


def focused_text(pid):
    for chooser in top_levels(pid, {"file chooser"}):
        for node in walk(chooser):
            state = states(node)
            if role(node) == "text" and state is not None and state.contains(Atspi.StateType.FOCUSED):
                return text_of(node)
    return None


def act_window(args):
    wait("a window titled " + repr(args.title), lambda: window_titled(args.pid, args.title), args.timeout)
    return {"shown": args.title}


def act_pick(args):
    wid = wait("the folder picker " + repr(args.title),
               lambda: window_titled(args.pid, args.title), args.timeout)
    wait("the folder picker's accessible view", lambda: top_levels(args.pid, {"file chooser"}),
         args.timeout)
    focus(wid)
    xdotool("key", "ctrl+l")
    wait("the location field", lambda: focused_text(args.pid) is not None, args.timeout)
    xdotool("type", "--delay", "15", args.path)
    wait("the typed path in the location field",
         lambda: (focused_text(args.pid) or "").startswith(args.path), args.timeout)
    # The entry may first complete the name (a trailing "/" or a folder list); Enter again
    # accepts the folder, as a person would press it until the picker closes.
    for _ in range(4):
        if window_titled(args.pid, args.title) is not None:
            focus(wid)
        xdotool("key", "Return")
        end = time.monotonic() + 2
        while time.monotonic() < end:
            if window_titled(args.pid, args.title) is None:
                return {"picked": args.path}
            time.sleep(POLL)
    raise Failure("the folder picker did not close after Enter")


def act_idle(args):
    open_now = [describe_dialog(args.pid, d) for d in message_dialogs(args.pid)]
    pickers = [title for _, title in windows(args.pid) if args.title and title == args.title]
    return {"dialogs": open_now, "pickers": pickers}


def loader_view(pid):
    app = application(pid)
    if app is None:
        return None
    for document in walk(app, limit=12):
        if role(document) != "document web":
            continue
        nodes = list(walk(document))
        headings = [text_of(n) for n in nodes if role(n) == "heading"]
        buttons = [n for n in nodes if role(n) == "push button"]
        if "Sin conexión" not in headings or not buttons:
            continue
        paragraphs = [text_of(n) for n in nodes if role(n) == "paragraph"]
        button = buttons[0]
        state = states(button)
        return {
            "headings": headings,
            "paragraphs": paragraphs,
            "button": name(button),
            "focused": bool(state is not None and state.contains(Atspi.StateType.FOCUSED)),
        }
    return None


def act_loader(args):
    view = wait("the loader's offline view", lambda: loader_view(args.pid), args.timeout)
    # The accessible view may trail the page by a moment (the focus, the texts): wait for
    # it to be whole, then report what it shows, whole or not.
    end = time.monotonic() + 5
    while not (view["focused"] and all(view["paragraphs"])) and time.monotonic() < end:
        time.sleep(POLL)
        view = loader_view(args.pid) or view
    return view


def main_window(pid):
    named = [wid for wid, title in windows(pid) if title]
    return named[0] if named else None


def act_key(args):
    if args.title:
        wid = wait("a window titled " + repr(args.title), lambda: window_titled(args.pid, args.title), args.timeout)
    else:
        wid = wait("the program's window", lambda: main_window(args.pid), args.timeout)
    focus(wid)
    xdotool("key", args.key)
    return {"key": args.key}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["dialog", "press", "escape", "window", "pick", "idle", "loader", "key"])
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--label")
    parser.add_argument("--title")
    parser.add_argument("--path")
    parser.add_argument("--key")
    args = parser.parse_args()
    Atspi.set_timeout(5000, 15000)
    try:
        result = globals()["act_" + args.action](args)
    except Failure as failure:
        print(str(failure), file=sys.stderr)
        return 1
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
