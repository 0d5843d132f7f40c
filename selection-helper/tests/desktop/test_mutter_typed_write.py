"""The typed write on a headless mutter session (scripts/headless-desktop.sh --mutter),
GNOME's compositor: Chromium and gnome-text-editor as native Wayland clients, the keys
through mutter's remote desktop interface, the active window from the applications.

The seat has no keyboard of its own, and a seat without one leaves every window
inactive: the test holds a remote desktop session of its own (SeatKeyboard) for the
whole run, which is the seat's keyboard and also types what a user would type.
Everything written is read back through the application's own accessible text.
"""

import os
import select
import shutil
import subprocess
import sys
import time
import unittest

import dbus

import desktop_driver as desktop
import helper_cli as helper
from test_typed_write import (ASCII, NOTHING_FOCUSED, PHRASE, REPLACED, SAMPLE, Application, started_replace,
                              web_page)
from test_wayland_typed_write import (KEYBOARD_ELSEWHERE, NOT_TYPABLE, SwayFirefoxTest, SwayTypedWriteCases,
                                      chromium_kind)

LOG_DIR = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
SERVICE = "org.gnome.Mutter.RemoteDesktop"
# Off the layout (US): it goes in pasted through the remote desktop session's clipboard.
OFF_LAYOUT = "th\u00e9 \U0001F44D\U0001F3FD \u4e2d\u6587"
# Off the layout with no clipboard to lend: refused before any key.
OFF_LAYOUT_REFUSED = {"ok": False, "code": "selection_unavailable",
                 "message": "Failed to update the focused input (typed:failure)."}
USER_CLIPBOARD = "the user's own copy \u00e9 \U0001F600"
USER_FORMATS = {"text/plain;charset=utf-8": USER_CLIPBOARD.encode(), "image/png": bytes(range(256)) * 64}
KEY_LEFT_SHIFT = 42


class SeatKeyboard:
    """A remote desktop session of the test's own: the seat's keyboard."""

    def __init__(self):
        bus = dbus.SessionBus()
        desktop.wait_for(lambda: bus.name_has_owner(SERVICE), 20, "mutter's remote desktop")
        manager = bus.get_object(SERVICE, "/org/gnome/Mutter/RemoteDesktop")
        path = manager.CreateSession(dbus_interface=SERVICE)
        self.session = dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".Session")
        self.session.Start()
        # Keys sent while the seat gets its first keyboard are lost: a Shift tap first.
        self.tap(KEY_LEFT_SHIFT)

    def type(self, text):
        """Mutter finds the keys of the layout, Shift included."""
        for character in text:
            for pressed in (True, False):
                self.session.NotifyKeyboardKeysym(dbus.UInt32(ord(character)), pressed)

    def tap(self, code):
        self.session.NotifyKeyboardKeycode(dbus.UInt32(code), True)
        self.session.NotifyKeyboardKeycode(dbus.UInt32(code), False)

    def close(self):
        self.session.Stop()


class MutterApplication(Application):
    """A native Wayland window; mutter gives a new window the focus."""

    def focus_window(self):
        desktop.wait_for(self.window_active, 20, f"the window of {self.kind.name} to be active")

    def _click_input(self):
        pass  # no pointer on this seat: the focus comes from grabFocus alone


def text_editor_kind():
    kind = desktop.EDITORS["gnome-text-editor"]
    return desktop.EditorKind(kind.name, kind.toolkit, kind.argv, kind.offset_unit, env=kind.env,
                              start_seconds=60)


