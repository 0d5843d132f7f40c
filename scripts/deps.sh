#!/usr/bin/env bash
# Installs what a job needs, and nothing when it is all there:
#
#   scripts/deps.sh main   the build and the main job's demos (scripts/run.sh), no npm
#   scripts/deps.sh test   that and everything the tests need (scripts/test.sh; default)
#
# One line per install; apt's and npm's full output goes to build/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/steps.sh"
job=${1:-test}
[[ $job == main || $job == test ]] || { echo "usage: $0 [main|test]" >&2; exit 2; }

# The build of the deliverables.
build_packages=(
  cmake make g++ pkg-config
  libicu-dev libssl-dev nlohmann-json3-dev libatspi2.0-dev libdbus-1-dev
  # The typed write's keystrokes (XTest; a Wayland virtual keyboard and its keymap).
  libx11-dev libxtst-dev libwayland-dev libwayland-bin libxkbcommon-dev
  # The sync agent: HTTP to Syncthing's REST interface, its config.xml.
  libcurl4-openssl-dev libxml2-dev
)
# The main job's demos: a private headless desktop (display, session and accessibility
# buses, input, screenshots) with the editor the demo drives and a colour emoji font for
# the sample's emoji.
demo_packages=(
  python3 xvfb dbus dbus-bin libglib2.0-bin at-spi2-core xdotool x11-apps netpbm
  python3-pyatspi mousepad fonts-noto-color-emoji
  # The sync demo's engine: two private Syncthing devices on loopback.
  syncthing
)
# The tests only: unit tests, sanitizer and fuzz builds, the addon's extended
# attributes, one more editor per toolkit for the end-to-end tests, and the Debian
# package's build (dpkg-shlibdeps).
test_packages=(
  clang libclang-rt-14-dev libgtest-dev libgmock-dev openssl attr
  gnome-text-editor featherpad chromium
  # The made-up accessible applications of the hostile-application tests, and a GTK 3
  # password entry.
  python3-dbus python3-gi gir1.2-gtk-3.0
  # The applications the typed write and the LibreOffice focus search are tried against.
  firefox-esr kwrite libreoffice-writer libreoffice-gtk3
  # A headless Wayland session for the typed write through a virtual keyboard.
  sway
  # ... and headless GNOME (mutter) and KDE (KWin, kwrite on Wayland) ones, keys through
  # mutter's remote desktop interface and KWin's fake input.
  mutter kwin-wayland qtwayland5
  # The paste's clipboard cases: another application's clipboard, read back (on X11,
  # and on the Wayland sessions with wl-paste).
  python3-xlib xclip wl-clipboard
  # The typed write's keyboard cases: other layouts, the compiled keymap compared.
  x11-xkb-utils
  dpkg-dev
  # The Debian package's check (lintian) and the manual pages' rendering with warnings.
  lintian man-db groff-base
)

packages=("${build_packages[@]}" "${demo_packages[@]}")
[[ $job == test ]] && packages+=("${test_packages[@]}")
# Node runs the addon's demo and tests. Its build needs Node-API headers: Node's own
# (Debian's nodejs keeps them in libnode-dev) or the lockfile's node-api-headers. npm,
# with hundreds of Debian packages of its own, only for the tests' npm packages.
# Debian's Node warns at every start when the system's certificate store is missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs ca-certificates)
[[ -f /usr/include/node/node_api.h || -f $root/orvo_icloud/node_modules/node-api-headers/include/node_api.h ]] ||
  packages+=(libnode-dev)
[[ $job == main ]] || command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

apt_install() {
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold dpkg's lock for a while: wait for it rather than fail.
  local apt=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)
  echo "packages: $*"
  "${apt[@]}" update -qq
  "${apt[@]}" install -y -qq --no-install-recommends "$@"
}
if ((${#missing[@]})); then
  plural=s
  ((${#missing[@]} == 1)) && plural=
  step deps-apt "installing ${#missing[@]} Debian package$plural…" apt_install "${missing[@]}"
fi

# The tests' npm packages of the addon (Node-API headers, TypeScript and Node's types for
# checking the declarations), from the lockfile.
addon="$root/orvo_icloud"
if [[ $job == test && -f "$addon/package-lock.json" ]]; then
  stamp="$addon/node_modules/.package-lock.json"
  if [[ ! -f "$stamp" || "$addon/package-lock.json" -nt "$stamp" ]]; then
    step deps-npm "installing the addon's npm packages…" \
      bash -c 'cd "$1" && npm ci --ignore-scripts --no-audit --no-fund' _ "$addon"
  fi
fi
