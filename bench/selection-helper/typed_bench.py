"""Typed-input replace in a Chromium text area: typed against pasted, side by side.

    bench/selection-helper/typed-bench.sh [RUNS]

Each run loads the page afresh, selects the phrase, captures it and times
replace-selection (which types or pastes, then reads back). Long replacements go in
as a paste; the same texts are typed when the clipboard's owner refuses to give its
content up (the helper then does not touch the clipboard and types). Typing 2,000
characters does not fit in a run's bound, so typing is timed on 300. Printed: the
median of each kind against the capture of the same run (the helper's own start and
round trips), the cost per character, and paste against typing for the same length.
"""

import os
import statistics
import subprocess
import sys
import time

import pyatspi

import desktop_driver as desktop
import helper_cli as helper

PAGE_TEXT = "Some text before. teh phrase after."
SHORT = "the replaced phrase!"                       # 20 characters of the keyboard map
LONG = ("The quick brown fox jumps over the lazy dog. " * 45)[:2000]
# Characters none of which the keyboard map holds, some outside the BMP: typed, they
# need spare keys given characters in batches.
OTHER = ("\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00ee\u00ef\u00f4\u00f9\u00fb\u00fc\u00e7\u0153"
         "\u2014\u2013\u201c\u201d\u00ab\u00bb\u03b1\u03b2\u03b3\u03b4\u0436\u0444\u6f22\u5b57"
         "\U0001F44D\U0001F389") * 70
OTHER = OTHER[:2000]
MID = LONG[:65]  # just beyond the length from which the helper pastes

# name, text, whether the clipboard refuses (so the helper types)
KINDS = (
    ("20 on-layout, typed", SHORT, False),
    ("65 on-layout, typed", MID, True),
    ("65 on-layout, pasted", MID, False),
    ("300 on-layout, typed", LONG[:300], True),
    ("300 on-layout, pasted", LONG[:300], False),
    ("2000 on-layout, pasted", LONG, False),
    ("300 off-layout, typed", OTHER[:300], True),
    ("300 off-layout, pasted", OTHER[:300], False),
    ("2000 off-layout, pasted", OTHER, False),
)
OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "selection-helper", "tests",
                     "desktop", "clipboard_owner.py")


def refusing_owner():
    owner = subprocess.Popen([sys.executable, OWNER, "--refuse"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, text=True)
    if not owner.stdout.readline().strip():
        raise RuntimeError("the clipboard owner did not start")
    return owner


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    folder = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
    page = os.path.join(folder, "bench.html")
    with open(page, "w", encoding="utf-8") as handle:
        handle.write('<!doctype html><meta charset="utf-8"><textarea autocomplete="off" rows="30" cols="90">'
                     f'{PAGE_TEXT}</textarea>')
    browser = desktop.Editor(desktop.BROWSER, "file://" + page, folder)
    times = {"capture": []}
    times.update({name: [] for name, _, _ in KINDS})
    # A replace that did not succeed (typing that outlasts the run's bound on a busy
    # machine) is counted apart and timed in no row.
    failed = {name: 0 for name, _, _ in KINDS}
    try:
        for _ in range(runs):
            for name, text, refuse in KINDS:
                old = browser.input
                browser.focus_window()
                subprocess.run(["xdotool", "key", "F5"], check=True)
                desktop.wait_for(lambda: old.getState().contains(pyatspi.STATE_DEFUNCT), 10, "reload")
                browser.input = desktop.wait_for(
                    lambda: desktop.find_descendant(browser.app, browser.kind.input_test), 10, "input")
                desktop.wait_for(lambda: browser.text() == PAGE_TEXT, 10, "the page text")
                browser.focus()
                start = browser.text().index("teh")
                t = browser.input.queryText()
                t.setSelection(0, start, start + 3) if t.getNSelections() else t.addSelection(start, start + 3)
                desktop.wait_for(lambda: t.caretOffset == start + 3, 5, "selection")
                owner = refusing_owner() if refuse else None
                try:
                    began = time.perf_counter()
                    capture = helper.run("capture-selection")
                    times["capture"].append(time.perf_counter() - began)
                    assert capture.json and capture.json["ok"], capture
                    began = time.perf_counter()
                    reply = helper.replace(capture.json["data"], text)
                    seconds = time.perf_counter() - began
                finally:
                    if owner is not None:
                        owner.kill()
                        owner.wait()
                if reply.json != {"ok": True, "data": {"replaced": True}}:
                    print(f"{name}: {reply.raw.strip()[:200]}")
                    failed[name] += 1
                    continue
                times[name].append(seconds)
                assert browser.text() == PAGE_TEXT.replace("teh", text), name
    finally:
        browser.close()
    floor = statistics.median(times["capture"])
    median = {name: statistics.median(times[name]) if times[name] else float("nan") for name, _, _ in KINDS}
    print(f"typed-input replace in a Chromium text area, median of {runs} runs")
    print(f"  capture-selection (reference)        {floor * 1000:8.1f} ms")
    for name, text, _ in KINDS:
        count = len(text)
        print(f"  replace, {name:26s} {median[name] * 1000:8.1f} ms  {median[name] / floor:6.2f}x capture"
              f"  {(median[name] - floor) / count * 1000:6.3f} ms per character beyond it"
              + (f"  ({failed[name]} of {runs} did not succeed)" if failed[name] else ""))
    print("  pasted against typed, same text:")
    for length in ("65 on-layout", "300 on-layout", "300 off-layout"):
        print(f"    {length:15s} {median[length + ', pasted'] / median[length + ', typed']:6.2f}x")


if __name__ == "__main__":
    main()
