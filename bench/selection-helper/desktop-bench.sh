#!/usr/bin/env bash
# Runs desktop_bench.py on a private headless desktop against the default build.
#   bench/selection-helper/desktop-bench.sh [RUNS] [BASELINE_HELPER]
# BASELINE_HELPER: another build's selection-helper (its module beside it), measured
# in the same turns.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake --build "$root/build" -j2 --target selection-helper accessibility_bus_floor >/dev/null
exec "$root/scripts/headless-desktop.sh" -- env PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$root/selection-helper/desktop" /usr/bin/python3 -W ignore::DeprecationWarning \
  "$root/bench/selection-helper/desktop_bench.py" "$root/build/selection-helper/selection-helper" \
  "$root/build/bench/selection-helper/accessibility_bus_floor" "${1:-30}" "${2:-}"
