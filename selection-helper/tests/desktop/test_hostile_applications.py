"""selection-helper against made-up applications on the accessibility bus that lie,
stall or claim huge trees (fake_application.py), on a private headless desktop.

Run inside scripts/headless-desktop.sh (ctest does), with SELECTION_HELPER naming the
program. Every run must give one exact JSON line, exit 0, and end within BOUND_SECONDS,
the bound the helper's README documents.
"""

import json
import os
import select
import signal
import subprocess
import tempfile
import time
import unittest

import helper_cli as helper

BOUND_SECONDS = 5
HERE = os.path.dirname(os.path.abspath(__file__))
MAX_CHILDREN = 2**31 - 1

NOTHING_FOCUSED = {"ok": False, "code": "selection_unavailable",
                   "message": "Accessibility attribute lookup failed for AXFocusedUIElement: noValue."}
NO_ANSWER = {"ok": False, "code": "selection_unavailable",
             "message": "Accessibility attribute lookup failed for AXFocusedUIElement: cannotComplete."}
NOT_WRITABLE = {"ok": False, "code": "selection_unavailable",
                "message": "Focused input cannot be updated through Accessibility."}
REPLACED = {"ok": True, "data": {"replaced": True}}
PERMISSION_REQUIRED = {"ok": False, "code": "permission_required",
                       "message": "Enable Accessibility access for Orvo Desktop to use quickmend."}
EDITS = ("DeleteText", "InsertText", "SetTextContents")


def editor(name="fakeapp", text="hello world", selection=(6, 11), toolkit="GTK", states=None,
           window=None, root=None, **extra):
    """A scenario: an application with one active window holding one focused input."""
    scenario = {
        "name": name, "toolkit": toolkit,
        "nodes": {
            "root": {"role": "application", "name": name, "children": ["w1"], **(root or {})},
            "w1": {"role": "frame", "name": "window", "states": ["active", "showing", "visible"],
                   "children": ["t1"], **(window or {})},
            "t1": {"role": "text", "text": text, "selection": list(selection), "editable": True,
                   "states": states or ["focused", "focusable", "editable", "showing", "visible"]},
        },
    }
    scenario.update(extra)
    return scenario


