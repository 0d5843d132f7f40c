"""A session-bus service that says desktop accessibility is on and names an
accessibility bus that takes connections and never says a word.

    silent_accessibility_bus.py SOCKET_PATH

Run with DBUS_SESSION_BUS_ADDRESS naming a private session bus; prints "ready" once
org.a11y.Bus is its own.
"""

import socket
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    path = sys.argv[1]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    held = []

    def accept(*_):
        connection, _ = listener.accept()
        held.append(connection)  # kept open, never read or answered
        return True

    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, accept)
    DBusGMainLoop(set_as_default=True)
    session = dbus.SessionBus()

    def handle(connection, message):
        if message.get_type() != 1 or message.get_path() != "/org/a11y/bus":
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        reply = dbus.lowlevel.MethodReturnMessage(message)
        member = message.get_member()
        if member == "GetAddress":
            reply.append(f"unix:path={path}", signature="s")
        elif member == "GetAll":
            reply.append(dbus.Dictionary({"IsEnabled": dbus.Boolean(True, variant_level=1),
                                          "ScreenReaderEnabled": dbus.Boolean(False, variant_level=1)},
                                         signature="sv"), signature="a{sv}")
        elif member == "Get":
            reply.append(dbus.Boolean(True, variant_level=1), signature="v")
        elif member != "Set":
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        connection.send_message(reply)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    session.add_message_filter(handle)
    session.request_name("org.a11y.Bus", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
