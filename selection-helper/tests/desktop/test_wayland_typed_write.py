"""The typed write on a headless sway session (scripts/headless-desktop.sh --sway):
Chromium and Firefox as native Wayland clients, the keys through the compositor's
virtual keyboard, the focused window from sway's IPC.

The seat has no keyboard of its own, and a seat without one leaves every window
inactive: the test's own virtual keyboard (WAYLAND_KEYBOARD_TOOL) is the seat's
current keyboard whenever a browser starts, and it also types what a user would
type. Each case starts a fresh browser on the sample page; everything written is read
back through the browser's own accessible text, never through the helper.
"""

import json
import os
import select
import shutil
import string
import subprocess
import time
import unittest

import desktop_driver as desktop
import helper_cli as helper
from test_typed_write import (ASCII, NON_BMP, PHRASE, PHRASE_LOCATION, RANGE_CHANGED, REPLACED, SAMPLE,
                              Application, firefox_kind, named_input, web_page)

LOG_DIR = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
# The browser kept its input focused, but sway gives the keyboard to no window of it.
KEYBOARD_ELSEWHERE = {"ok": False, "code": "selection_unavailable",
                      "message": "Failed to update the focused input (typed:noValue)."}
NOT_TYPABLE = {"ok": False, "code": "selection_unavailable",
               "message": "Failed to update the focused input (typed:illegalArgument)."}


class VirtualKeyboard:
    """The test's keyboard: one process, one command a line, one answer a line."""

    def __init__(self):
        self.process = subprocess.Popen([os.environ["WAYLAND_KEYBOARD_TOOL"]], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True, encoding="utf-8")
        answer = self._answer(20)
        if answer != "ready":
            self.close()
            raise desktop.DesktopError(f"the virtual keyboard did not start: {answer!r}")

    def _answer(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise desktop.DesktopError("the virtual keyboard did not answer")
        return self.process.stdout.readline().strip()

    def _command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        if self._answer(10) != "ok":
            raise desktop.DesktopError(f"the virtual keyboard failed: {line!r}")

    def type(self, text):
        self._command(f"type {text}")

    def renew(self):
        """The seat's current keyboard again (see wayland_keyboard_tool.cpp)."""
        self._command("renew")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.process.stdout.close()


def swaymsg(*command):
    subprocess.run(["swaymsg", *command], capture_output=True, timeout=10, check=True)


def sway_tree():
    completed = subprocess.run(["swaymsg", "-t", "get_tree", "--raw"], capture_output=True, text=True,
                               timeout=10, check=True)
    return json.loads(completed.stdout)


def windows_of(pid):
    found, stack = [], [sway_tree()]
    while stack:
        node = stack.pop()
        if node.get("pid") == pid:
            found.append(node["id"])
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return found


def chromium_kind():
    profile = os.path.join(LOG_DIR, f"chromium-profile-{time.monotonic_ns()}")
    argv = [a for a in desktop.BROWSER.argv if not a.startswith("--user-data-dir=")]
    return desktop.EditorKind(desktop.BROWSER.name, desktop.BROWSER.toolkit,
                              (*argv, "--ozone-platform=wayland", "--user-data-dir=" + profile),
                              "codepoint", input_test=named_input("area"), start_seconds=60)


class WaylandApplication(Application):
    """The sample page in a browser window that sway manages."""

    def windows(self):
        return windows_of(self.pid)

    def focus_window(self):
        windows = desktop.wait_for(self.windows, 20, f"a window of {self.kind.name}")
        swaymsg(f"[con_id={windows[-1]}]", "focus")
        desktop.wait_for(self.window_active, 10, "the window to be active")

    def _click_input(self):
        pass  # no pointer on this seat: the focus comes from grabFocus alone


class SwayTypedWriteCases:
    """Mixed into one TestCase per application."""

    command = "chromium"
    label = "area"
    # (replacement, reply, whether it is typed)
    replacements = ()
    focus_elsewhere_reply = KEYBOARD_ELSEWHERE

    @classmethod
    def setUpClass(cls):
        if shutil.which(cls.command) is None:
            raise unittest.SkipTest(f"{cls.command} is not installed (scripts/deps.sh installs it)")
        cls.keyboard = VirtualKeyboard()

    @classmethod
    def tearDownClass(cls):
        cls.keyboard.close()

    def kind(self):
        raise NotImplementedError

    def start(self):
        self.keyboard.renew()
        app = WaylandApplication(self.kind(), web_page(), LOG_DIR)
        self.addCleanup(app.close)
        app.use(self.label)
        app.focus()
        return app

    def capture(self, app):
        app.select_text(PHRASE)
        reply = helper.run("capture-selection")
        self.assertTrue(reply.json and reply.json["ok"], reply)
        data = reply.json["data"]
        self.assertEqual(data["selectedText"], PHRASE)
        self.assertEqual(data["selectedRange"], {"location": PHRASE_LOCATION, "length": 3})
        self.assertEqual(data["pid"], app.pid)
        return data

    def test_capture_after_emoji_then_replace_typed(self):
        for replacement, expected_reply, typed in self.replacements:
            with self.subTest(replacement=replacement):
                app = self.start()
                data = self.capture(app)
                reply = helper.replace(data, replacement)
                self.assertEqual(reply.json, expected_reply, (reply, app.text()))
                self.assertEqual((reply.status, reply.stderr), (0, ""))
                self.assertEqual(app.text(), SAMPLE.replace(PHRASE, replacement) if typed else SAMPLE)
                app.close()

    def test_stale_selection_types_nothing(self):
        app = self.start()
        data = self.capture(app)
        app.input.queryText().setCaretOffset(0)
        # On a busy machine the key can be lost before the window takes keys: sent again
        # only while the text shows nothing of it.
        for attempt in range(3):
            self.keyboard.type("X")
            try:
                desktop.wait_for(lambda: app.text() == "X" + SAMPLE, 10, "the inserted text")
                break
            except desktop.DesktopError:
                if attempt == 2 or app.text() != SAMPLE:
                    raise
        app.select_text(PHRASE)
        reply = helper.replace(data, ASCII)
        self.assertEqual(reply.json, RANGE_CHANGED, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), "X" + SAMPLE)


    def test_focus_moved_to_another_workspace_types_nothing(self):
        app = self.start()
        data = self.capture(app)
        swaymsg("workspace", "2")
        self.addCleanup(swaymsg, "workspace", "1")
        desktop.wait_for(lambda: not app.window_active(), 10, "the window to go inactive")
        reply = helper.replace(data, ASCII)
        self.assertEqual(reply.json, self.focus_elsewhere_reply, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), SAMPLE)


