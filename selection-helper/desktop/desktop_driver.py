"""Drives real editors on the private headless desktop through the accessibility bus.

The tests, the demo and the benchmarks use it to start an editor on a file, find its
text input, give it the focus, put a selection in it and read its text back, each
independently of selection-helper, so that what the helper reports and writes is
checked against a second reader.

Offsets given to and taken from this module count UTF-16 code units, as the helper's
replies do; the module converts them into the unit each toolkit counts in.
"""

import os
import signal
import subprocess
import time
from dataclasses import dataclass

import pyatspi

# A call into an application that does not answer must not hang a test: fail after
# a few seconds instead (milliseconds; the second value is for the first call).
CALL_TIMEOUT_MS = (3000, 8000)
REGISTRATION_ATTEMPTS = 3
pyatspi.setTimeout(*CALL_TIMEOUT_MS)


@dataclass(frozen=True)
class EditorKind:
    name: str
    toolkit: str  # the toolkit family: "gtk3", "gtk4" or "qt5"
    argv: tuple  # the command; the file's path is appended
    # Unit of the toolkit's text offsets: "codepoint" (GTK) or "utf16" (Qt).
    offset_unit: str
    # Environment the toolkit needs to expose its tree on this desktop.
    env: tuple = ()
    # Which accessible is the document's text input; None: the editable multi-line one.
    input_test: object = None
    # Seconds until it shows on the accessibility bus (a browser's first start is slow).
    start_seconds: int = 20


EDITORS = {
    "mousepad": EditorKind("mousepad", "gtk3", ("mousepad", "--disable-server"), "codepoint"),
    "gnome-text-editor": EditorKind(
        "gnome-text-editor", "gtk4", ("gnome-text-editor", "--standalone", "--ignore-session"),
        "codepoint"),
    "featherpad": EditorKind("featherpad", "qt5", ("featherpad", "--standalone"), "utf16"),
}


def _is_web_text_area(node):
    state = node.getState()
    return (node.getRoleName() == "entry" and state.contains(pyatspi.STATE_EDITABLE)
            and state.contains(pyatspi.STATE_MULTI_LINE))


# Chromium under Xvfb (not --headless), private profile, nothing fetched from outside.
BROWSER = EditorKind(
    "chromium", "chromium",
    ("chromium", "--force-renderer-accessibility", "--no-sandbox", "--disable-gpu", "--no-first-run",
     "--disable-background-networking", "--disable-component-update", "--disable-sync",
     "--disable-crash-reporter", "--window-size=900,600",
     "--user-data-dir=" + os.path.join(os.environ.get("ORVO_DESKTOP_DIR", "/tmp"), "chromium-profile")),
    "codepoint", input_test=_is_web_text_area)


class DesktopError(Exception):
    """The desktop or an editor did not do what a test needs of it."""