def sample_file():
    path = os.path.join(LOG_DIR, f"sample-{time.monotonic_ns()}.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(SAMPLE)
    return path


def editor_with_sample(kind):
    app = MutterApplication(kind, sample_file(), LOG_DIR)
    desktop.wait_for(lambda: app.text() == SAMPLE, 20, "the sample text")
    return app


def clipboard_text():
    """The session's clipboard as text, as an application pasting it gets it."""
    result = subprocess.run(["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
                            capture_output=True, timeout=20, check=False)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def clipboard_empty():
    result = subprocess.run(["wl-paste", "--list-types"], capture_output=True, timeout=20, check=False)
    return result.returncode != 0 and b"No selection" in result.stderr


def hold_clipboard(test, *options, formats=None):
    """The user's copy (text and an image), held by an application of the test's until
    someone else takes the clipboard."""
    process = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "mutter_clipboard_owner.py"),
                                *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    test.addCleanup(lambda: (process.kill(), process.wait()))
    for name, data in (formats or USER_FORMATS).items():
        process.stdin.write(f"{name}={data.hex()}\n")
    process.stdin.close()
    ready, _, _ = select.select([process.stdout], [], [], 20)
    if not ready or process.stdout.readline().strip() != "ready":
        raise desktop.DesktopError("the clipboard's owner did not take the clipboard")
    return process


class MutterTypedWriteCases(SwayTypedWriteCases):
    """Mixed into one TestCase per application: the sway cases, the focus moved by
    starting another application (mutter has no workspaces to switch to from here)."""

    @classmethod
    def setUpClass(cls):
        if shutil.which(cls.command) is None:
            raise unittest.SkipTest(f"{cls.command} is not installed (scripts/deps.sh installs it)")
        cls.keyboard = SeatKeyboard()

    test_focus_moved_to_another_workspace_types_nothing = None
    # The reply to an off-layout replacement pasted; None where none is pasted.
    pasted = None

    def launch(self):
        raise NotImplementedError

    def start(self):
        app = self.launch()
        self.addCleanup(app.close)
        app.focus()
        return app

    def test_off_layout_pasted_and_clipboard_given_back(self):
        if self.pasted is None:
            self.skipTest("nothing is pasted into this application")
        owner = hold_clipboard(self)
        # Again and again: the browser reads the clipboard back too, and mutter's own
        # copy of the text, which it keeps once the helper is gone, must not be missed.
        # On a busy machine the test's owner (answering through mutter) may not be
        # copied in time: then nothing is typed and the clipboard stays the owner's.
        pasted = 0
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                app = self.start()
                data = self.capture(app)
                reply = helper.replace(data, OFF_LAYOUT)
                self.assertEqual((reply.status, reply.stderr), (0, ""))
                if reply.json == self.refused and owner.poll() is None:
                    self.assertEqual(app.text(), SAMPLE)
                else:
                    self.assertEqual(reply.json, self.pasted, (reply, app.text()))
                    self.assertEqual(app.text(), SAMPLE.replace(PHRASE, OFF_LAYOUT))
                    pasted += 1
                    # Taken for the paste, given back, and kept by mutter afterwards.
                    owner.wait(timeout=20)
                self.assertEqual(clipboard_text(), USER_CLIPBOARD)
                app.close()
        self.assertGreater(pasted, 0)

    def test_empty_clipboard_left_empty(self):
        if self.pasted is None:
            self.skipTest("nothing is pasted into this application")
        # Mutter keeps the text of an owner that is gone; of one that held no text, nothing.
        owner = hold_clipboard(self, formats={"application/x-test": b"not text"})
        owner.kill()
        desktop.wait_for(clipboard_empty, 20, "the clipboard to be empty")
        app = self.start()
        data = self.capture(app)
        reply = helper.replace(data, OFF_LAYOUT)
        self.assertEqual(reply.json, self.pasted, (reply, app.text()))
        self.assertEqual(app.text(), SAMPLE.replace(PHRASE, OFF_LAYOUT))
        self.assertTrue(clipboard_empty(), clipboard_text())

    def test_clipboard_not_copied_types_nothing(self):
        if self.pasted is None:
            self.skipTest("nothing is pasted into this application")
        owner = hold_clipboard(self, "--mute")
        app = self.start()
        data = self.capture(app)
        for replacement, expected in ((OFF_LAYOUT, NOT_TYPABLE), ("th\u00e9", OFF_LAYOUT_REFUSED)):
            with self.subTest(replacement=replacement):
                reply = helper.replace(data, replacement)
                self.assertEqual(reply.json, expected, (reply, app.text()))
                self.assertEqual((reply.status, reply.stderr), (0, ""))
                self.assertEqual(app.text(), SAMPLE)
        # Still the owner's: it was never taken.
        self.assertIsNone(owner.poll())

    def test_focus_on_another_window_types_nothing(self):
        app = self.start()
        data = self.capture(app)
        other = MutterApplication(text_editor_kind(), sample_file(), LOG_DIR)
        self.addCleanup(other.close)
        other.focus_window()
        desktop.wait_for(lambda: not app.window_active(), 10, "the window to go inactive")
        reply = helper.replace(data, ASCII)
        self.assertIn(reply.json, self.focus_elsewhere_replies, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), SAMPLE)
        self.assertEqual(other.text(), SAMPLE)