class FakeApplication:
    """One fake_application.py process, registered on the bus until closed."""

    def __init__(self, scenario):
        self.folder = tempfile.mkdtemp(prefix="fake-app-", dir=os.environ.get("ORVO_DESKTOP_DIR"))
        self.log_path = os.path.join(self.folder, "calls.log")
        scenario = dict(scenario, log=self.log_path)
        path = os.path.join(self.folder, "scenario.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(scenario, handle)
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_application.py"), path],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        deadline = time.monotonic() + 30
        line = b""
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            chunk = os.read(self.process.stdout.fileno(), 64)
            if not chunk:
                break
            line += chunk
        if line.strip() != b"ready":
            self.close()
            raise RuntimeError(f"the fake application did not register ({line!r})")

    def stop(self):
        os.kill(self.pid, signal.SIGSTOP)

    def calls(self):
        with open(self.log_path, encoding="utf-8") as handle:
            return [line.split() for line in handle if line.strip()]

    def methods(self):
        return [method for _, method in self.calls()]

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def captured(application, text, location, length):
    exe = os.path.basename(os.readlink(f"/proc/{application.pid}/exe"))
    return {"ok": True, "data": {
        "bundleId": exe, "appName": "fakeapp", "pid": application.pid, "selectedText": text,
        "selectedRange": {"location": location, "length": length},
        "focusedElement": {"role": "text", "identifier": "/org/a11y/atspi/accessible/t1"}}}


class FakeApplicationCase(unittest.TestCase):
    def setUp(self):
        self.applications = []

    def tearDown(self):
        for application in self.applications:
            application.close()

    def start(self, scenario):
        application = FakeApplication(scenario)
        self.applications.append(application)
        return application

    def run_helper(self, *arguments):
        started = time.monotonic()
        reply = helper.run(*arguments)
        elapsed = time.monotonic() - started
        self.assertEqual(reply.status, 0, reply)
        self.assertEqual(reply.stderr, "", reply)
        self.assertLessEqual(elapsed, BOUND_SECONDS, f"{arguments[0]} took {elapsed:.1f}s: {reply}")
        return reply


class LyingApplications(FakeApplicationCase):
    """Answers that are false or absurd get an exact, sound reply."""

    CASES = [
        # label, scenario, expected reply given the application (None: nothing focused)
        ("a window named by an invalid bus name next to a real one",
         editor(root={"children": ["w1", ["not a bus name!", "/x"]]}),
         lambda app: captured(app, "world", 6, 5)),
        ("its only window named by an invalid bus name",
         editor(root={"children": [["not a bus name!", "/x"]]}), None),
        ("a window of another connection", editor(root={"children": [[":1.999999", "/x"]]}), None),
        ("Collection's match named by an invalid bus name",
         editor(window={"collection": True, "matches": [["not a bus name!", "/x"]]}), None),
        ("Collection's match found through Collection", editor(window={"collection": True}),
         lambda app: captured(app, "world", 6, 5)),
        # "a😀b" counted in UTF-16 units, selected from inside the emoji: the whole
        # character is taken.
        ("a selection starting between the halves of a surrogate pair",
         editor(toolkit="Qt", text="a\U0001F600b", selection=(2, 4)),
         lambda app: captured(app, "\U0001F600b", 1, 3)),
        ("a selection ending between the halves of a surrogate pair",
         editor(toolkit="Qt", text="a\U0001F600b", selection=(0, 2)),
         lambda app: captured(app, "a\U0001F600", 0, 3)),
        ("offsets outside the text", editor(text="hello", selection=(-7, 99)),
         lambda app: captured(app, "hello", 0, 5)),
        ("ChildCount of 2^31-1 and no GetChildren",
         editor(root={"noGetChildren": True, "claimChildCount": MAX_CHILDREN}),
         lambda app: captured(app, "world", 6, 5)),
        ("20,000 children of a window, most of them not there",
         editor(window={"extraChildren": 20000}), lambda app: captured(app, "world", 6, 5)),
    ]

    def test_lies_get_exact_replies(self):
        for label, scenario, expected in self.CASES:
            with self.subTest(label):
                application = self.start(scenario)
                try:
                    reply = self.run_helper("capture-selection")
                    self.assertEqual(reply.json, expected(application) if expected else NOTHING_FOCUSED, reply)
                finally:
                    application.close()
                    self.applications.remove(application)


class StallingApplications(FakeApplicationCase):
    """Applications that stop answering cost one wait, and are not asked again."""

    def deep_editor(self, **extra):
        scenario = editor(**extra)
        scenario["nodes"]["w1"]["children"] = ["p1"]
        scenario["nodes"]["p1"] = {"role": "panel", "states": ["showing", "visible"], "children": ["t1"]}
        return scenario

    def test_stalls_end_in_cannot_complete_within_the_bound(self):
        cases = [
            ("GetState never answered", editor(silent=[["*", "GetState"]]), "GetState"),
            ("stops answering in the middle of a walk",
             self.deep_editor(silentAfter={"method": "GetChildren", "calls": 2}), "GetChildren"),
            ("Collection's GetMatches never answered",
             editor(window={"collection": True}, silent=[["*", "GetMatches"]]), "GetMatches"),
            ("window list never answered",
             editor(silent=[["/org/a11y/atspi/accessible/root", "GetChildAtIndex"]]), "GetChildAtIndex"),
        ]
        for label, scenario, silent_method in cases:
            with self.subTest(label):
                application = self.start(scenario)
                try:
                    reply = self.run_helper("capture-selection")
                    self.assertEqual(reply.json, NO_ANSWER, reply)
                    # Nothing is asked of it after the call it left unanswered, but for
                    # the other questions of the same round.
                    methods = application.methods()
                    first_silent = max(i for i, method in enumerate(methods) if method == silent_method)
                    later = set(methods[first_silent + 1:])
                    self.assertTrue(later <= {"GetState", "GetChildren", "GetChildAtIndex"}, methods)
                finally:
                    application.close()
                    self.applications.remove(application)

    def test_an_application_slow_in_every_answer_is_cut_off_at_the_bound(self):
        # Each answer just inside the call timeout: no single call fails, the run as a
        # whole would take many seconds.
        application = self.start(self.deep_editor(delayMs=900))
        for command in (["capture-selection"],
                        ["replace-selection", *helper.replace_arguments(
                            captured(application, "world", 6, 5)["data"], "there")]):
            with self.subTest(command[0]):
                reply = self.run_helper(*command)
                self.assertEqual(reply.json, NO_ANSWER, reply)

    def test_ten_stopped_applications_cost_one_wait(self):
        for index in range(10):
            self.start(editor(name=f"stopped{index}", window={"states": ["showing"]})).stop()
        application = self.start(editor())
        reply = self.run_helper("capture-selection")
        self.assertEqual(reply.json, captured(application, "world", 6, 5))


def read_line(stream, seconds):
    """The first line a child writes, waited for with a bound."""
    deadline = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 256)
        if not chunk:
            break
        line += chunk
    return line.decode().strip()


