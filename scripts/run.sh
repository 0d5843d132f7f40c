#!/usr/bin/env bash
# The main job: builds both deliverables and drives each once the way the host does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"
cmake --preset default >/dev/null
cmake --build build -j"${ORVO_JOBS:-2}"

helper=build/selection-helper/selection-helper
for args in "trust-status" "prompt-trust" "capture-selection" \
            "replace-selection --pid 1 --text x" "unknown-word" ""; do
  printf '$ selection-helper %s\n' "$args"
  # shellcheck disable=SC2086
  "$helper" $args
done

if [[ -f build/orvo_icloud/orvo_icloud.node && -f orvo_icloud/demo.js ]]; then
  echo
  node orvo_icloud/demo.js
fi
