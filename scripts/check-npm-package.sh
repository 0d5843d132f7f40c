#!/usr/bin/env bash
# Checks the packed npm package as a user gets it: installed offline into an empty
# project with no scripts run, it declares no install script, loads its prebuilt binary
# and answers real calls (test/package/smoke.js), and a small TypeScript client
# type-checks against its declarations under --strict (TypeScript and Node's types from
# the addon's lockfile).
#
#   scripts/check-npm-package.sh TARBALL
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "${1:?usage: $0 TARBALL}")
addon=$root/orvo_icloud
project=$(mktemp -d "${TMPDIR:-/tmp}/orvo-npm-client.XXXXXX")
trap 'rm -rf "$project"' EXIT

cd "$project"
echo '{ "name": "client", "version": "1.0.0", "private": true }' >package.json
# An empty cache of its own: the install must need nothing but the tarball.
npm install --ignore-scripts --offline --cache "$project/.npm-cache" --no-audit --no-fund \
  --loglevel=error "$tarball"

node -e '
  const manifest = require("orvo_icloud/package.json");
  const scripts = Object.keys(manifest.scripts || {}).filter((s) => /^(pre|post)?install$/.test(s));
  if (scripts.length || manifest.gypfile) { console.error("install scripts:", scripts, manifest.gypfile); process.exit(1); }'
[[ ! -e node_modules/orvo_icloud/binding.gyp ]] || { echo "binding.gyp makes npm build it" >&2; exit 1; }

cp "$addon/test/package/smoke.js" "$addon/test/package/client.ts" .
env -u ORVO_ICLOUD_ADDON node smoke.js >smoke.out 2>&1 ||
  { cat smoke.out >&2; exit 1; }

"$addon/node_modules/.bin/tsc" --strict --noEmit --target es2022 --module commonjs \
  --moduleResolution node10 --typeRoots "$addon/node_modules/@types" --types node client.ts
echo "the npm package installs without scripts, loads its prebuilt binary and type-checks"
