"""Runs selection-helper the way the host does: one process per request, one JSON reply."""

import json
import os
import subprocess

# A run that has not answered by then is a hang, whatever the application does.
HANG_SECONDS = 20


def helper_path():
    path = os.environ.get("SELECTION_HELPER")
    if not path:
        raise RuntimeError("SELECTION_HELPER names the selection-helper program to test")
    return path


def json_reply(stdout):
    return json.loads(stdout) if stdout.strip() else None


class Reply:
    def __init__(self, stdout, stderr, status):
        self.raw = stdout
        self.stderr = stderr
        self.status = status
        self.json = json_reply(stdout)

    def __repr__(self):
        return f"Reply({self.raw.strip()!r}, status={self.status}, stderr={self.stderr!r})"


def run(*arguments, env=None):
    completed = subprocess.run([helper_path(), *arguments], capture_output=True, env=env,
                               timeout=HANG_SECONDS)
    return Reply(completed.stdout.decode("utf-8"), completed.stderr.decode("utf-8", "replace"),
                 completed.returncode)


IDENTITY_OPTIONS = ("role", "subrole", "identifier", "title", "description")


def replace_arguments(capture, replacement):
    """The replace-selection options for a capture reply's data, as the host passes them."""
    arguments = [
        "--pid", str(capture["pid"]),
        "--bundle-id", capture.get("bundleId", ""),
        "--replacement-text", replacement,
        "--range-location", str(capture["selectedRange"]["location"]),
        "--range-length", str(capture["selectedRange"]["length"]),
    ]
    for name in IDENTITY_OPTIONS:
        if name in capture["focusedElement"]:
            arguments += [f"--{name}", capture["focusedElement"][name]]
    return arguments


def replace(capture, replacement):
    return run("replace-selection", *replace_arguments(capture, replacement))