class MutterChromiumTest(MutterTypedWriteCases, unittest.TestCase):
    # Chromium takes no accessible write into a text area: every write is typed, or
    # pasted when long or off the layout (its Wayland keys also carry one UTF-16 unit:
    # an emoji is pasted or nothing).
    replacements = ((ASCII, REPLACED, True),
                    # Several stretches, Shift on and off within them.
                    ("The Quick 42! " * 3, REPLACED, True),
                    ("th\u00e9", REPLACED, True),
                    # Long enough to be pasted rather than typed.
                    ("The quick brown fox, 42! " * 8, REPLACED, True))
    pasted = REPLACED
    # ... and when the user's clipboard cannot be copied.
    refused = NOT_TYPABLE
    focus_elsewhere_replies = (KEYBOARD_ELSEWHERE,)

    def launch(self):
        app = MutterApplication(chromium_kind(), web_page(), LOG_DIR)
        app.use("area")
        return app


class MutterKilledPasteTest(unittest.TestCase):
    """A helper killed mid-paste, on a session of its own: the next paste there within
    seconds was seen refused (nothing typed) while mutter settles the killed session's
    clipboard."""

    @classmethod
    def setUpClass(cls):
        MutterChromiumTest.setUpClass.__func__(cls)

    command = "chromium"
    start = MutterChromiumTest.start
    launch = MutterChromiumTest.launch
    capture = MutterChromiumTest.capture

    def test_killed_mid_paste_never_leaves_the_replacement_in_the_clipboard(self):
        owner = hold_clipboard(self)
        app = self.start()
        data = self.capture(app)
        process, finish = started_replace(data, OFF_LAYOUT)
        # The owner ends as the helper takes the clipboard over: killed right then.
        desktop.wait_for(lambda: owner.poll() is not None or process.poll() is not None, 20,
                         "the clipboard taken", interval=0.002)
        process.kill()
        finish()
        # Mutter keeps the text of an owner that is gone: never the replacement's.
        self.assertIn(clipboard_text(), (USER_CLIPBOARD, None))
        self.assertIn(app.text(), (SAMPLE, SAMPLE.replace(PHRASE, OFF_LAYOUT)))


class MutterTextEditorTest(MutterTypedWriteCases, unittest.TestCase):
    # GTK 4 takes the accessible write: off the layout is no matter there.
    command = "gnome-text-editor"
    replacements = ((ASCII, REPLACED, True), (OFF_LAYOUT, REPLACED, True))
    focus_elsewhere_replies = (KEYBOARD_ELSEWHERE, NOTHING_FOCUSED)

    def launch(self):
        return editor_with_sample(text_editor_kind())


class MutterFirefoxTest(MutterTypedWriteCases, unittest.TestCase):
    # Firefox takes both accessible writes and shows neither: every write is typed. It
    # puts a paste at the start of the text, not over the selection: off the layout
    # nothing is written.
    command = "firefox-esr"
    template = None
    replacements = ((ASCII, REPLACED, True),
                    (OFF_LAYOUT, {"ok": False, "code": "selection_unavailable",
                                  "message": "Failed to update the focused input "
                                             "(selected_text:not_reflected,value:not_reflected,typed:failure)."},
                     False))
    focus_elsewhere_replies = (SwayFirefoxTest.focus_elsewhere_reply,)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The profile's first start, once: every case starts on a copy of it.
        cls.template = SwayFirefoxTest.firefox()
        MutterApplication(cls.template, web_page(), LOG_DIR).close()

    kind = SwayFirefoxTest.kind

    def launch(self):
        app = MutterApplication(self.kind(), web_page(), LOG_DIR)
        app.use("area")
        return app


if __name__ == "__main__":
    unittest.main()
