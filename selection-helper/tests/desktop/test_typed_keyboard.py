"""The typed write and the user's keyboard, on a private headless desktop (Chromium).

Whatever the user left latched or locked, whichever layout group is active, and
however the run ends (finished, SIGTERM, its bound, SIGKILL followed by another run),
the input ends with its original text or exactly the replacement, and the keymap, the
latches and locks, the group, StickyKeys and the keys held down are exactly as before.
"""

import json
import os
import signal
import subprocess
import unittest

import desktop_driver as desktop
import helper_cli as helper
from test_typed_write import (PHRASE, REPLACED, SAMPLE, USER_CLIPBOARD, ClipboardOwner,
                              SharedApplication, TypedWriteCases, chromium_kind, companion_processes,
                              web_page, xdotool)

SHIFT, LOCK, CONTROL, MOD1, MOD2, MOD4, MOD5 = 0x01, 0x02, 0x04, 0x08, 0x10, 0x40, 0x80
# Characters the US layout holds, with Shift and without, and some it does not.
MIXED = "The \u00e9t\u00e9 \u00d1 7"
CANNOT_COMPLETE = {"ok": False, "code": "selection_unavailable",
                   "message": "Failed to update the focused input (typed:cannotComplete)."}
# Typed (a clipboard owner that never answers keeps it from being pasted), long enough
# to be cut off mid-way, with characters that need keys of their own.
LONG_TYPED = ("Typed \u00e9\u00f1\u00f8 \u00ff " * 200)[:2000]


def tool(*arguments):
    path = os.environ["XKB_STATE_TOOL"]
    return subprocess.run([path, *arguments], check=True, capture_output=True, text=True,
                          timeout=20).stdout


def keyboard():
    """The keymap as the server compiles it, and the XKB state."""
    keymap = subprocess.run(["xkbcomp", "-xkb", os.environ["DISPLAY"], "-"], check=True,
                            capture_output=True, text=True, timeout=20).stdout
    return keymap, json.loads(tool("state"))


def loan_watchers():
    return companion_processes(watching_keyboard=True)


def set_layout(layouts):
    subprocess.run(["setxkbmap", "-layout", layouts], check=True, capture_output=True, timeout=20)


