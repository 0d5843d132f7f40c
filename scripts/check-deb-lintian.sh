#!/usr/bin/env bash
# Runs lintian on the Debian package: fails on any error, and prints the warnings and
# notes for a person to read.
#
#   scripts/check-deb-lintian.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/deps.sh test)" >&2; exit 1; }
# lintian --fail-on error: exit 0 with warnings only, non-zero on an error or its own failure.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb"
echo "lintian: no errors in $(basename "$deb")"
