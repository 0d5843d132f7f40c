#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing when it is all there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake make g++ pkg-config clang libclang-rt-14-dev
  libicu-dev libssl-dev openssl libgtest-dev libgmock-dev
  attr python3 nlohmann-json3-dev libatspi2.0-dev
  # A private headless desktop for the end-to-end tests, the demo and the benchmarks:
  # the display, the session and accessibility buses (at-spi2-core is only a
  # recommendation elsewhere), input and screenshots, and one editor per toolkit.
  xvfb dbus dbus-bin libglib2.0-bin at-spi2-core xdotool x11-apps netpbm
  mousepad gnome-text-editor featherpad chromium python3-pyatspi libdbus-1-dev
  # LibreOffice Writer with its GTK 3 front end, whose paragraphs are on the bus.
  libreoffice-writer libreoffice-gtk3
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold dpkg's lock for a while: wait for it rather than fail.
  apt=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the addon (headers and test/benchmark tools), from the lockfile.
addon="$root/orvo_icloud"
if [[ -f "$addon/package-lock.json" ]]; then
  stamp="$addon/node_modules/.package-lock.json"
  if [[ ! -f "$stamp" || "$addon/package-lock.json" -nt "$stamp" ]]; then
    echo "deps: npm ci in orvo_icloud"
    (cd "$addon" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  fi
fi
