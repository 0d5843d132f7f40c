"""The typed write against browsers and a KDE editor on a private headless desktop.

One application per suite (ctest runs each class in a desktop of its own). Each case
starts from the sample text: a fresh page load in the browsers, a fresh editor for
kwrite. Everything written is read back through the application's own accessible
text, never through the helper.
"""

import json
import os
import select
import shutil
import struct
import subprocess
import sys
import time
import unittest

import pyatspi
from Xlib import X
from Xlib import display as xdisplay

import desktop_driver as desktop
import helper_cli as helper

# An emoji with a skin tone and combining marks before the phrase: code points,
# UTF-16 units and graphemes all differ there.
SAMPLE = "Gr\u00fc\u00dfe \U0001F44D\U0001F3FD e\u0301t\u00e9 \u2014 fix teh typo here"
PHRASE = "teh"
PHRASE_LOCATION = 22  # UTF-16 units; 20 code points
ASCII = "the"
NON_BMP = "\U0001F389 th\u00e9 \U0001F469\U0001F3FE\u200D\U0001F4BB"
# Long enough to go in as a paste: line breaks, accents and characters outside the BMP.
LONG = ("The quick \U0001F98A jumps over th\u00e9 lazy dog, \u00e0 la fa\u00e7on de Z\u00fcrich.\n" * 40)[:2000]
# What another application copied: text in two forms, a binary format and one large
# enough to go in INCR steps both ways.
USER_CLIPBOARD = {"UTF8_STRING": "the user's own copy \u00e9".encode(),
                  "text/html": "<b>the user's own copy \u00e9</b>".encode(),
                  "image/png": bytes(range(256)) * 3,
                  "application/x-large": bytes(range(251)) * 2500}

SECRET = "hunter2 pass"
LOG_DIR = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
REPLACED = {"ok": True, "data": {"replaced": True}}
RANGE_CHANGED = {"ok": False, "code": "selection_unavailable",
                 "message": "Selected range changed before replacement."}
APPLICATION_GONE = {"ok": False, "code": "selection_unavailable",
                    "message": "Focused application could not be resolved."}
# The application kept its input focused, but its window no longer has the keyboard.
KEYBOARD_ELSEWHERE = {"ok": False, "code": "selection_unavailable",
                      "message": "Failed to update the focused input (typed:noValue)."}
NOTHING_FOCUSED = {"ok": False, "code": "selection_unavailable",
                   "message": "Accessibility attribute lookup failed for AXFocusedUIElement: noValue."}
# A password input answers as an input without text.
SECRET_UNREADABLE = {"ok": False, "code": "selection_unavailable",
                     "message": "Accessibility attribute lookup failed for AXSelectedText: attributeUnsupported."}
SECRET_UNWRITABLE = {"ok": False, "code": "selection_unavailable",
                     "message": "Accessibility attribute lookup failed for AXSelectedTextRange: attributeUnsupported."}


def clipboard_owner():
    """The window that owns the CLIPBOARD, 0 when it is empty."""
    screen = xdisplay.Display()
    try:
        owner = screen.get_selection_owner(screen.intern_atom("CLIPBOARD"))
        return owner if isinstance(owner, int) else owner.id
    finally:
        screen.close()


def clipboard_formats(names):
    """What the clipboard lists under TARGETS, and the bytes of each of `names`."""
    def read(target):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                              capture_output=True, timeout=20).stdout
    return set(read("TARGETS").decode().split()), {name: read(name) for name in names}


def companion_processes(watching_keyboard):
    """Processes of the program that gives a saved clipboard back, or of the same
    program watching a typed write's loan of the keyboard."""
    program = os.path.join(os.path.dirname(helper.helper_path()), "selection-helper-clipboard")
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == program:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if (b"--keyboard-loan" in cmdline.read().split(b"\0")) == watching_keyboard:
                        found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or not ours
    return found


def clipboard_servers():
    return companion_processes(watching_keyboard=False)


