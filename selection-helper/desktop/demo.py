"""The selection-helper demo: a real editor, a real selection, a real replacement.

Run inside scripts/headless-desktop.sh (scripts/run.sh does):

    demo.py HELPER OUTPUT_DIR

Opens mousepad on a sample text, selects a phrase, runs `capture-selection`, turns
the captured text into upper case, runs `replace-selection` with the captured fields,
reads the document back through the accessibility tree and saves screenshots of the
window before and after as OUTPUT_DIR/before.png and OUTPUT_DIR/after.png. Exits 1
when the helper does not capture or replace.
"""

import os
import shlex
import subprocess
import sys

import desktop_driver as desktop
import helper_cli as helper

SAMPLE = "Dear team,\nplease make this phrase louder \U0001F44B\U0001F3FD before Friday.\n"
PHRASE = "make this phrase louder"


def screenshot(editor, path):
    window = editor.windows()[-1]
    dump = subprocess.run(["xwd", "-silent", "-id", window], check=True, capture_output=True).stdout
    pnm = subprocess.run(["xwdtopnm"], input=dump, check=True, capture_output=True).stdout
    png = subprocess.run(["pnmtopng"], input=pnm, check=True, capture_output=True).stdout
    with open(path, "wb") as out:
        out.write(png)
    print(f"screenshot: {path}")


def show(command, reply):
    print("$ selection-helper " + " ".join(shlex.quote(part) for part in command))
    print(reply.raw.rstrip("\n"))


def main():
    os.environ["SELECTION_HELPER"] = os.path.abspath(sys.argv[1])
    output = os.path.abspath(sys.argv[2])
    os.makedirs(output, exist_ok=True)
    path = os.path.join(os.environ["ORVO_DESKTOP_DIR"], "letter.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(SAMPLE)

    editor = desktop.Editor(desktop.EDITORS["mousepad"], path, os.environ["ORVO_DESKTOP_DIR"])
    try:
        editor.focus()
        editor.select_text(PHRASE)
        before = editor.text()
        screenshot(editor, os.path.join(output, "before.png"))

        show(["trust-status"], helper.run("trust-status"))
        captured = helper.run("capture-selection")
        show(["capture-selection"], captured)
        if not (captured.json and captured.json["ok"]):
            return 1
        data = captured.json["data"]

        arguments = helper.replace_arguments(data, data["selectedText"].upper())
        replaced = helper.run("replace-selection", *arguments)
        show(["replace-selection", *arguments], replaced)
        after = editor.text()
        screenshot(editor, os.path.join(output, "after.png"))

        print(f"text before: {before!r}")
        print(f"text after:  {after!r}")
        return 0 if replaced.json and replaced.json["ok"] else 1
    finally:
        editor.close()


if __name__ == "__main__":
    sys.exit(main())
