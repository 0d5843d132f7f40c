#!/usr/bin/python3
"""Checks a systemd service unit where systemd-analyze is missing: the sections and keys a
service needs, written as systemd reads them, and a program that exists.

    check-unit-file.py UNIT-FILE
"""
import os
import sys

KNOWN_SECTIONS = {"Unit", "Service", "Install"}
SERVICE_TYPES = {"simple", "exec", "forking", "oneshot", "dbus", "notify", "notify-reload", "idle"}


def problems(path):
    sections, section = {}, None
    with open(path, encoding="utf-8") as unit:
        lines = unit.read().split("\n")
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            if section not in KNOWN_SECTIONS:
                yield f"line {number}: unknown section [{section}]"
            sections.setdefault(section, {})
        elif section is None:
            yield f"line {number}: a key before any section"
        elif "=" not in line:
            yield f"line {number}: not a key=value line: {line}"
        else:
            key, value = (part.strip() for part in line.split("=", 1))
            sections[section].setdefault(key, []).append(value)
    service = sections.get("Service")
    if service is None:
        yield "no [Service] section"
        return
    starts = service.get("ExecStart", [])
    if len(starts) != 1:
        yield f"{len(starts)} ExecStart lines where one is needed"
    for start in starts:
        program = start.lstrip("@-:+!").split()[0] if start.strip() else ""
        if not os.path.isabs(program):
            yield f"ExecStart names no absolute path: {start}"
        elif not os.access(program, os.X_OK):
            yield f"ExecStart's program is not an executable file: {program}"
    for kind in service.get("Type", []):
        if kind not in SERVICE_TYPES:
            yield f"unknown service Type={kind}"
    if not sections.get("Install", {}).get("WantedBy"):
        yield "no WantedBy= in [Install]: enabling it would start it nowhere"


if __name__ == "__main__":
    found = list(problems(sys.argv[1]))
    for problem in found:
        print(f"{sys.argv[1]}: {problem}", file=sys.stderr)
    sys.exit(1 if found else 0)
