"""A client of mutter's holding the clipboard with fixed types, as an application that
copied something does, through a remote desktop session's clipboard of its own.

    mutter_clipboard_owner.py [--mute] < FORMATS

FORMATS holds one TYPE=HEX line per type (a MIME type, and the bytes in hex). With
--mute it takes the clipboard and never answers a request (a hung application).
Prints "ready" once it owns the clipboard; exits when another client takes it.
"""

import binascii
import os
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"


def main(arguments):
    mute = "--mute" in arguments
    formats = {}
    for line in sys.stdin:
        name, data = line.strip().rsplit("=", 1)
        formats[name] = binascii.unhexlify(data)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = bus.get_object(SERVICE, "/org/gnome/Mutter/RemoteDesktop")
    path = manager.CreateSession(dbus_interface=SERVICE)
    session = dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".Session")
    loop = GLib.MainLoop()
    state = {"owned": False}

    def owner_changed(options):
        owns = bool(options.get("session-is-owner", False))
        if owns and not state["owned"]:
            state["owned"] = True
            print("ready", flush=True)
        elif not owns and state["owned"]:
            loop.quit()

    def transfer(mime_type, serial):
        if mute:
            return
        data = formats.get(str(mime_type))
        if data is None:
            session.SelectionWriteDone(serial, False)
            return
        fd = session.SelectionWrite(serial).take()
        with os.fdopen(fd, "wb") as pipe:
            pipe.write(data)
        session.SelectionWriteDone(serial, True)

    session.connect_to_signal("SelectionOwnerChanged", owner_changed)
    session.connect_to_signal("SelectionTransfer", transfer)
    session.Start()
    session.EnableClipboard(dbus.Dictionary({}, signature="sv"))
    session.SetSelection(dbus.Dictionary({"mime-types": dbus.Array(list(formats), signature="s")}, signature="sv"))
    loop.run()
    session.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
