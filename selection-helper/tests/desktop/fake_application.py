"""A made-up application on the accessibility bus, for the hostile-application tests.

    fake_application.py SCENARIO.json

It registers on the accessibility bus of the current session and serves the tree the
scenario describes, lying and stalling as told. The scenario:

    {"name": "fakeapp", "toolkit": "GTK",
     "nodes": {PATH: {"role": "text", "name": "...", "states": ["focused", ...],
                      "children": [PATH or [BUS NAME, PATH], ...],
                      "claimChildCount": N,           # ChildCount claims N
                      "extraChildren": N,             # GetChildren adds N objects that do not exist
                      "noGetChildren": true,          # GetChildren is an unknown method
                      "text": "...", "selection": [start, end], "caret": N,
                      "editable": true,               # offers EditableText
                      "collection": true,             # offers Collection (GetMatches)
                      "matches": [REFERENCE, ...]}},  # what GetMatches answers instead
     "silent": [[PATH or "*", METHOD], ...],          # calls never answered
     "silentAfter": {"method": M, "calls": N},        # M stops answering after N calls
     "delayMs": N,                                    # every answer comes N ms late
     "textAfterWrite": "late",                        # the first read after a write still shows the old text
     "log": FILE}                                     # every call, one "PATH METHOD" per line

Paths are relative to /org/a11y/atspi/accessible/ ("root" is the application). It
prints "ready" on standard output once the registry lists it. Writes change the text.
"""

import json
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BASE = "/org/a11y/atspi/accessible/"
STATES = {"active": 1, "editable": 7, "enabled": 8, "focusable": 11, "focused": 12,
          "manages_descendants": 15, "sensitive": 24, "showing": 25, "visible": 30}


def full(path):
    return path if path.startswith("/") else BASE + path


