#!/usr/bin/env bash
# Builds what ships, from the release build (build-release/), into build-release/packages/:
#   - the Debian package of the programs (cpack -G DEB over every install rule);
#   - the npm package of the addon, carrying the stripped release binary for linux-x64
#     in prebuilds/, so installing it needs no compiler and runs no script.
# Prints the paths of both files. `--deb` or `--npm` makes only that one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-all}
[[ $what == all || $what == --deb || $what == --npm ]] || { echo "usage: $0 [--deb|--npm]" >&2; exit 2; }

out=build-release/packages
cmake --preset release >/dev/null
mkdir -p "$out"

if [[ $what != --npm ]]; then
  cmake --build build-release -j"${ORVO_JOBS:-2}"
  rm -f "$out"/*.deb
  (cd build-release && cpack -G DEB >/dev/null)
  ls "$root/$out"/*.deb
fi

if [[ $what != --deb ]]; then
  cmake --build build-release -j"${ORVO_JOBS:-2}" --target orvo_icloud
  [[ $(uname -s)-$(uname -m) == Linux-x86_64 ]] || { echo "the prebuilt binary is linux-x64: build on one" >&2; exit 1; }
  prebuilt=orvo_icloud/prebuilds/linux-x64/orvo_icloud.node
  mkdir -p "$(dirname "$prebuilt")"
  # Copied, then stripped of everything a loader does not need.
  cp build-release/orvo_icloud/orvo_icloud.node "$prebuilt.tmp"
  strip --strip-unneeded "$prebuilt.tmp"
  mv -f "$prebuilt.tmp" "$prebuilt"
  rm -f "$out"/orvo_icloud-*.tgz
  tarball=$(cd orvo_icloud && npm pack --silent --pack-destination "$root/$out")
  echo "$root/$out/$tarball"
fi
