"""An X client holding the CLIPBOARD with fixed formats, as an application that copied
something does.

    clipboard_owner.py [--mute|--refuse|--refuse-one=TARGET|--switch-owner] < FORMATS

FORMATS holds one TARGET=HEX line per format. Each format is served with its target as its type and the bytes given in hex, large
ones in INCR steps. With
--mute it takes the clipboard and never answers a request (a hung application); with
--refuse it answers every request at once with a refusal; with --refuse-one it lists
TARGET but refuses to give it (a copy of it cannot be complete); with --switch-owner a
second window of it takes the clipboard at the first request for a format, as when the
user copies again while the helper copies.
Prints its window id once it owns the clipboard; exits when another client takes it.
"""

import binascii
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event

CHUNK = 128 * 1024


def main(arguments):
    mute = "--mute" in arguments
    refuse = "--refuse" in arguments
    refused = [a.split("=", 1)[1] for a in arguments if a.startswith("--refuse-one=")]
    switch = "--switch-owner" in arguments
    screen = display.Display()
    window = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = screen.intern_atom("CLIPBOARD")
    targets = screen.intern_atom("TARGETS")
    timestamp = screen.intern_atom("TIMESTAMP")
    incr = screen.intern_atom("INCR")
    transfers = {}  # (requestor, property): [window, type, data, bytes sent]
    formats = {}
    for line in sys.stdin:
        name, data = line.strip().rsplit("=", 1)
        formats[screen.intern_atom(name)] = binascii.unhexlify(data)
    window.set_selection_owner(clipboard, X.CurrentTime)
    screen.flush()
    if screen.get_selection_owner(clipboard) != window:
        return 1
    print(window.id, flush=True)
    owner = window
    refused = [screen.intern_atom(name) for name in refused]
    while True:
        request = screen.next_event()
        if request.type == X.SelectionClear:
            if request.window.id == owner.id:
                return 0
            continue
        if request.type == X.PropertyNotify and request.state == X.PropertyDelete:
            transfer = transfers.get((request.window.id, request.atom))
            if transfer is not None:
                requestor, kind, data, sent = transfer
                requestor.change_property(request.atom, kind, 8, data[sent:sent + CHUNK])
                transfer[3] += CHUNK
                if sent >= len(data):  # the empty chunk that ends it went out
                    del transfers[(request.window.id, request.atom)]
                screen.flush()
            continue
        if request.type != X.SelectionRequest or mute:
            continue
        prop = request.property or request.target
        if switch and request.target in formats and owner.id == window.id:
            owner = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            owner.set_selection_owner(clipboard, X.CurrentTime)
        if refuse or request.target in refused:
            prop = X.NONE
        elif request.target == targets:
            request.requestor.change_property(prop, Xatom.ATOM, 32, [targets, timestamp, *formats])
        elif request.target == timestamp:
            request.requestor.change_property(prop, Xatom.INTEGER, 32, [0])
        elif request.target in formats and len(formats[request.target]) > CHUNK:
            request.requestor.change_attributes(event_mask=X.PropertyChangeMask)
            request.requestor.change_property(prop, incr, 32, [len(formats[request.target])])
            transfers[(request.requestor.id, prop)] = [request.requestor, request.target, formats[request.target], 0]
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
