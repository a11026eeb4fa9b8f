"""Finding and pressing native dialogs through the accessibility bus (AT-SPI)."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from vantle_e2e import wait_for  # noqa: E402


def _walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1)


def _name(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def _role(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def find_dialog(title, timeout=30.0):
    """The top-level dialog, alert or file chooser whose accessible name is `title` (a GTK
    message dialog is named by its kind, "Warning", not by its window title)."""

    def look():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            if application is None:
                continue
            for j in range(application.get_child_count()):
                window = application.get_child_at_index(j)
                if window is not None and _name(window) == title and _role(window) in ("dialog", "alert", "file chooser"):
                    return window
        return None

    return wait_for(look, timeout=timeout, interval=0.2, what=f"the dialog {title!r}")


def dialog_gone(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is None:
            continue
        for j in range(application.get_child_count()):
            window = application.get_child_at_index(j)
            if window is not None and _name(window) == title and window.get_state_set().contains(Atspi.StateType.SHOWING):
                return False
    return True


def buttons(dialog):
    """The labels of the dialog's push buttons, in the order of the accessibility tree."""
    return [_name(n) for n in _walk(dialog) if _role(n) == "push button"]


def labels(dialog):
    return [_name(n) for n in _walk(dialog) if _role(n) == "label"]


def is_modal(dialog):
    return dialog.get_state_set().contains(Atspi.StateType.MODAL)


def press(dialog, label):
    for node in _walk(dialog):
        if _role(node) == "push button" and _name(node) == label:
            action = node.get_action_iface()
            for i in range(action.get_n_actions()):
                if action.get_action_name(i) in ("click", "press"):
                    action.do_action(i)
                    return
            action.do_action(0)
            return
    raise AssertionError(f"no button {label!r} in the dialog")
