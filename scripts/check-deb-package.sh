#!/usr/bin/env bash
# Installs the Debian package into this machine with apt-get (which brings its runtime
# dependencies), checks the installed programs from their installed paths, and removes
# the package again unless it was installed before. Needs root (or sudo).
#
#   scripts/check-deb-package.sh PACKAGE.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
name=$(dpkg-deb -f "$deb" Package)
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
apt=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 -y -qq)

if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  # Other jobs on this machine must not find our programs after the check.
  trap '"${apt[@]}" remove "$name" >/dev/null' EXIT
fi
"${apt[@]}" install --no-install-recommends "$deb" >/dev/null
echo "installed: $(dpkg-query -W -f='${Package} ${Version}, depends on ${Depends}' "$name")"
"$root/scripts/check-installed-programs.sh" /usr
