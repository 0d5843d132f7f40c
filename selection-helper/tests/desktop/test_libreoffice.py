"""selection-helper against LibreOffice Writer on a private headless desktop.

Writer marks two objects FOCUSED: its document's panel, which has no text, and, inside
the "document text" container that manages its own descendants, the paragraph that
holds the caret. The paragraph is the input: it offers Text and EditableText and
counts offsets in UTF-16 units although its toolkit calls itself "gtk". One Writer
(private profile) serves the cases; the one that quits it goes last.
"""

import os
import shutil
import signal
import subprocess
import time
import unittest

import pyatspi

import desktop_driver as desktop
import helper_cli as helper

# Emoji with skin tones, a ZWJ sequence, combining marks and precomposed letters
# before the phrase, so code points and UTF-16 units differ.
TEXT = ("Gr\u00fc\u00dfe \U0001F44D\U0001F3FD e\u0301t\u00e9 \U0001F469\U0001F3FE\u200D\U0001F4BB"
        " \u2014 fix teh typo here")
PHRASE = "teh"
PHRASE_LOCATION = 30  # UTF-16 units before the phrase (25 code points)

REPLACED = {"ok": True, "data": {"replaced": True}}
RANGE_CHANGED = {"ok": False, "code": "selection_unavailable",
                 "message": "Selected range changed before replacement."}
NOTHING_FOCUSED = {"ok": False, "code": "selection_unavailable",
                   "message": "Accessibility attribute lookup failed for AXFocusedUIElement: noValue."}
APPLICATION_GONE = {"ok": False, "code": "selection_unavailable",
                    "message": "Focused application could not be resolved."}

LOG_DIR = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
STARTUP_SECONDS = 120  # a first start builds the profile, and may restart itself


def _is_paragraph(node):
    return (node.getRoleName() == "paragraph" and "EditableText" in pyatspi.listInterfaces(node)
            and node.getState().contains(pyatspi.STATE_EDITABLE))


WRITER = desktop.EditorKind("libreoffice", "libreoffice", ("soffice",), "utf16",
                            env=(("SAL_USE_VCLPLUGIN", "gtk3"),), input_test=_is_paragraph)


def _process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


