#!/usr/bin/env bash
# Runs every test: the unit, program and addon tests in a normal build, the packages as
# users install them (the Debian package installed into this machine and removed again,
# the npm package in an empty project), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzzer for a bounded time. ORVO_QUICK=1 runs only
# the normal build's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" test

jobs=${ORVO_JOBS:-2}

step() { echo; echo "=== $*"; }

step "build (default)"
cmake --preset default >/dev/null
cmake --build build -j"$jobs"
step "tests (default)"
ctest --test-dir build --output-on-failure -j"$jobs"

if [[ "${ORVO_QUICK:-0}" != 1 ]]; then
  step "packages (release build)"
  "$root/scripts/package.sh"
  step "Debian package, lintian"
  "$root/scripts/check-deb-lintian.sh" build-release/packages/*.deb
  step "Debian package, installed"
  "$root/scripts/check-deb-package.sh" build-release/packages/*.deb
  step "npm package, installed"
  "$root/scripts/check-npm-package.sh" build-release/packages/orvo_icloud-*.tgz

  step "build (sanitize)"
  cmake --preset sanitize >/dev/null
  cmake --build build-sanitize -j"$jobs"
  step "tests (sanitize)"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

  step "build (fuzz)"
  cmake --preset fuzz >/dev/null
  cmake --build build-fuzz -j"$jobs"
  step "fuzzers (bounded)"
  ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
fi