def wait_for(condition, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # the application may still be starting up
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            raise DesktopError(f"timed out waiting for {what}")
        time.sleep(interval)


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def utf16_to_codepoints(text, offset):
    """Code point index of a UTF-16 offset of text (which must fall between code points)."""
    units = 0
    for index, char in enumerate(text):
        if units == offset:
            return index
        units += 2 if ord(char) > 0xFFFF else 1
    if units == offset:
        return len(text)
    raise ValueError(f"UTF-16 offset {offset} is not a code point boundary")


def desktop_applications():
    desktop = pyatspi.Registry.getDesktop(0)
    return [app for app in desktop if app is not None]


def application_for_pid(pid):
    for app in desktop_applications():
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find_descendant(node, predicate, depth=0, limit=40):
    """The first node of a depth-first walk that satisfies predicate; nodes that fail
    to answer are passed over, not their whole subtree."""
    if depth > limit:
        return None
    try:
        if predicate(node):
            return node
    except Exception:
        pass
    try:
        children = list(node)
    except Exception:
        return None
    for child in children:
        if child is None:
            continue
        found = find_descendant(child, predicate, depth + 1, limit)
        if found is not None:
            return found
    return None


def _is_document_input(node):
    if "EditableText" not in pyatspi.listInterfaces(node):
        return False
    state = node.getState()
    return (state.contains(pyatspi.STATE_EDITABLE) and state.contains(pyatspi.STATE_VISIBLE)
            and state.contains(pyatspi.STATE_MULTI_LINE))


class Editor:
    """One running editor process with one document open."""

    def __init__(self, kind, path, log_dir):
        self.kind = kind
        self.path = path
        env = dict(os.environ)
        env.update(dict(kind.env))
        # Settings, drafts and sessions of its own: an editor started after another
        # one of its kind must not restore what that one left behind.
        own = os.path.join(log_dir, f"{kind.name}-{time.monotonic_ns()}")
        for variable, folder in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                                 ("XDG_STATE_HOME", "state"), ("XDG_CACHE_HOME", "cache")):
            env[variable] = os.path.join(own, folder)
            os.makedirs(env[variable])
        self._log = open(os.path.join(own, "output.log"), "w")
        # Qt 5 sometimes asks the registry before its own bus connection is up and then
        # never registers; a fresh start of the same editor is the known cure.
        for attempt in range(1, REGISTRATION_ATTEMPTS + 1):
            self.process = subprocess.Popen(list(kind.argv) + [path], env=env,
                                            stdin=subprocess.DEVNULL, stdout=self._log,
                                            stderr=subprocess.STDOUT)
            self.pid = self.process.pid
            try:
                self.app = wait_for(lambda: application_for_pid(self.pid), kind.start_seconds,
                                    f"{kind.name} on the accessibility bus")
                break
            except Exception:
                self.close()
                if attempt == REGISTRATION_ATTEMPTS:
                    raise
                self._log = open(os.path.join(own, "output.log"), "a")
        try:
            is_input = kind.input_test or _is_document_input
            self.input = wait_for(lambda: find_descendant(self.app, is_input, limit=60), 40,
                                  f"the text input of {kind.name}")
        except Exception:
            self.close()
            raise

    # --- text -------------------------------------------------------------------

    def text(self):
        """The whole document as the accessibility tree reports it."""
        text = self.input.queryText()
        return text.getText(0, text.characterCount)

    def _toolkit_offset(self, text, utf16_offset):
        if self.kind.offset_unit == "utf16":
            return utf16_offset
        return utf16_to_codepoints(text, utf16_offset)

    def set_text(self, value):
        """Replaces the whole document, through the accessibility tree."""
        self.input.queryEditableText().setTextContents(value)
        wait_for(lambda: self.text() == value, 5, f"{self.kind.name} to hold the new text")

    def select(self, start, end):
        """Selects [start, end) in UTF-16 units of the current text."""
        current = self.text()
        a = self._toolkit_offset(current, start)
        b = self._toolkit_offset(current, end)
        text = self.input.queryText()
        # GTK 4 applies a new selection but never answers the call: do not wait long.
        quick = self.kind.toolkit == "gtk4"
        if quick:
            pyatspi.setTimeout(300, 300)
        try:
            if text.getNSelections() > 0:
                text.setSelection(0, a, b)
            else:
                text.addSelection(a, b)
        except Exception:
            pass
        finally:
            if quick:
                pyatspi.setTimeout(*CALL_TIMEOUT_MS)
        wait_for(lambda: self.selection() == (a, b), 5, f"the selection in {self.kind.name}")

    def select_text(self, phrase):
        current = self.text()
        index = current.index(phrase)
        start = utf16_length(current[:index])
        self.select(start, start + utf16_length(phrase))
        return start

    def selection(self):
        """The first selection in the toolkit's own offsets, or None."""
        text = self.input.queryText()
        if text.getNSelections() == 0:
            return None
        return tuple(text.getSelection(0))

    def clear_selection(self):
        text = self.input.queryText()
        for index in reversed(range(text.getNSelections())):
            try:
                text.removeSelection(index)
            except Exception:
                pass
        wait_for(lambda: self.selection() is None, 5, f"no selection in {self.kind.name}")

    # --- focus ------------------------------------------------------------------

    def windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                               capture_output=True, text=True).stdout.split()
        return found

    def focus_window(self):
        """Gives the editor's window the X input focus (there is no window manager)."""
        windows = wait_for(self.windows, 10, f"a window of {self.kind.name}")
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], check=False,
                       capture_output=True)

    def focus(self):
        """Gives the editor's window the input focus and its text input the keyboard focus."""
        self.focus_window()
        try:
            self.input.queryComponent().grabFocus()
        except Exception:
            pass  # GTK 4 offers no grabFocus
        try:
            wait_for(self.input_focused, 1, "the focus")
        except DesktopError:
            self._click_input()
            wait_for(self.input_focused, 5, f"the focus in {self.kind.name}")

    def _click_input(self):
        """Clicks the middle of the text input (the window sits at the screen's origin)."""
        x, y, width, height = self.input.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if width <= 0 or height <= 0:
            x, y, width, height = 0, 0, 700, 500
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                        "click", "1"], check=False, capture_output=True)

    def input_focused(self):
        return self.input.getState().contains(pyatspi.STATE_FOCUSED)

    def window_active(self):
        return any(w is not None and w.getState().contains(pyatspi.STATE_ACTIVE) for w in self.app)

    # --- life -------------------------------------------------------------------

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def close(self):
        if self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGCONT)
                self.process.terminate()
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self._log.close()


def set_accessibility(enabled):
    """Switches desktop accessibility on or off for this private session."""
    value = "<true>" if enabled else "<false>"
    subprocess.run(["gdbus", "call", "--session", "--timeout", "5", "--dest", "org.a11y.Bus",
                    "--object-path", "/org/a11y/bus", "--method",
                    "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", value],
                   check=True, capture_output=True)
