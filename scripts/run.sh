#!/usr/bin/env bash
# The main job: installs what it needs, builds both deliverables as they ship (release
# build in build-release/), and drives each once the way the host does. It prints one
# line per step; each step's full output is kept in build/logs/ and shown only when the
# step fails. The demos' own output follows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/steps.sh"

"$root/scripts/deps.sh" main
step build "building…" bash -c \
  'cmake --preset release && cmake --build build-release -j"$1"' _ "${ORVO_JOBS:-2}"

# Demos: one self-contained block each, in the order they run.

# selection-helper on a real desktop: a private headless one with a real editor, a
# selection captured, transformed and replaced, screenshots in build/demo/.
echo "desktop demo…"
echo
# The editor runs as a user would run it: as root the desktop is nobody's, who then
# needs the screenshots' folder for its own.
mkdir -p build/demo
[[ $(id -u) -eq 0 ]] && chown nobody: build/demo
"$root/scripts/headless-desktop.sh" --unprivileged -- env PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$root/selection-helper/desktop" /usr/bin/python3 -W ignore::DeprecationWarning \
  "$root/selection-helper/desktop/demo.py" build-release/selection-helper/selection-helper build/demo

# orvo_icloud on a throw-away cloud folder.
echo
echo "cloud documents demo…"
echo
ORVO_ICLOUD_ADDON="$root/build-release/orvo_icloud/orvo_icloud.node" node orvo_icloud/demo.js

# orvo-sync-agent: two private Syncthing devices on loopback, each with its agent; a
# document written through the addon on one arrives on the other, is evicted there and
# downloaded again. Everything it starts is stopped by its process id.
echo
echo "sync demo…"
echo
ORVO_SYNC_AGENT="$root/build-release/sync-agent/orvo-sync-agent" \
  ORVO_ICLOUD_ADDON="$root/build-release/orvo_icloud/orvo_icloud.node" node sync-agent/demo/demo.js
