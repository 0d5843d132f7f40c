"""Spawn-to-reply times of selection-helper against a running GTK 3 editor (mousepad),
side by side in one run with the floor (a C program that only reaches the
accessibility bus) and with pyatspi_capture.py (the same capture in Python).

Run inside scripts/headless-desktop.sh (bench/selection-helper/desktop-bench.sh does):

    desktop_bench.py HELPER FLOOR [RUNS]

Every row is measured in turns with the others, and medians are compared. Prints the
medians and the ratios; asserts nothing.
"""

import os
import statistics
import subprocess
import sys
import time

import desktop_driver as desktop
import helper_cli as helper

SAMPLE = "Benchmark text \U0001F44B\U0001F3FD e\u0301 \u6F22\u5B57: please select me and go on.\n"
PHRASE = "select me"


def timed(argv):
    start = time.perf_counter()
    completed = subprocess.run(argv, capture_output=True, timeout=helper.HANG_SECONDS)
    return time.perf_counter() - start, completed.stdout.decode("utf-8")


def main():
    helper_path, floor = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    os.environ["SELECTION_HELPER"] = helper_path
    python_capture = [sys.executable, "-W", "ignore",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyatspi_capture.py")]

    path = os.path.join(os.environ["ORVO_DESKTOP_DIR"], "bench.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(SAMPLE)
    editor = desktop.Editor(desktop.EDITORS["mousepad"], path, os.environ["ORVO_DESKTOP_DIR"])
    samples = {name: [] for name in ("floor", "trust-status", "capture-selection",
                                     "pyatspi capture", "replace-selection")}
    try:
        editor.focus()
        # Sanity: every side does its job before anything is timed.
        editor.select_text(PHRASE)
        checks = {"floor": timed([floor])[1].strip(),
                  "trust-status": timed([helper_path, "trust-status"])[1].strip(),
                  "capture-selection": timed([helper_path, "capture-selection"])[1].strip(),
                  "pyatspi capture": timed(python_capture)[1].strip()}
        for name, output in checks.items():
            print(f"{name}: {output}")
        if checks["floor"] != "1" or '"ok":true' not in checks["capture-selection"]:
            print("the helper or the floor does not work on this desktop; nothing measured")
            return 1

        words = [PHRASE.upper(), PHRASE]
        for run in range(runs):
            samples["floor"].append(timed([floor])[0])
            samples["trust-status"].append(timed([helper_path, "trust-status"])[0])
            editor.select_text(PHRASE if run % 2 == 0 else PHRASE.upper())
            seconds, output = timed([helper_path, "capture-selection"])
            samples["capture-selection"].append(seconds)
            samples["pyatspi capture"].append(timed(python_capture)[0])
            captured = helper.json_reply(output)
            arguments = helper.replace_arguments(captured["data"], words[run % 2])
            seconds, output = timed([helper_path, "replace-selection", *arguments])
            if '"ok":true' not in output:
                print(f"replace-selection failed: {output.strip()}")
                return 1
            samples["replace-selection"].append(seconds)
    finally:
        editor.close()

    median = {name: statistics.median(values) * 1000 for name, values in samples.items()}
    print(f"\nspawn-to-reply against mousepad (GTK 3), median of {runs} runs each, interleaved")
    print(f"{'row':<20}{'median ms':>12}")
    for name, value in median.items():
        print(f"{name:<20}{value:>12.1f}")
    print()
    print(f"trust-status / floor                 {median['trust-status'] / median['floor']:6.2f}  (target <= 1.5)")
    print(f"capture-selection / pyatspi capture  {median['capture-selection'] / median['pyatspi capture']:6.2f}  (target <= 0.25)")
    print(f"replace-selection / floor            {median['replace-selection'] / median['floor']:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
