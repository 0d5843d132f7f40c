"""selection-helper against real editors on a private headless desktop.

Run inside scripts/headless-desktop.sh (ctest does), with SELECTION_HELPER naming
the program. One editor process per toolkit serves most cases; every case puts its own
text, focus and selection in place first, and the cases that quit or replace the
application use an instance of their own.
"""

import os
import shutil
import subprocess
import time
import unittest

import desktop_driver as desktop
import helper_cli as helper

# Text before the phrase: an emoji with a skin tone, a combining mark, CJK and a ZWJ
# sequence with a skin tone, so code points, UTF-16 units and graphemes all differ.
PREFIX = "Hi \U0001F44B\U0001F3FD e\u0301 \u6F22\u5B57 and \U0001F469\U0001F3FE\u200D\U0001F4BB then"
PHRASE = " select me "  # the blanks around it are part of the selection
SAMPLE = PREFIX + PHRASE + "done\n"
PHRASE_LOCATION = 30  # UTF-16 units before the phrase (the same text has 25 code points)
REPLACEMENT = "SELECT \U0001F44D\U0001F3FF ME"

SOURCE_CHANGED = {"ok": False, "code": "selection_unavailable",
                  "message": "Source input changed before replacement."}
RANGE_CHANGED = {"ok": False, "code": "selection_unavailable",
                 "message": "Selected range changed before replacement."}
APPLICATION_GONE = {"ok": False, "code": "selection_unavailable",
                    "message": "Focused application could not be resolved."}
NO_SELECTED_TEXT = {"ok": False, "code": "selection_unavailable",
                    "message": "No selected text was found in the focused input."}
PERMISSION_REQUIRED = {"ok": False, "code": "permission_required",
                       "message": "Enable Accessibility access for Orvo Desktop to use quickmend."}
NOTHING_FOCUSED = {"ok": False, "code": "selection_unavailable",
                   "message": "Accessibility attribute lookup failed for AXFocusedUIElement: noValue."}
NO_ANSWER = {"ok": False, "code": "selection_unavailable",
             "message": "Accessibility attribute lookup failed for AXFocusedUIElement: cannotComplete."}
NOT_AN_INPUT = {"ok": False, "code": "selection_unavailable",
                "message": "Accessibility attribute lookup failed for AXSelectedText: attributeUnsupported."}
REPLACED = {"ok": True, "data": {"replaced": True}}

