#!/usr/bin/env bash
# The main job: builds both deliverables and drives each once the way the host does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake --preset default >/dev/null
cmake --build build -j"${ORVO_JOBS:-2}"

# selection-helper on a real desktop: a private headless one with a real editor, a
# selection captured, transformed and replaced, screenshots in build/demo/.
echo "=== selection-helper"
"$root/scripts/headless-desktop.sh" -- env PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$root/selection-helper/desktop" /usr/bin/python3 -W ignore::DeprecationWarning \
  "$root/selection-helper/desktop/demo.py" build/selection-helper/selection-helper build/demo

if [[ -f build/orvo_icloud/orvo_icloud.node && -f orvo_icloud/demo.js ]]; then
  echo
  echo "=== orvo_icloud"
  node orvo_icloud/demo.js
fi

# orvo-sync-agent: two private Syncthing devices on loopback, each with its agent; a
# document written through the addon on one arrives on the other, is evicted there and
# downloaded again. Everything it starts is stopped by its process id.
if [[ -x build/sync-agent/orvo-sync-agent && -f build/orvo_icloud/orvo_icloud.node ]]; then
  echo
  echo "=== orvo-sync-agent"
  ORVO_SYNC_AGENT="$root/build/sync-agent/orvo-sync-agent" \
    ORVO_ICLOUD_ADDON="$root/build/orvo_icloud/orvo_icloud.node" node sync-agent/demo/demo.js
fi
