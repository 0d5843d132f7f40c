#!/usr/bin/env bash
# Runs typed_bench.py on a private headless desktop against the default build.
#   bench/selection-helper/typed-bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake --build "$root/build" -j2 --target selection-helper >/dev/null  # builds the clipboard program too
exec "$root/scripts/headless-desktop.sh" -- env PYTHONDONTWRITEBYTECODE=1 \
  SELECTION_HELPER="$root/build/selection-helper/selection-helper" \
  PYTHONPATH="$root/selection-helper/desktop" /usr/bin/python3 -W ignore::DeprecationWarning \
  "$root/bench/selection-helper/typed_bench.py" "${1:-5}"