class KeyboardStateTest(SharedApplication, unittest.TestCase):
    fresh_application_per_case = False

    def kind(self):
        return chromium_kind()

    def target(self):
        return web_page()

    def tearDown(self):
        self.plain_keyboard()

    @staticmethod
    def plain_keyboard():
        """Whatever a case before left: nothing latched or locked, one layout."""
        tool("lock-mods", "0xff", "0")
        tool("latch-mods", "0xff", "0")
        tool("sticky", "0")
        set_layout("us")

    def captured(self, plain=True):
        """The sample in a fresh page and the phrase captured, on a plain keyboard
        unless told otherwise."""
        if plain:
            self.plain_keyboard()
        app = TypedWriteCases.start(self, "area")
        return app, TypedWriteCases.capture(self, app)

    def assert_written(self, reply, app, replacement):
        self.assertEqual(reply.json, REPLACED, (reply, app.text()[:200]))
        desktop.wait_for(lambda: app.text() != SAMPLE, 5, "the replacement")
        self.assertEqual(app.text(), SAMPLE.replace(PHRASE, replacement))

    def assert_keyboard(self, before):
        after = keyboard()
        self.assertEqual(after[1], before[1])
        self.assertEqual(after[0], before[0])

    def test_latched_and_locked_modifiers_neither_change_the_keys_nor_stay_changed(self):
        cases = (("control locked by StickyKeys", True, 0, CONTROL),
                 ("alt locked by StickyKeys", True, 0, MOD1),
                 ("alt latched by StickyKeys, caps lock on", True, MOD1, LOCK),
                 ("shift latched, level 3 and super locked", True, SHIFT, MOD5 | MOD4),
                 ("num lock on, caps lock on", False, 0, MOD2 | LOCK))
        for name, sticky, latched, locked in cases:
            with self.subTest(name):
                app, data = self.captured()
                tool("sticky", "1" if sticky else "0")
                tool("lock-mods", str(locked), str(locked))
                tool("latch-mods", str(latched), str(latched))
                before = keyboard()
                self.assertEqual((before[1]["latched"], before[1]["locked"]), (latched, locked))
                self.assert_written(helper.replace(data, MIXED), app, MIXED)
                self.assert_keyboard(before)
                # The companion that watched the loan ends with the run.
                desktop.wait_for(lambda: not loan_watchers(), 10, "the companion to end")

    def test_modifier_held_down_refuses_before_any_key(self):
        app, data = self.captured()
        xdotool("keydown", "Control_L")
        try:
            before = keyboard()
            self.assertEqual(before[1]["base"], CONTROL)
            self.assertEqual(helper.replace(data, "we").json, CANNOT_COMPLETE)
            self.assert_keyboard(before)
        finally:
            xdotool("keyup", "Control_L")
        self.assertEqual(app.text(), SAMPLE)

    def test_active_group_of_several_layouts(self):
        for layouts, group, replacement in (("us,ru", 1, "the"), ("de,us", 1, "the zy"),
                                            ("de,us", 0, "the zy")):
            with self.subTest(layouts=layouts, group=group):
                app, data = self.captured()
                set_layout(layouts)
                tool("lock-group", str(group))
                before = keyboard()
                self.assertEqual(before[1]["locked_group"], group)
                self.assert_written(helper.replace(data, replacement), app, replacement)
                self.assert_keyboard(before)

    def start_long_typing(self, owner):
        """A run typing LONG_TYPED, once it has made keys ready for it."""
        app, data = self.captured()
        tool("lock-mods", str(LOCK), str(LOCK))
        before = keyboard()
        run = subprocess.Popen([helper.helper_path(), "replace-selection",
                                *helper.replace_arguments(data, LONG_TYPED)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The loan written down and spare keys given characters: the keys follow.
            desktop.wait_for(lambda: keyboard()[0] != before[0] and keyboard()[1]["lent"], 15,
                             "the typing to begin")
        except desktop.DesktopError as error:
            run.kill()
            raise AssertionError(f"{error}: {run.communicate(timeout=20)}") from error
        return app, before, run

    def drop_application(self):
        """A browser cut off mid-typing still has keys to handle for a while: the next
        case gets a fresh one."""
        type(self).app.close()
        type(self).app = None

    def test_ended_by_sigterm_or_its_bound(self):
        owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
        try:
            for ending in ("sigterm", "bound"):
                with self.subTest(ending):
                    app, before, run = self.start_long_typing(owner)
                    if ending == "sigterm":
                        run.send_signal(signal.SIGTERM)
                    out, err = run.communicate(timeout=20)
                    self.drop_application()
                    self.assertEqual((run.returncode, err), (0, b""))
                    self.assertEqual(len(out.splitlines()), 1, out)
                    self.assert_keyboard(before)
        finally:
            owner.stop()

    def test_sigkill_mid_typing(self):
        """The watching companion puts the keyboard back; killed as well, the next run
        does."""
        for companion_killed in (False, True):
            with self.subTest(companion_killed=companion_killed):
                owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
                try:
                    app, before, run = self.start_long_typing(owner)
                    if companion_killed:
                        watchers = loan_watchers()
                        self.assertEqual(len(watchers), 1)
                        os.kill(watchers[0], signal.SIGKILL)
                    run.kill()
                    run.communicate(timeout=20)
                    self.drop_application()
                finally:
                    owner.stop()
                if not companion_killed:
                    desktop.wait_for(lambda: not keyboard()[1]["lent"], 10, "the loan to be put back")
                    self.assert_keyboard(before)
                    continue
                self.assertTrue(keyboard()[1]["lent"])
                app, data = self.captured(plain=False)
                self.assert_written(helper.replace(data, "the"), app, "the")
                self.assert_keyboard(before)


if __name__ == "__main__":
    unittest.main()