class Writer(desktop.Editor):
    """Writer on one text file. `soffice` is a launcher: the application is the
    soffice.bin process it starts, found on the bus by its name."""

    def __init__(self, path):
        self.kind = WRITER
        self.path = path
        own = os.path.join(LOG_DIR, f"libreoffice-{time.monotonic_ns()}")
        os.makedirs(own)
        env = dict(os.environ, SAL_USE_VCLPLUGIN="gtk3")
        self._log = open(os.path.join(own, "output.log"), "w")
        self.process = subprocess.Popen(
            ["soffice", "--writer", "--norestore", "--nologo", "--nodefault",
             "-env:UserInstallation=file://" + os.path.join(own, "profile"), path],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        self.pid = None
        try:
            self.app = desktop.wait_for(self._application, STARTUP_SECONDS, "Writer on the accessibility bus")
            self.pid = self.app.get_process_id()
            self.input = desktop.wait_for(lambda: desktop.find_descendant(self.app, _is_paragraph, limit=60),
                                          STARTUP_SECONDS, "Writer's paragraph")
        except Exception:
            self.close()
            raise

    @staticmethod
    def _application():
        for app in desktop.desktop_applications():
            try:
                if app.name == "soffice" and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    def alive(self):
        return self.pid is not None and _process_alive(self.pid)

    def close(self):
        if self.pid is not None and _process_alive(self.pid):
            for sig in (signal.SIGCONT, signal.SIGTERM):
                try:
                    os.kill(self.pid, sig)
                except ProcessLookupError:
                    pass
            try:
                desktop.wait_for(lambda: not _process_alive(self.pid), 15, "Writer to quit")
            except desktop.DesktopError:
                os.kill(self.pid, signal.SIGKILL)
                desktop.wait_for(lambda: not _process_alive(self.pid), 10, "Writer to be killed")
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self._log.close()


class LibreOfficeWriterTest(unittest.TestCase):
    writer = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("soffice") is None:
            raise unittest.SkipTest("LibreOffice is not installed (scripts/deps.sh installs it)")

    @classmethod
    def tearDownClass(cls):
        if cls.writer is not None:
            cls.writer.close()

    def setUp(self):
        writer = type(self).writer
        if writer is None or not writer.alive():
            if writer is not None:
                writer.close()
            self.path = os.path.join(LOG_DIR, f"writer-{time.monotonic_ns()}.txt")
            with open(self.path, "w", encoding="utf-8") as handle:
                handle.write(TEXT + "\n")
            type(self).writer = Writer(self.path)
        self.writer.focus_window()
        if self.writer.text() != TEXT:
            self.writer.set_text(TEXT)
        self.writer.focus()

    def capture_phrase(self):
        self.assertEqual(self.writer.select_text(PHRASE), PHRASE_LOCATION)
        reply = helper.run("capture-selection")
        self.assertTrue(reply.json and reply.json["ok"], reply)
        return reply.json["data"]

    def assert_reply(self, reply, expected):
        self.assertEqual(reply.json, expected, reply)
        self.assertEqual(reply.status, 0)
        self.assertEqual(reply.stderr, "")

    def test_capture_counts_utf16_units_in_the_paragraph(self):
        data = self.capture_phrase()
        self.assertEqual(data["pid"], self.writer.pid)
        self.assertEqual(data["selectedText"], PHRASE)
        self.assertEqual(data["selectedRange"], {"location": PHRASE_LOCATION, "length": 3})
        self.assertEqual(data["focusedElement"]["role"], "paragraph")

    def test_replacements_are_written_and_read_back(self):
        for replacement in ("the", "the \U0001F44D\U0001F3FF"):
            with self.subTest(replacement=replacement):
                self.writer.set_text(TEXT)
                data = self.capture_phrase()
                self.assert_reply(helper.replace(data, replacement), REPLACED)
                self.assertEqual(self.writer.text(), TEXT.replace(PHRASE, replacement))

    def test_nothing_is_written_once_the_selection_is_stale(self):
        def insert_before():
            self.writer.input.queryEditableText().insertText(0, "X", 1)
            desktop.wait_for(lambda: self.writer.text() == "X" + TEXT, 5, "the edit")

        for name, change, expected_text in (
                ("text inserted before it", insert_before, "X" + TEXT),
                ("collapsed to a caret", self.writer.clear_selection, TEXT)):
            with self.subTest(name):
                self.writer.set_text(TEXT)
                data = self.capture_phrase()
                change()
                self.assert_reply(helper.replace(data, "the"), RANGE_CHANGED)
                self.assertEqual(self.writer.text(), expected_text)

    def test_nothing_is_written_once_the_focus_moved_to_another_application(self):
        data = self.capture_phrase()
        other_kind = desktop.EDITORS["mousepad"]
        if shutil.which(other_kind.argv[0]) is None:
            self.skipTest("mousepad is not installed (scripts/deps.sh installs it)")
        other_path = os.path.join(LOG_DIR, f"other-{time.monotonic_ns()}.txt")
        with open(other_path, "w", encoding="utf-8") as handle:
            handle.write("other text\n")
        other = desktop.Editor(other_kind, other_path, LOG_DIR)
        try:
            other.focus()
            other_text = other.text()
            desktop.wait_for(lambda: not self.writer.window_active(), 5, "Writer's window to go inactive")
            self.assert_reply(helper.replace(data, "the"), NOTHING_FOCUSED)
            self.assertEqual(self.writer.text(), TEXT)
            self.assertEqual(other.text(), other_text)
        finally:
            other.close()

    def test_zz_nothing_is_written_once_writer_quit(self):
        data = self.capture_phrase()
        self.writer.close()
        self.assert_reply(helper.replace(data, "the"), APPLICATION_GONE)
        with open(self.writer.path, encoding="utf-8") as saved:
            self.assertEqual(saved.read(), TEXT + "\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
