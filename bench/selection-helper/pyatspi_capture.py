"""The same capture as `selection-helper capture-selection`, written the obvious way
in Python with pyatspi: the benchmark's comparison. Prints one JSON line."""

import json
import sys

from gi.repository import Gio, GLib
import pyatspi


def accessibility_enabled():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        value = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                  "Get", GLib.Variant("(ss)", ("org.a11y.Status", name)),
                                  None, Gio.DBusCallFlags.NONE, 1500, None)
        if value.unpack()[0]:
            return True
    return False


def focused_in(window):
    if "Collection" in pyatspi.listInterfaces(window):
        rule = window.queryCollection().createMatchRule(
            pyatspi.StateSet(pyatspi.STATE_FOCUSED).raw(), pyatspi.Collection.MATCH_ALL,
            "", pyatspi.Collection.MATCH_NONE, [], pyatspi.Collection.MATCH_NONE,
            [], pyatspi.Collection.MATCH_NONE, False)
        found = window.queryCollection().getMatches(rule, pyatspi.Collection.SORT_ORDER_CANONICAL, 1, True)
        return found[0] if found else None
    return pyatspi.findDescendant(window, lambda node: node.getState().contains(pyatspi.STATE_FOCUSED))


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def main():
    if not accessibility_enabled():
        print(json.dumps({"ok": False, "code": "permission_required"}))
        return
    for app in pyatspi.Registry.getDesktop(0):
        for window in app:
            if window is None or not window.getState().contains(pyatspi.STATE_ACTIVE):
                continue
            element = focused_in(window)
            if element is None:
                continue
            text = element.queryText()
            start, end = text.getSelection(0) if text.getNSelections() else (text.caretOffset,) * 2
            whole = text.getText(0, text.characterCount)
            toolkit_utf16 = app.toolkitName.lower().startswith("qt")
            if toolkit_utf16:
                location, length = start, end - start
                selected = whole.encode("utf-16-le")[2 * start:2 * end].decode("utf-16-le")
            else:
                selected = whole[start:end]
                location, length = utf16_units(whole[:start]), utf16_units(selected)
            identity = {k: v for k, v in (("role", element.getRoleName()), ("title", element.name),
                                          ("description", element.description)) if v and v.strip()}
            print(json.dumps({"ok": True, "data": {
                "appName": app.name, "pid": app.get_process_id(), "selectedText": selected.strip(),
                "selectedRange": {"location": location, "length": length},
                "focusedElement": identity}}, ensure_ascii=False))
            return
    print(json.dumps({"ok": False, "code": "selection_unavailable"}))


if __name__ == "__main__":
    sys.exit(main())
