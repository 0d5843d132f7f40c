"""A GTK 3 window whose only input is a password entry holding the text given as the
first argument: what a secret looks like to the accessibility bus in a GTK application."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="password entry")
entry = Gtk.Entry()
entry.set_visibility(False)
entry.set_text(sys.argv[1])
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