class SilentAccessibilityBus(unittest.TestCase):
    """An accessibility bus that takes the connection and never answers."""

    def test_permission_checks_end_untrusted(self):
        folder = tempfile.mkdtemp(prefix="silent-bus-", dir=os.environ.get("ORVO_DESKTOP_DIR"))
        children = []
        try:
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            children.append(daemon)
            address = read_line(daemon.stdout, 30)
            self.assertTrue(address, "the private session bus did not start")
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
            env.pop("AT_SPI_BUS_ADDRESS", None)
            service = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "silent_accessibility_bus.py"),
                                        os.path.join(folder, "a11y")],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            children.append(service)
            self.assertEqual(read_line(service.stdout, 30), "ready")
            untrusted = {"ok": True, "data": {"trusted": False}}
            for command, expected in [("trust-status", untrusted), ("prompt-trust", untrusted),
                                      ("capture-selection", PERMISSION_REQUIRED)]:
                with self.subTest(command):
                    started = time.monotonic()
                    reply = helper.run(command, env=env)
                    elapsed = time.monotonic() - started
                    self.assertEqual((reply.json, reply.status, reply.stderr), (expected, 0, ""), reply)
                    self.assertLessEqual(elapsed, BOUND_SECONDS, f"{command} took {elapsed:.1f}s")
        finally:
            for child in children:
                child.kill()
                child.wait(timeout=30)
                child.stdout.close()


class PinnedRules(FakeApplicationCase):
    """Rules no real editor of the desktop suite can show."""

    def test_a_read_only_input_is_never_written(self):
        application = self.start(editor(states=["focused", "focusable", "showing", "visible"]))
        capture = self.run_helper("capture-selection")
        self.assertEqual(capture.json, captured(application, "world", 6, 5))
        reply = self.run_helper("replace-selection", *helper.replace_arguments(capture.json["data"], "there"))
        self.assertEqual(reply.json, NOT_WRITABLE)
        self.assertEqual([m for m in application.methods() if m in EDITS], [])

    def test_a_write_shown_late_is_read_again_and_made_once(self):
        # The first read after the write still shows the old text; the helper reads
        # again after its pause instead of trusting what it read before.
        application = self.start(editor(textAfterWrite="late"))
        capture = self.run_helper("capture-selection")
        reply = self.run_helper("replace-selection", *helper.replace_arguments(capture.json["data"], "there"))
        self.assertEqual(reply.json, REPLACED)
        self.assertEqual([m for m in application.methods() if m in EDITS], ["DeleteText", "InsertText"])

    def test_the_application_name_is_the_focused_applications(self):
        decoy = self.start(editor(name="decoy", window={"states": ["showing", "visible"]}))
        application = self.start(editor())
        reply = self.run_helper("capture-selection")
        self.assertEqual(reply.json, captured(application, "world", 6, 5))
        self.assertNotEqual(decoy.pid, application.pid)


if __name__ == "__main__":
    unittest.main()
