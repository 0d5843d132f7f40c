"""An X client holding the CLIPBOARD with fixed formats, as an application that copied
something does.

    clipboard_owner.py [--mute] TARGET=HEX ...

Each format is served with its target as its type and the bytes given in hex. With
--mute it takes the clipboard and never answers a request (a hung application).
Prints its window id once it owns the clipboard; exits when another client takes it.
"""

import binascii
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main(arguments):
    mute = "--mute" in arguments
    screen = display.Display()
    window = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = screen.intern_atom("CLIPBOARD")
    targets = screen.intern_atom("TARGETS")
    timestamp = screen.intern_atom("TIMESTAMP")
    formats = {}
    for argument in arguments:
        if argument != "--mute":
            name, data = argument.rsplit("=", 1)
            formats[screen.intern_atom(name)] = binascii.unhexlify(data)
    window.set_selection_owner(clipboard, X.CurrentTime)
    screen.flush()
    if screen.get_selection_owner(clipboard) != window:
        return 1
    print(window.id, flush=True)
    while True:
        request = screen.next_event()
        if request.type == X.SelectionClear:
            return 0
        if request.type != X.SelectionRequest or mute:
            continue
        prop = request.property or request.target
        if request.target == targets:
            request.requestor.change_property(prop, Xatom.ATOM, 32, [targets, timestamp, *formats])
        elif request.target == timestamp:
            request.requestor.change_property(prop, Xatom.INTEGER, 32, [0])
        elif request.target in formats:
            request.requestor.change_property(prop, request.target, 8, formats[request.target])
        else:
            prop = X.NONE
        request.requestor.send_event(event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop))
        screen.flush()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