LOG_DIR = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def document_path(name):
    path = os.path.join(LOG_DIR, f"{name}-{time.monotonic_ns()}.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(SAMPLE)
    return path


def start_editor(kind, test):
    if shutil.which(kind.argv[0]) is None:
        test.skipTest(f"{kind.name} is not installed (scripts/deps.sh installs it)")
    return desktop.Editor(kind, document_path(kind.name), LOG_DIR)


class EditorCases:
    """The cases every editor must pass; mixed into one TestCase per editor."""

    kind = None
    # What the helper answers once the focus went from the captured input to another
    # input of the same window (the editor's search field).
    other_input_reply = SOURCE_CHANGED
    # Another application, of another toolkit, that takes the focus.
    other_application = desktop.EDITORS["mousepad"]

    @classmethod
    def setUpClass(cls):
        cls.editor = None

    @classmethod
    def tearDownClass(cls):
        if cls.editor is not None:
            cls.editor.close()

    def setUp(self):
        editor = type(self).editor
        if editor is None or not editor.alive():
            if editor is not None:
                editor.close()
            type(self).editor = start_editor(self.kind, self)
        # Close whatever a previous case opened (a search bar, a menu).
        self.editor.focus_window()
        key("Escape")
        self.editor.set_text(SAMPLE)
        self.editor.focus()
        self.sample = self.editor.text()  # GTK 4 drops the final line break

    # --- helpers -----------------------------------------------------------------

    def capture_phrase(self, editor=None):
        editor = editor or self.editor
        editor.select_text(PHRASE)
        reply = helper.run("capture-selection")
        self.assertTrue(reply.json and reply.json["ok"], reply)
        return reply.json["data"]

    def assert_reply(self, reply, expected):
        self.assertEqual(reply.json, expected, reply)
        self.assertEqual(reply.status, 0)
        self.assertEqual(reply.stderr, "")

    def replaced_sample(self, replacement):
        start = self.sample.index(PHRASE)
        return self.sample[:start] + replacement + self.sample[start + len(PHRASE):]

    # --- capture and replace -------------------------------------------------------

    def test_capture_counts_utf16_units_and_trims_the_text(self):
        data = self.capture_phrase()
        self.assertEqual(data["pid"], self.editor.pid)
        self.assertEqual(data["selectedText"], "select me")
        # The range is the selection as the input holds it, blanks included.
        self.assertEqual(data["selectedRange"], {"location": PHRASE_LOCATION, "length": len(PHRASE)})
        self.assertIn("focusedElement", data)
        for field in ("bundleId", "appName"):
            if field in data:
                self.assertIsInstance(data[field], str)
                self.assertNotEqual(data[field], "")
        for value in data["focusedElement"].values():
            self.assertEqual(value, value.strip())
            self.assertNotEqual(value, "")

    def test_replacement_is_written_and_reads_back(self):
        data = self.capture_phrase()
        self.assert_reply(helper.replace(data, REPLACEMENT), REPLACED)
        self.assertEqual(self.editor.text(), self.replaced_sample(REPLACEMENT))

    def test_empty_replacement_deletes_the_selection(self):
        data = self.capture_phrase()
        self.assert_reply(helper.replace(data, ""), REPLACED)
        self.assertEqual(self.editor.text(), self.replaced_sample(""))

    def test_nothing_selected(self):
        blank = (PHRASE_LOCATION, PHRASE_LOCATION + 1)
        for name, select in (("caret only", self.editor.clear_selection),
                             ("blank only", lambda: self.editor.select(*blank))):
            with self.subTest(name):
                select()
                self.assert_reply(helper.run("capture-selection"), NO_SELECTED_TEXT)

    # --- guards: nothing is written once the input is no longer what was captured ---

    def test_text_changed_before_the_selection(self):
        data = self.capture_phrase()
        self.editor.input.queryEditableText().insertText(0, "X", 1)
        desktop.wait_for(lambda: self.editor.text() == "X" + self.sample, 5, "the edit")
        self.assert_reply(helper.replace(data, REPLACEMENT), RANGE_CHANGED)
        self.assertEqual(self.editor.text(), "X" + self.sample)

    def test_focus_moved_to_another_input(self):
        data = self.capture_phrase()
        key("ctrl+f")  # the search field takes the focus
        desktop.wait_for(lambda: not self.editor.input_focused(), 5, "the search field")
        self.assert_reply(helper.replace(data, REPLACEMENT), self.other_input_reply)
        self.assertEqual(self.editor.text(), self.sample)

    def test_focus_moved_to_another_application(self):
        data = self.capture_phrase()
        other = start_editor(self.other_application, self)
        try:
            other.focus()
            other_text = other.text()
            desktop.wait_for(lambda: not self.editor.input_focused(), 5, "the focus to leave")
            self.assert_reply(helper.replace(data, REPLACEMENT), NOTHING_FOCUSED)
            self.assertEqual(self.editor.text(), self.sample)
            self.assertEqual(other.text(), other_text)
        finally:
            other.close()

    def test_application_quit(self):
        data = self.capture_phrase()
        self.editor.close()  # the next case starts a new one
        self.assert_reply(helper.replace(data, REPLACEMENT), APPLICATION_GONE)
        with open(self.editor.path, encoding="utf-8") as saved:
            self.assertEqual(saved.read(), SAMPLE)

    def test_no_focused_input(self):
        self.focus_something_else()
        self.assert_reply(helper.run("capture-selection"), NOT_AN_INPUT)

    def focus_something_else(self):
        raise NotImplementedError

    def test_stopped_application_still_gets_a_reply(self):
        data = self.capture_phrase()
        self.editor.stop()
        try:
            # A hang shows as helper_cli's timeout.
            self.assert_reply(helper.run("capture-selection"), NO_ANSWER)
            self.assert_reply(helper.replace(data, REPLACEMENT), NO_ANSWER)
        finally:
            self.editor.resume()
        self.assertEqual(self.editor.text(), self.sample)


def _focus_first(editor, role):
    """Gives the keyboard focus to the first focusable element of that role."""
    import pyatspi

    def wanted(node):
        state = node.getState()
        return (node.getRoleName() == role and state.contains(pyatspi.STATE_FOCUSABLE)
                and state.contains(pyatspi.STATE_VISIBLE))

    element = desktop.find_descendant(editor.app, wanted)
    element.queryComponent().grabFocus()
    desktop.wait_for(lambda: element.getState().contains(pyatspi.STATE_FOCUSED), 5, f"the {role}")


class MousepadTest(EditorCases, unittest.TestCase):
    kind = desktop.EDITORS["mousepad"]
    other_application = desktop.EDITORS["featherpad"]

    def focus_something_else(self):
        _focus_first(self.editor, "push button")


class GnomeTextEditorTest(EditorCases, unittest.TestCase):
    kind = desktop.EDITORS["gnome-text-editor"]
    # GTK 4.8's single-line entries never carry the FOCUSED state.
    other_input_reply = NOTHING_FOCUSED

    def focus_something_else(self):
        key("F10")  # the primary menu opens; closing it leaves the focus on its button
        desktop.wait_for(lambda: not self.editor.input_focused(), 5, "the menu")
        key("Escape")


class FeatherpadTest(EditorCases, unittest.TestCase):
    kind = desktop.EDITORS["featherpad"]

    def focus_something_else(self):
        _focus_first(self.editor, "label")  # the status bar


class BrowserTextAreaTest(unittest.TestCase):
    """A text area in Chromium. Chromium offers no EditableText on its text areas, so
    the helper types the replacement (test_typed_write.py covers that write in depth)."""

    # Basic Multilingual Plane only before the phrase: Chromium's selection offsets
    # disagree with its own text once characters outside it come first.
    PAGE_TEXT = "Hi e\u0301 \u6F22\u5B57 then select me done"
    PHRASE_LOCATION = 14

    def test_capture_and_typed_write(self):
        if shutil.which(desktop.BROWSER.argv[0]) is None:
            self.skipTest("chromium is not installed (scripts/deps.sh installs it)")
        page = os.path.join(LOG_DIR, "textarea.html")
        with open(page, "w", encoding="utf-8") as handle:
            handle.write('<!doctype html><meta charset="utf-8"><title>text area</title>'
                         f'<textarea autofocus rows="5" cols="60">{self.PAGE_TEXT}</textarea>')
        browser = desktop.Editor(desktop.BROWSER, page, LOG_DIR)
        try:
            browser.focus()
            browser.select_text("select me")
            reply = helper.run("capture-selection")
            self.assertTrue(reply.json and reply.json["ok"], reply)
            data = reply.json["data"]
            self.assertEqual(data["pid"], browser.pid)
            self.assertEqual(data["selectedText"], "select me")
            self.assertEqual(data["selectedRange"], {"location": self.PHRASE_LOCATION, "length": 9})
            self.assertEqual(helper.replace(data, "SELECT ME").json, {"ok": True, "data": {"replaced": True}})
            self.assertEqual(browser.text(), self.PAGE_TEXT.replace("select me", "SELECT ME"))
        finally:
            browser.close()


class GtkPasswordTest(unittest.TestCase):
    """A GTK password entry: its text (or mask) is never captured, nothing is written."""

    SECRET = "hunter2 pass"

    def test_password_entry_gives_nothing_and_takes_nothing(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "password_entry.py")
        probe = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("GTK 3's introspection data is not installed (scripts/deps.sh installs it)")
        kind = desktop.EditorKind("password-entry", "gtk3", ("/usr/bin/python3", script), "codepoint",
                                  input_test=lambda node: node.getRoleName() == "password text")
        entry = desktop.Editor(kind, self.SECRET, LOG_DIR)
        try:
            entry.focus()
            key("ctrl+a")
            desktop.wait_for(lambda: entry.selection() not in (None, (0, 0)), 5, "the password selected")
            shown = entry.text()
            self.assertEqual(helper.run("capture-selection").json, NOT_AN_INPUT)
            # A host that made up the rest of a capture still writes nothing.
            made_up = {"pid": entry.pid, "selectedRange": {"location": 0, "length": len(self.SECRET)},
                       "focusedElement": {"role": "password text"}}
            self.assertEqual(helper.replace(made_up, "stolen").json, {
                "ok": False, "code": "selection_unavailable",
                "message": "Accessibility attribute lookup failed for AXSelectedTextRange: attributeUnsupported."})
            self.assertEqual(entry.text(), shown)
        finally:
            entry.close()


class DesktopAccessibilityTest(unittest.TestCase):
    """Trust follows the desktop's accessibility switch, and without it nothing is read."""

    def test_switched_off_desktop_is_untrusted_until_prompted(self):
        editor = start_editor(desktop.EDITORS["mousepad"], self)
        try:
            editor.focus()
            editor.select_text(PHRASE)
            captured = helper.run("capture-selection").json
            self.assertTrue(captured["ok"], captured)
            desktop.set_accessibility(False)
            try:
                self.assertEqual(helper.run("trust-status").json, {"ok": True, "data": {"trusted": False}})
                self.assertEqual(helper.run("capture-selection").json, PERMISSION_REQUIRED)
                self.assertEqual(helper.replace(captured["data"], REPLACEMENT).json, PERMISSION_REQUIRED)
                self.assertEqual(editor.text(), SAMPLE)
                # Asking for trust switches accessibility on: that is what granting means here.
                self.assertEqual(helper.run("prompt-trust").json, {"ok": True, "data": {"trusted": True}})
                self.assertEqual(helper.run("trust-status").json, {"ok": True, "data": {"trusted": True}})
            finally:
                desktop.set_accessibility(True)
        finally:
            editor.close()

    def test_no_session_at_all_is_untrusted(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ["HOME"],
               "XDG_RUNTIME_DIR": os.path.join(LOG_DIR, "no-such-runtime")}
        reply = helper.run("trust-status", env=env)
        self.assertEqual(reply.json, {"ok": True, "data": {"trusted": False}}, reply)
        self.assertEqual(helper.run("capture-selection", env=env).json, PERMISSION_REQUIRED)


if __name__ == "__main__":
    unittest.main(verbosity=2)