class ClipboardOwner:
    """tests/desktop/clipboard_owner.py holding the clipboard with `formats`."""

    def __init__(self, formats, mute=False, options=()):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")
        self.process = subprocess.Popen([sys.executable, script, *(["--mute"] if mute else []), *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.process.stdin.write("".join(f"{name}={data.hex()}\n" for name, data in formats.items()))
        self.process.stdin.close()
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline() if ready else ""
        if not line.strip():
            self.stop()
            raise desktop.DesktopError("the clipboard owner did not start")
        self.window = int(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=20)
        self.process.stdout.close()


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, capture_output=True)


def keyboard_dump():
    """The display's whole keymap, to compare before and after a run."""
    return subprocess.run(["xkbcomp", "-xkb", os.environ["DISPLAY"], "-"], capture_output=True,
                          timeout=20).stdout


def started_replace(capture, replacement):
    """replace-selection running in the background: (process, finish) where finish()
    waits for its reply."""
    process = subprocess.Popen([helper.helper_path(), "replace-selection",
                                *helper.replace_arguments(capture, replacement)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish():
        stdout, stderr = process.communicate(timeout=helper.HANG_SECONDS)
        return helper.Reply(stdout.decode(), stderr.decode("utf-8", "replace"), process.returncode)
    return process, finish


def typed_so_far(text, replacement):
    """How much of `replacement` stands in place of the phrase in `text`; None when the
    text is anything else than the sample with a start of the replacement there."""
    head, tail = SAMPLE[:SAMPLE.index(PHRASE)], SAMPLE[SAMPLE.index(PHRASE) + len(PHRASE):]
    if text == SAMPLE:
        return 0
    if not (text.startswith(head) and text.endswith(tail)):
        return None
    middle = text[len(head):len(text) - len(tail)]
    return len(middle) if replacement.startswith(middle) else None


def named_input(label):
    def test(node):
        return node.name == label and node.getState().contains(pyatspi.STATE_EDITABLE)
    return test


def gone(node):
    try:
        return node.getState().contains(pyatspi.STATE_DEFUNCT)
    except Exception:
        return True


def web_page():
    path = os.path.join(LOG_DIR, "typed.html")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write('<!doctype html><meta charset="utf-8"><title>typed</title><form autocomplete="off">'
                     f'<textarea aria-label="area" rows="4" cols="60">{SAMPLE}</textarea>'
                     f'<input aria-label="line" size="60" value="{SAMPLE}">'
                     f'<div aria-label="rich" contenteditable="true">{SAMPLE}</div>'
                     f'<input type="password" aria-label="secret" value="{SECRET}"></form>')
    return "file://" + path


FIREFOX_PREFS = """
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("accessibility.force_disabled", 0);
"""


def firefox_kind():
    profile = os.path.join(LOG_DIR, f"firefox-profile-{time.monotonic_ns()}")
    os.makedirs(profile)
    with open(os.path.join(profile, "user.js"), "w") as prefs:
        prefs.write(FIREFOX_PREFS)
    return desktop.EditorKind(
        "firefox-esr", "gecko",
        ("firefox-esr", "--no-remote", "--new-instance", "--profile", profile, "--width", "900",
         "--height", "600"),
        "utf16", env=(("GNOME_ACCESSIBILITY", "1"), ("MOZ_CRASHREPORTER_DISABLE", "1")),
        input_test=named_input("area"), start_seconds=60)


def chromium_kind():
    return desktop.EditorKind(desktop.BROWSER.name, desktop.BROWSER.toolkit, desktop.BROWSER.argv,
                              "codepoint", input_test=named_input("area"))


def kwrite_kind():
    def document(node):
        state = node.getState()
        return (node.getRoleName() == "text" and state.contains(pyatspi.STATE_EDITABLE)
                and state.contains(pyatspi.STATE_MULTI_LINE))
    # A fresh kwrite per case: on a busy machine one may take long to show on the bus.
    return desktop.EditorKind("kwrite", "qt5", ("kwrite",), "utf16", input_test=document,
                              start_seconds=60)


class Application(desktop.Editor):
    """An application with the sample in one or more inputs; Gecko's padding after
    characters outside the BMP is left out of the text."""

    def text(self):
        return super().text().replace("\ufeff", "")

    def select(self, start, end):
        if self.kind.toolkit != "chromium":
            return super().select(start, end)
        # Chromium's selection bounds are off after characters outside the BMP (the
        # helper copes with that); its caret, at the selection's end, is right.
        current = self.text()
        a, b = (desktop.utf16_to_codepoints(current, x) for x in (start, end))
        text = self.input.queryText()
        if text.getNSelections() > 0:
            text.setSelection(0, a, b)
        else:
            text.addSelection(a, b)
        desktop.wait_for(lambda: text.getNSelections() > 0 and text.caretOffset == b, 5,
                         "the selection in chromium")

    def use(self, label):
        if label is not None:
            self.input = desktop.wait_for(
                lambda: desktop.find_descendant(self.app, named_input(label), limit=60), 20,
                f"the input {label}")
        desktop.wait_for(lambda: self.text() == SAMPLE, 20, "the sample text")


class SharedApplication:
    """One application for a suite's cases, closed after the last."""

    @classmethod
    def setUpClass(cls):
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        if cls.app is not None:
            cls.app.close()


class TypedWriteCases(SharedApplication):
    """Mixed into one TestCase per application."""

    inputs = (None,)  # labels of the inputs to write into; None: the document
    fresh_application_per_case = False
    other_application = desktop.EDITORS["mousepad"]
    focus_elsewhere_reply = NOTHING_FOCUSED
    non_bmp_reply = None  # typed like any other text

    def kind(self):
        raise NotImplementedError

    def target(self):
        raise NotImplementedError

    def start(self, label):
        """The application showing the sample, its input `label` focused."""
        app = type(self).app
        if app is not None and app.alive() and not self.fresh_application_per_case:
            old = app.input
            # The page again, as it was. On a busy machine the window may not have the
            # focus yet when the key goes: the key is sent again until the page goes, and
            # a browser that never lets it go is started afresh.
            for attempt in range(3):
                app.focus_window()
                xdotool("key", "--clearmodifiers", "F5")
                try:
                    desktop.wait_for(lambda: gone(old), 10, "the page to go")
                    break
                except desktop.DesktopError:
                    if attempt == 2:
                        app.close()
        app = type(self).app
        if app is None or not app.alive() or self.fresh_application_per_case:
            if app is not None:
                app.close()
            kind = self.kind()
            if shutil.which(kind.argv[0]) is None:
                self.skipTest(f"{kind.argv[0]} is not installed (scripts/deps.sh installs it)")
            app = type(self).app = Application(kind, self.target(), LOG_DIR)
        app.use(label)
        app.focus()
        return app

    def capture(self, app):
        app.select_text(PHRASE)
        reply = helper.run("capture-selection")
        self.assertTrue(reply.json and reply.json["ok"], reply)
        return reply.json["data"]

    def assert_reply(self, reply, expected):
        self.assertEqual(reply.json, expected, reply)
        self.assertEqual((reply.status, reply.stderr), (0, ""))

    # --- capture and replace ------------------------------------------------------

    def test_capture_after_emoji_then_replace_typed(self):
        for label in self.inputs:
            for replacement in (ASCII, NON_BMP):
                with self.subTest(input=label, replacement=replacement):
                    app = self.start(label)
                    data = self.capture(app)
                    self.assertEqual(data["selectedText"], PHRASE)
                    self.assertEqual(data["selectedRange"], {"location": PHRASE_LOCATION, "length": 3})
                    self.assertEqual(data["pid"], app.pid)
                    if replacement == NON_BMP and self.non_bmp_reply is not None:
                        self.assert_reply(helper.replace(data, replacement), self.non_bmp_reply)
                        self.assertEqual(app.text(), SAMPLE)
                        continue
                    reply = helper.replace(data, replacement)
                    self.assertEqual(reply.json, REPLACED, (reply, app.text()))
                    desktop.wait_for(lambda: app.text() != SAMPLE, 5, "the replacement")
                    self.assertEqual(app.text(), SAMPLE.replace(PHRASE, replacement))
                    self.assertEqual(clipboard_owner(), 0)  # a paste's text never stays

    # --- nothing typed anywhere -------------------------------------------------------

    def test_stale_selection(self):
        app = self.start(self.inputs[0])
        data = self.capture(app)
        xdotool("key", "--clearmodifiers", "ctrl+Home")
        xdotool("type", "--delay", "20", "X")  # a character the keyboard map holds
        desktop.wait_for(lambda: app.text() == "X" + SAMPLE, 5, "the inserted text")
        app.select_text(PHRASE)
        self.assert_reply(helper.replace(data, ASCII), RANGE_CHANGED)
        self.assertEqual(app.text(), "X" + SAMPLE)

    def test_selection_collapsed_to_a_caret(self):
        app = self.start(self.inputs[0])
        data = self.capture(app)
        xdotool("key", "--clearmodifiers", "Left")
        desktop.wait_for(lambda: app.input.queryText().getNSelections() == 0, 5, "the caret")
        self.assert_reply(helper.replace(data, ASCII), RANGE_CHANGED)
        self.assertEqual(app.text(), SAMPLE)

    def test_focus_moved_to_another_application(self):
        app = self.start(self.inputs[0])
        data = self.capture(app)
        path = os.path.join(LOG_DIR, f"other-{time.monotonic_ns()}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write("other document\n")
        other = desktop.Editor(self.other_application, path, LOG_DIR)
        try:
            other.focus()
            desktop.wait_for(lambda: not app.window_active(), 5, "the window to go inactive")
            self.assert_reply(helper.replace(data, ASCII), self.focus_elsewhere_reply)
            self.assertEqual(other.text(), "other document\n")
            self.assertEqual(app.text(), SAMPLE)
        finally:
            other.close()

    def test_application_quit(self):
        app = self.start(self.inputs[0])
        data = self.capture(app)
        app.close()
        type(self).app = None
        self.assert_reply(helper.replace(data, ASCII), APPLICATION_GONE)

    # --- secrets and a second writer -------------------------------------------------

    has_password_input = False

    def test_password_input_gives_nothing_and_takes_nothing(self):
        if not self.has_password_input:
            self.skipTest("no password input in this application")
        app = self.start(self.inputs[0])
        secret = desktop.wait_for(
            lambda: desktop.find_descendant(app.app, lambda n: n.getRoleName() == "password text", limit=60),
            20, "the password input")
        area = app.input
        app.input = secret
        try:
            app.focus()
            xdotool("key", "--clearmodifiers", "ctrl+a")
            desktop.wait_for(lambda: app.selection() not in (None, (0, 0)), 5, "the password selected")
            shown = app.text()
            self.assert_reply(helper.run("capture-selection"), SECRET_UNREADABLE)
            # A host that made up the rest of a capture still writes nothing.
            made_up = {"pid": app.pid, "selectedRange": {"location": 0, "length": len(SECRET)},
                       "focusedElement": {"role": "password text"}}
            self.assert_reply(helper.replace(made_up, "stolen"), SECRET_UNWRITABLE)
            self.assertEqual(app.text(), shown)
        finally:
            app.input = area
        self.assertEqual(app.text(), SAMPLE)

    def test_two_runs_on_one_capture_write_once(self):
        app = self.start(self.inputs[0])
        data = self.capture(app)
        runs = [started_replace(data, ASCII) for _ in range(2)]
        replies = [finish() for _, finish in runs]
        answers = sorted(json.dumps(reply.json, sort_keys=True) for reply in replies)
        self.assertEqual(answers, sorted([json.dumps(REPLACED, sort_keys=True),
                                          json.dumps(RANGE_CHANGED, sort_keys=True)]), replies)
        self.assertEqual(app.text(), SAMPLE.replace(PHRASE, ASCII))


class ChromiumTypedTest(TypedWriteCases, unittest.TestCase):
    inputs = ("area", "rich")
    focus_elsewhere_reply = KEYBOARD_ELSEWHERE
    has_password_input = True

    # --- typing cut short: a second window, the run's bound ------------------------

    def test_focus_moved_to_a_second_window_of_the_browser_mid_typing(self):
        app = self.start("area")
        self.addCleanup(self.close_application)
        first = app.windows()
        subprocess.run([*self.kind().argv, "--new-window", web_page()], check=True, capture_output=True,
                       timeout=60)
        second = desktop.wait_for(lambda: [w for w in app.windows() if w not in first], 20, "a second window")[0]
        def other_areas():
            found = (desktop.find_descendant(frame, named_input("area"), limit=60) for frame in app.app)
            return [area for area in found if area is not None and area.path != app.input.path]
        other = desktop.wait_for(other_areas, 30, "the second window's area")[0]
        xdotool("windowfocus", "--sync", second)
        other.queryComponent().grabFocus()  # stray keys would show there
        desktop.wait_for(lambda: other.getState().contains(pyatspi.STATE_FOCUSED), 5, "the second area focused")
        xdotool("windowfocus", "--sync", first[-1])
        app.focus()
        data = self.capture(app)
        # Typed, not pasted: the clipboard's owner does not answer.
        owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
        try:
            replacement = "typed while the focus moves " * 12
            process, finish = started_replace(data, replacement)
            desktop.wait_for(lambda: app.text() != SAMPLE, 5, "the first keys", interval=0.005)
            xdotool("windowfocus", "--sync", second)
            reply = finish()
        finally:
            owner.stop()
        target = app.text()
        typed = typed_so_far(target, replacement)
        self.assertIsNotNone(typed, target)
        if reply.json != REPLACED:
            self.assertEqual(reply.json, KEYBOARD_ELSEWHERE, reply)
            self.assertLess(typed, len(replacement))
        # The X focus is looked at in one step with sending each batch: none goes astray.
        self.assertEqual(other.queryText().getText(0, -1), SAMPLE)

    def close_application(self):
        """The next case starts a browser of one window again."""
        if type(self).app is not None:
            type(self).app.close()
            type(self).app = None

    def test_bound_reached_mid_typing_answers_what_the_input_shows(self):
        app = self.start("area")
        data = self.capture(app)
        before = keyboard_dump()
        owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
        try:
            # Accents and CJK take spare keys, which must be empty again afterwards.
            replacement = ("été 中文 typed " * 200)[:2000]
            started = time.monotonic()
            reply = helper.replace(data, replacement)
            took = time.monotonic() - started
        finally:
            owner.stop()
        typed = typed_so_far(app.text(), replacement)
        self.assertIsNotNone(typed, app.text()[:200])
        cut_off = {"ok": False, "code": "selection_unavailable",
                   "message": "Failed to update the focused input (typed:failure)."}
        if reply.json == REPLACED:
            self.assertEqual(typed, len(replacement))
        else:
            # The run answered by itself, not the bound's reply a host would try again.
            self.assertEqual(reply.json, cut_off, (reply, took))
        self.assertEqual(keyboard_dump(), before)

    # --- long replacements: a paste through a clipboard given back ---------------

    def replace_long(self, replacement):
        app = self.start("area")
        reply = helper.replace(self.capture(app), replacement)
        self.assertEqual(reply.json, REPLACED, (reply, app.text()[:200]))
        desktop.wait_for(lambda: app.text() != SAMPLE, 5, "the replacement")
        self.assertEqual(app.text(), SAMPLE.replace(PHRASE, replacement))

    def test_long_replacement_pasted_into_an_empty_clipboard(self):
        self.assertEqual(clipboard_owner(), 0)
        self.replace_long(LONG)
        self.assertEqual(clipboard_owner(), 0)
        self.assertEqual(clipboard_servers(), [])

    def test_long_replacement_gives_another_application_its_clipboard_back(self):
        owner = ClipboardOwner(USER_CLIPBOARD)
        try:
            before = clipboard_formats(USER_CLIPBOARD)
            self.assertEqual(before[1], USER_CLIPBOARD)
            self.replace_long(LONG)
            # The owner lost it to the paste; a copy of exactly what it held took over.
            desktop.wait_for(lambda: owner.process.poll() is not None, 10, "the owner to lose the clipboard")
            self.assertNotIn(clipboard_owner(), (0, owner.window))
            self.assertEqual(clipboard_formats(USER_CLIPBOARD), before)
            self.assertEqual(len(clipboard_servers()), 1)
        finally:
            owner.stop()
            # The copy is served until another client takes the clipboard (also the
            # end of this case, whatever happened above).
            newer = ClipboardOwner({"UTF8_STRING": b"copied later"})
            try:
                desktop.wait_for(lambda: clipboard_servers() == [], 10, "the copy's server to end")
                self.assertEqual(clipboard_owner(), newer.window)
            finally:
                newer.stop()

    def test_clipboard_owner_that_never_answers_means_typing(self):
        owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
        try:
            self.replace_long(LONG[:100].replace("\n", " "))
            self.assertEqual(clipboard_owner(), owner.window)
            self.assertEqual(clipboard_servers(), [])
        finally:
            owner.stop()

    def test_clipboard_that_cannot_be_copied_exactly_is_left_alone(self):
        # A format its owner lists but will not give, or an owner that changes during
        # the copy: the clipboard is not lent, the replacement is typed.
        for option in ("--refuse-one=image/png", "--switch-owner"):
            with self.subTest(option=option):
                owner = ClipboardOwner(USER_CLIPBOARD, options=(option,))
                try:
                    self.replace_long(LONG[:100].replace("\n", " "))
                    self.assertIsNone(owner.process.poll())  # it still holds the clipboard
                    self.assertNotEqual(clipboard_owner(), 0)
                    self.assertEqual(clipboard_servers(), [])
                    if option == "--refuse-one=image/png":
                        self.assertEqual(clipboard_owner(), owner.window)
                finally:
                    owner.stop()

    def kind(self):
        return chromium_kind()

    def target(self):
        return web_page()


class FirefoxTypedTest(TypedWriteCases, unittest.TestCase):
    inputs = ("area", "line", "rich")
    has_password_input = True
    # Firefox keeps its input focused, takes both accessible writes and shows neither.
    focus_elsewhere_reply = {
        "ok": False, "code": "selection_unavailable",
        "message": "Failed to update the focused input "
                   "(selected_text:not_reflected,value:not_reflected,typed:noValue)."}

    def kind(self):
        return firefox_kind()

    def target(self):
        return web_page()


class KwriteTypedTest(TypedWriteCases, unittest.TestCase):
    fresh_application_per_case = True

    # KTextEditor drops typed keys outside the BMP: those go in as a paste (the cases
    # above), and without a clipboard to lend they are not typed.
    def test_characters_outside_the_bmp_not_typed_when_the_clipboard_cannot_be_lent(self):
        owner = ClipboardOwner(USER_CLIPBOARD, mute=True)
        try:
            app = self.start(None)
            self.assert_reply(helper.replace(self.capture(app), NON_BMP), {
                "ok": False, "code": "selection_unavailable",
                "message": "Failed to update the focused input (typed:illegalArgument)."})
            self.assertEqual(app.text(), SAMPLE)
            self.assertEqual(clipboard_owner(), owner.window)
        finally:
            owner.stop()

    def kind(self):
        return kwrite_kind()

    def target(self):
        path = os.path.join(LOG_DIR, f"kwrite-{time.monotonic_ns()}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(SAMPLE)
        return path


class ClipboardServerTest(unittest.TestCase):
    """selection-helper-clipboard on its own, as the helper starts it: what it does
    with the copy it was handed when the helper says a word or vanishes without one."""

    COPY = {"UTF8_STRING": b"the user's own copy", "image/png": bytes(range(256))}

    def start_server(self, helper_window):
        screen = xdisplay.Display()
        try:
            body = struct.pack("=I", len(os.environ["DISPLAY"])) + os.environ["DISPLAY"].encode()
            body += struct.pack("=II", helper_window, len(self.COPY))
            for name, data in self.COPY.items():
                atom = screen.intern_atom(name)
                body += struct.pack("=IIBQ", atom, atom, 8, len(data)) + data
        finally:
            screen.close()
        program = os.path.join(os.path.dirname(helper.helper_path()), "selection-helper-clipboard")
        server = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        server.stdin.write(b"OCH1" + struct.pack("=Q", len(body)) + body)
        server.stdin.flush()
        return server

    def test_takes_over_only_what_the_helper_held(self):
        # (the helper's word, whether the clipboard is still the helper's) -> taken over
        for word, helpers, taken in ((None, True, True), (None, False, False), (b"q", True, False),
                                     (b"r", True, True)):
            with self.subTest(word=word, helpers=helpers):
                holder = ClipboardOwner({"UTF8_STRING": b"the replacement"})
                server = None
                try:
                    server = self.start_server(holder.window if helpers else 1)
                    if word is not None:
                        server.stdin.write(word)
                    server.stdin.close()  # a helper that vanished: no word at all
                    if word == b"r":
                        self.assertEqual(server.stdout.read(1), b"1")
                    if taken:
                        desktop.wait_for(lambda: clipboard_owner() != holder.window, 10, "the take-over")
                        self.assertEqual(clipboard_formats(self.COPY)[1], self.COPY)
                        self.assertIsNone(server.poll())
                    else:
                        server.wait(timeout=10)
                        self.assertEqual(clipboard_owner(), holder.window)
                finally:
                    holder.stop()
                    if server is not None:
                        # The copy is served until another client takes the clipboard.
                        ClipboardOwner({"UTF8_STRING": b"later"}).stop()
                        server.wait(timeout=10)
                        server.stdout.close()
