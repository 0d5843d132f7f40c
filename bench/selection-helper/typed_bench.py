"""Typed-input replace in a Chromium text area: 20 and 2,000 characters, side by side.

    bench/selection-helper/typed-bench.sh [RUNS]

Each run loads the page afresh, selects the phrase, captures it and times
replace-selection (which types, then reads back). Printed: the median of each kind
against the capture of the same run (the helper's own start and round trips), and
the cost per character.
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
# 2,000 characters none of which the keyboard map holds: keys get characters in batches.
OTHER = ("\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00ee\u00ef\u00f4\u00f9\u00fb\u00fc\u00e7\u0153"
         "\u2014\u2013\u201c\u201d\u00ab\u00bb\u03b1\u03b2\u03b3\u03b4\u0436\u0444\u6f22\u5b57") * 72
OTHER = OTHER[:2000]


def main():
    helper.HANG_SECONDS = 120  # 2,000 typed characters take seconds
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    folder = os.environ.get("ORVO_DESKTOP_DIR", "/tmp")
    page = os.path.join(folder, "bench.html")
    with open(page, "w", encoding="utf-8") as handle:
        handle.write('<!doctype html><meta charset="utf-8"><textarea autocomplete="off" rows="30" cols="90">'
                     f'{PAGE_TEXT}</textarea>')
    browser = desktop.Editor(desktop.BROWSER, "file://" + page, folder)
    times = {"capture": [], "20 keymap": [], "2000 keymap": [], "2000 remapped": []}
    try:
        for _ in range(runs):
            for name, text in (("20 keymap", SHORT), ("2000 keymap", LONG), ("2000 remapped", OTHER)):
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
                began = time.perf_counter()
                capture = helper.run("capture-selection")
                times["capture"].append(time.perf_counter() - began)
                assert capture.json and capture.json["ok"], capture
                began = time.perf_counter()
                reply = helper.replace(capture.json["data"], text)
                times[name].append(time.perf_counter() - began)
                assert reply.json == {"ok": True, "data": {"replaced": True}}, (name, reply.raw[:200])
                assert browser.text() == PAGE_TEXT.replace("teh", text)
    finally:
        browser.close()
    floor = statistics.median(times["capture"])
    print(f"typed-input replace in a Chromium text area, median of {runs} runs")
    print(f"  capture-selection (reference)   {floor * 1000:8.1f} ms")
    for name, count in (("20 keymap", 20), ("2000 keymap", 2000), ("2000 remapped", 2000)):
        median = statistics.median(times[name])
        print(f"  replace, {name:15s}       {median * 1000:8.1f} ms  {median / floor:6.2f}x capture"
              f"  {(median - floor) / count * 1000:6.3f} ms per character beyond it")


if __name__ == "__main__":
    main()
