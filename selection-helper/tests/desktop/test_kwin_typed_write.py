"""The typed write on a headless KWin session (scripts/headless-desktop.sh --kwin),
KDE's compositor: kwrite and Chromium as native Wayland clients, the keys through
KWin's fake input, the active window from a KWin script.

The cases are those of the mutter session, but the seat has no keyboard of the test's
own: a stale selection is made by the helper's own first replacement.
"""

import shutil
import unittest

import helper_cli as helper
import test_mutter_typed_write as mutter
from test_mutter_typed_write import OFF_LAYOUT, OFF_LAYOUT_REFUSED, MutterTypedWriteCases, editor_with_sample
from test_typed_write import ASCII, NOTHING_FOCUSED, RANGE_CHANGED, REPLACED, SAMPLE, kwrite_kind
from test_wayland_typed_write import KEYBOARD_ELSEWHERE, NOT_TYPABLE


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
    # As on mutter.
    replacements = mutter.MutterChromiumTest.replacements
    focus_elsewhere_replies = mutter.MutterChromiumTest.focus_elsewhere_replies
    launch = mutter.MutterChromiumTest.launch


if __name__ == "__main__":
    unittest.main()