class SwayChromiumTest(SwayTypedWriteCases, unittest.TestCase):
    # Chromium's Wayland keys carry one UTF-16 unit: a character outside the BMP
    # would arrive as another one, so none is typed (on X11 all arrive).
    # More distinct characters than the virtual keyboard has keys: keys get new
    # characters between stretches.
    replacements = ((ASCII, REPLACED, True),
                    ("th\u00e9 \u4e2d\u0301 " + string.ascii_letters + string.digits, REPLACED, True),
                    (NON_BMP, NOT_TYPABLE, False))

    def kind(self):
        return chromium_kind()


class SwayFirefoxTest(SwayTypedWriteCases, unittest.TestCase):
    # Firefox takes both accessible writes and shows neither; its keys (GTK) carry
    # any character.
    command = "firefox-esr"
    template = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A profile's first start keeps Firefox too busy to answer the accessibility
        # bus in time for a while: it happens once here, and every case starts on a
        # copy of the profile it made.
        cls.keyboard.renew()
        cls.template = cls.firefox()
        WaylandApplication(cls.template, web_page(), LOG_DIR).close()

    @staticmethod
    def firefox():
        kind = firefox_kind()
        return desktop.EditorKind(kind.name, kind.toolkit, kind.argv, kind.offset_unit,
                                  env=(*kind.env, ("MOZ_ENABLE_WAYLAND", "1")),
                                  input_test=kind.input_test, start_seconds=kind.start_seconds)

    replacements = ((ASCII, REPLACED, True), (NON_BMP, REPLACED, True))
    focus_elsewhere_reply = {
        "ok": False, "code": "selection_unavailable",
        "message": "Failed to update the focused input "
                   "(selected_text:not_reflected,value:not_reflected,typed:noValue)."}

    def kind(self):
        template = self.template.argv[self.template.argv.index("--profile") + 1]
        profile = f"{template}-copy-{time.monotonic_ns()}"
        shutil.copytree(template, profile, ignore=shutil.ignore_patterns("lock", ".parentlock"))
        argv = tuple(profile if a == template else a for a in self.template.argv)
        return desktop.EditorKind(self.template.name, self.template.toolkit, argv, self.template.offset_unit,
                                  env=self.template.env, input_test=self.template.input_test,
                                  start_seconds=self.template.start_seconds)


if __name__ == "__main__":
    unittest.main()