class FakeApplication:
    def __init__(self, scenario):
        self.scenario = scenario
        self.nodes = {full(p): node for p, node in scenario["nodes"].items()}
        self.silent = {(full(p) if p != "*" else "*", m) for p, m in scenario.get("silent", [])}
        self.silent_after = scenario.get("silentAfter")
        self.counts = {}
        self.stale_reads = 0
        self.log = open(scenario["log"], "a", buffering=1) if scenario.get("log") else None

    def ref(self, child):
        if isinstance(child, list):
            return dbus.Struct((child[0], dbus.ObjectPath(child[1])), signature="so")
        return dbus.Struct((self.bus.get_unique_name(), dbus.ObjectPath(full(child))), signature="so")

    def states(self, node):
        bits = 0
        for state in node.get("states", []):
            bits |= 1 << STATES[state]
        return [dbus.UInt32(bits & 0xFFFFFFFF), dbus.UInt32(bits >> 32)]

    def interfaces(self, node):
        names = ["org.a11y.atspi.Accessible", "org.a11y.atspi.Component"]
        if "text" in node:
            names.append("org.a11y.atspi.Text")
        if node.get("editable"):
            names.append("org.a11y.atspi.EditableText")
        if node.get("collection"):
            names.append("org.a11y.atspi.Collection")
        if node is self.nodes.get(BASE + "root"):
            names.append("org.a11y.atspi.Application")
        return names

    def property(self, node, interface, name):
        if name == "ChildCount":
            return dbus.Int32(node.get("claimChildCount", len(node.get("children", []))))
        if name == "Name":
            return node.get("name", "")
        if name == "Description":
            return node.get("description", "")
        if name == "AccessibleId":
            return node.get("id", "")
        if name == "Parent":
            return self.ref(node.get("parent", "root"))
        if name == "ToolkitName":
            return self.scenario.get("toolkit", "GTK")
        if name == "Version" or name == "ToolkitVersion":
            return "1.0"
        if name == "AtspiVersion":
            return "2.1"
        if name == "Id":
            return dbus.Int32(1)
        if name == "CharacterCount":
            return dbus.Int32(self.length(self.visible_text(node)))
        if name == "CaretOffset":
            return dbus.Int32(node.get("caret", 0))
        raise KeyError(name)

    def utf16(self):
        return self.scenario.get("toolkit") == "Qt"

    def length(self, text):
        return len(text.encode("utf-16-le")) // 2 if self.utf16() else len(text)

    def slice(self, text, start, end):
        if not self.utf16():
            return text[start:end]
        units = text.encode("utf-16-le", "surrogatepass")[2 * start:2 * end]
        return units.decode("utf-16-le", "replace")

    def visible_text(self, node):
        late = node.get("_before_write")
        if late is not None and self.stale_reads > 0:
            return late
        return node.get("text", "")

    def answer(self, message, node, path, method):
        args = message.get_args_list()
        if method == "Get":
            value = self.property(node, args[0], args[1])
            return [value], "v"
        if method == "GetAll":
            return [dbus.Dictionary({}, signature="sv")], "a{sv}"
        if method == "GetChildren":
            if node.get("noGetChildren"):
                return None, None
            refs = [self.ref(c) for c in node.get("children", [])]
            refs += [self.ref(f"ghost{i}") for i in range(node.get("extraChildren", 0))]
            return [dbus.Array(refs, signature="(so)")], "a(so)"
        if method == "GetChildAtIndex":
            children = node.get("children", [])
            index = int(args[0])
            if 0 <= index < len(children):
                return [self.ref(children[index])], "(so)"
            if index < node.get("claimChildCount", 0):
                return [self.ref(["", "/org/a11y/atspi/null"])], "(so)"
            return [self.ref(["", "/org/a11y/atspi/null"])], "(so)"
        if method == "GetState":
            return [dbus.Array(self.states(node), signature="u")], "au"
        if method == "GetInterfaces":
            return [dbus.Array(self.interfaces(node), signature="s")], "as"
        if method == "GetRole":
            return [dbus.UInt32(node.get("roleNumber", 61))], "u"
        if method == "GetRoleName" or method == "GetLocalizedRoleName":
            return [node.get("role", "text")], "s"
        if method == "GetApplication":
            return [self.ref("root")], "(so)"
        if method == "GetAttributes":
            return [dbus.Dictionary({}, signature="ss")], "a{ss}"
        if method == "GetIndexInParent":
            return [dbus.Int32(0)], "i"
        if method == "GetText":
            text = self.visible_text(node)
            if node.get("_before_write") is not None and self.stale_reads > 0:
                self.stale_reads -= 1
            start, end = int(args[0]), int(args[1])
            if end < 0:
                end = self.length(text)
            return [self.slice(text, max(start, 0), end)], "s"
        if method == "GetNSelections":
            return [dbus.Int32(1 if "selection" in node else 0)], "i"
        if method == "GetSelection":
            start, end = node["selection"]
            return [dbus.Int32(start), dbus.Int32(end)], "ii"
        if method == "DeleteText":
            start, end = int(args[0]), int(args[1])
            self.before_write(node)
            node["text"] = node["text"][:start] + node["text"][end:]
            node.pop("selection", None)
            node["caret"] = start
            return [True], "b"
        if method == "InsertText":
            position, text = int(args[0]), str(args[1])
            self.before_write(node)
            node["text"] = node["text"][:position] + text + node["text"][position:]
            return [True], "b"
        if method == "SetTextContents":
            self.before_write(node)
            node["text"] = str(args[0])
            return [True], "b"
        if method == "GetMatches":
            if "matches" in node:
                return [dbus.Array([self.ref(m) for m in node["matches"]], signature="(so)")], "a(so)"
            focused = [p for p, n in self.nodes.items() if "focused" in n.get("states", [])]
            return [dbus.Array([self.ref(p) for p in focused[:1]], signature="(so)")], "a(so)"
        if method == "GetApplicationBusAddress":
            return [""], "s"
        if method == "Embedded":
            return [], ""
        return None, None

    def before_write(self, node):
        if self.scenario.get("textAfterWrite") == "late" and node.get("_before_write") is None:
            node["_before_write"] = node["text"]
            self.stale_reads = 1

    def handle(self, connection, message):
        if message.get_type() != 1:  # method calls only
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        path, method = message.get_path(), message.get_member()
        if self.log:
            self.log.write(f"{path} {method}\n")
        self.counts[method] = self.counts.get(method, 0) + 1
        if (path, method) in self.silent or ("*", method) in self.silent:
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        after = self.silent_after
        if after and method == after["method"] and self.counts[method] > after["calls"]:
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        node = self.nodes.get(path)
        if node is None:
            reply = dbus.lowlevel.ErrorMessage(message, "org.freedesktop.DBus.Error.UnknownObject",
                                               f"No such object {path}")
            connection.send_message(reply)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        try:
            values, signature = self.answer(message, node, path, method)
        except KeyError as missing:
            values, signature = None, None
        if values is None:
            reply = dbus.lowlevel.ErrorMessage(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                               f"Unknown method {method}")
        else:
            reply = dbus.lowlevel.MethodReturnMessage(message)
            if values:
                reply.append(*values, signature=signature)
        delay = self.scenario.get("delayMs", 0)
        if delay:
            GLib.timeout_add(delay, lambda: connection.send_message(reply) and False)
        else:
            connection.send_message(reply)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def start(self):
        session = dbus.SessionBus()
        address = session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                        "GetAddress", "", [], timeout=10)
        self.bus = dbus.bus.BusConnection(str(address))
        self.bus.add_message_filter(self.handle)
        root = self.ref("root")
        self.bus.call_blocking("org.a11y.atspi.Registry", BASE + "root", "org.a11y.atspi.Socket",
                               "Embed", "(so)", [root], timeout=10)
        GLib.idle_add(self.announce)

    def announce(self):
        print("ready", flush=True)
        return False


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        scenario = json.load(handle)
    DBusGMainLoop(set_as_default=True)
    application = FakeApplication(scenario)
    application.start()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
