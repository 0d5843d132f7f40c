"""The typed write on a headless KWin session (scripts/headless-desktop.sh --kwin),
KDE's compositor: kwrite and Chromium as native Wayland clients, the keys through
KWin's fake input, the active window from a KWin script.

The cases are those of the mutter session, but the seat has no keyboard of the test's
own: a stale selection is made by the helper's own first replacement.
"""

import os
import shutil
import unittest
from unittest import mock

import helper_cli as helper
import test_mutter_typed_write as mutter
from test_mutter_typed_write import OFF_LAYOUT, OFF_LAYOUT_REFUSED, MutterTypedWriteCases, editor_with_sample
from test_typed_write import ASCII, NOTHING_FOCUSED, RANGE_CHANGED, REPLACED, SAMPLE, kwrite_kind
from test_wayland_typed_write import KEYBOARD_ELSEWHERE, NOT_TYPABLE

# No keyboard reaches the window: the answer of a session that offers none.
UNAUTHORIZED = {"ok": False, "code": "selection_unavailable",
                "message": "Focused input cannot be updated through Accessibility."}


class KwinTypedWriteCases(MutterTypedWriteCases):
    @classmethod
    def setUpClass(cls):
        if shutil.which(cls.command) is None:
            raise unittest.SkipTest(f"{cls.command} is not installed (scripts/deps.sh installs it)")

    @classmethod
    def tearDownClass(cls):
        pass

    def test_stale_selection_types_nothing(self):
        app = self.start()
        data = self.capture(app)
        first = helper.replace(data, ASCII)
        self.assertEqual(first.json, REPLACED, first)
        reply = helper.replace(data, "again")
        self.assertEqual(reply.json, RANGE_CHANGED, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), SAMPLE.replace("teh", ASCII))


class KwinKwriteTest(KwinTypedWriteCases, unittest.TestCase):
    # KTextEditor drops keys outside the BMP: with no clipboard to lend they are refused.
    command = "kwrite"
    replacements = ((ASCII, REPLACED, True),
                    ("The Quick 42! " * 3, REPLACED, True),
                    (OFF_LAYOUT, NOT_TYPABLE, False),
                    ("th\u00e9", OFF_LAYOUT_REFUSED, False))
    # KTextEditor's view loses its FOCUSED state with its window's activation.
    focus_elsewhere_replies = (KEYBOARD_ELSEWHERE, NOTHING_FOCUSED)

    def launch(self):
        return editor_with_sample(kwrite_kind())


class KwinChromiumTest(KwinTypedWriteCases, unittest.TestCase):
    # As on mutter, but with no clipboard to lend: off the layout nothing is typed.
    replacements = ((ASCII, REPLACED, True),
                    ("The Quick 42! " * 3, REPLACED, True),
                    (OFF_LAYOUT, NOT_TYPABLE, False),
                    ("th\u00e9", OFF_LAYOUT_REFUSED, False))
    focus_elsewhere_replies = mutter.MutterChromiumTest.focus_elsewhere_replies
    launch = mutter.MutterChromiumTest.launch


class KwinAuthorizationTest(unittest.TestCase):
    """KWin with its permission checks on (ORVO_KWIN_INSTALL_FROM): fake input for the
    program that `cmake --install` put in place with its .desktop file, none for another
    copy of it."""

    def setUp(self):
        if shutil.which("kwrite") is None:
            self.skipTest("kwrite is not installed (scripts/deps.sh installs it)")
        self.installed = os.path.expanduser("~/.local/lib/orvo/selection-helper/selection-helper")
        if not os.environ.get("ORVO_KWIN_INSTALL_FROM") or not os.access(self.installed, os.X_OK):
            self.skipTest("needs KWin with its checks on and the build installed (ORVO_KWIN_INSTALL_FROM)")

    def replace_with(self, program, app, replacement):
        with mock.patch.dict(os.environ, {"SELECTION_HELPER": program}):
            data = KwinKwriteTest.capture(self, app)
            return helper.replace(data, replacement)

    def test_only_the_installed_program_types(self):
        app = editor_with_sample(kwrite_kind())
        self.addCleanup(app.close)
        app.focus()
        # The build's own program is named by no .desktop file: KWin offers it no fake
        # input, and nothing is typed.
        reply = self.replace_with(os.environ["SELECTION_HELPER"], app, ASCII)
        self.assertEqual(reply.json, UNAUTHORIZED, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), SAMPLE)
        reply = self.replace_with(self.installed, app, ASCII)
        self.assertEqual(reply.json, REPLACED, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))
        self.assertEqual(app.text(), SAMPLE.replace("teh", ASCII))


if __name__ == "__main__":
    unittest.main()
