"""Spawn-to-reply times of selection-helper against a running GTK 3 editor (mousepad),
side by side in one run with the floor (a C program that only reaches the
accessibility bus) and with pyatspi_capture.py (the same capture in Python).

Run inside scripts/headless-desktop.sh (bench/selection-helper/desktop-bench.sh does):

    desktop_bench.py HELPER FLOOR [RUNS] [BASELINE_HELPER]

Every row is measured in turns with the others, and medians are compared. With a
baseline helper (another build, for example main's) its trust-status, capture and
replace are measured in the same turns, so a change is judged on one machine state.
Prints the medians, their spread (the middle half of the runs) and the ratios;
asserts nothing.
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
    baseline = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] else None
    os.environ["SELECTION_HELPER"] = helper_path
    python_capture = [sys.executable, "-W", "ignore",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyatspi_capture.py")]

    path = os.path.join(os.environ["ORVO_DESKTOP_DIR"], "bench.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(SAMPLE)
    editor = desktop.Editor(desktop.EDITORS["mousepad"], path, os.environ["ORVO_DESKTOP_DIR"])
    rows = ["floor", "trust-status", "capture-selection", "pyatspi capture", "replace-selection"]
    if baseline:
        rows += ["baseline trust-status", "baseline capture", "baseline replace"]
    samples = {name: [] for name in rows}
    try:
        editor.focus()
        # Sanity: every side does its job before anything is timed.
        editor.select_text(PHRASE)
        checks = {"floor": timed([floor])[1].strip(),
                  "trust-status": timed([helper_path, "trust-status"])[1].strip(),
                  "capture-selection": timed([helper_path, "capture-selection"])[1].strip(),
                  "pyatspi capture": timed(python_capture)[1].strip()}
        if baseline:
            checks["baseline capture"] = timed([baseline, "capture-selection"])[1].strip()
        for name, output in checks.items():
            print(f"{name}: {output}")
        if checks["floor"] != "1" or any('"ok":true' not in checks[name] for name in checks
                                          if "capture" in name and "pyatspi" not in name):
            print("the helper or the floor does not work on this desktop; nothing measured")
            return 1

        # Each replace toggles the phrase's case, so the next one finds it selected
        # in the other case.
        state = {"word": PHRASE}

        def capture_and_replace(program, trust_row, capture_row, replace_row):
            samples[trust_row].append(timed([program, "trust-status"])[0])
            editor.select_text(state["word"])
            seconds, output = timed([program, "capture-selection"])
            samples[capture_row].append(seconds)
            captured = helper.json_reply(output)
            if not captured or not captured.get("ok"):
                raise RuntimeError(f"{capture_row} failed: {output.strip()}")
            state["word"] = PHRASE.upper() if state["word"] == PHRASE else PHRASE
            arguments = helper.replace_arguments(captured["data"], state["word"])
            seconds, output = timed([program, "replace-selection", *arguments])
            if '"ok":true' not in output:
                raise RuntimeError(f"{replace_row} failed: {output.strip()}")
            samples[replace_row].append(seconds)

        for run in range(runs):
            # Which build goes first alternates, so neither always follows the editor's
            # own work on the other's replace.
            order = [(helper_path, "trust-status", "capture-selection", "replace-selection")]
            if baseline:
                order.append((baseline, "baseline trust-status", "baseline capture", "baseline replace"))
                if run % 2:
                    order.reverse()
            samples["floor"].append(timed([floor])[0])
            for program, *names in order:
                capture_and_replace(program, *names)
            editor.select_text(state["word"])
            samples["pyatspi capture"].append(timed(python_capture)[0])
    except RuntimeError as error:
        print(error)
        return 1
    finally:
        editor.close()

    median = {name: statistics.median(values) * 1000 for name, values in samples.items()}
    print(f"\nspawn-to-reply against mousepad (GTK 3), median of {runs} runs each, interleaved")
    print(f"{'row':<24}{'median ms':>10}{'25% ms':>9}{'75% ms':>9}")
    for name, values in samples.items():
        quarters = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
        print(f"{name:<24}{median[name]:>10.1f}{quarters[0] * 1000:>9.1f}{quarters[2] * 1000:>9.1f}")
    print()
    ratios = [("trust-status / floor", "trust-status", "floor", "(target <= 1.5)"),
              ("capture-selection / floor", "capture-selection", "floor", "(target <= 2)"),
              ("replace-selection / floor", "replace-selection", "floor", "(target <= 2.5)"),
              ("capture-selection / pyatspi capture", "capture-selection", "pyatspi capture", "(target <= 0.25)")]
    if baseline:
        ratios += [("baseline trust-status / floor", "baseline trust-status", "floor", ""),
                   ("baseline capture / floor", "baseline capture", "floor", ""),
                   ("baseline replace / floor", "baseline replace", "floor", ""),
                   ("capture-selection / baseline", "capture-selection", "baseline capture", ""),
                   ("replace-selection / baseline", "replace-selection", "baseline replace", "")]
    for label, top, bottom, target in ratios:
        print(f"{label:<38}{median[top] / median[bottom]:6.2f}  {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
