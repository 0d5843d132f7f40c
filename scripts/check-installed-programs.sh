#!/usr/bin/env bash
# Checks the programs as installed under PREFIX (/usr for the Debian package), run from
# their installed paths the way a user runs them:
#   - `selection-helper trust-status` without any desktop answers its JSON line;
#   - on a private headless desktop with accessibility on, the installed helper finds its
#     AT-SPI module: capture-selection answers "selection_unavailable" (nothing focused),
#     while the same program copied without its module answers "permission_required";
#   - the sync agent's systemd user unit, when one is installed, is valid (not with
#     --programs-only, for a trial install whose unit names programs elsewhere).
#
#   scripts/check-installed-programs.sh [--programs-only] PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check_unit=1
[[ ${1:-} == --programs-only ]] && { check_unit=0; shift; }
prefix=${1:?usage: $0 [--programs-only] PREFIX}
helper=$prefix/bin/selection-helper
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-installed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_reply() {  # WHAT EXPECTED-SUBSTRING REPLY
  [[ $3 == *"$2"* ]] || fail "$1: expected a reply with $2, got: ${3:-nothing}"
}

[[ -x $helper ]] || { echo "FAIL: $helper is not an installed program" >&2; exit 1; }
real=$(readlink -f "$helper")
[[ -f $(dirname "$real")/libselection-helper-atspi.so ]] ||
  fail "no libselection-helper-atspi.so beside $real"
[[ -x $(dirname "$real")/selection-helper-clipboard ]] ||
  fail "no selection-helper-clipboard beside $real"

# No session bus and no per-user bus: the reply is the whole output, exit status 0.
mkdir -m 700 "$scratch/runtime"
status=0
reply=$(env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" \
  "$helper" trust-status 2>"$scratch/stderr") || status=$?
[[ $reply == '{"ok":true,"data":{"trusted":false}}' ]] || fail "trust-status without a desktop: $reply"
((status == 0)) || fail "trust-status exited with $status"
[[ ! -s $scratch/stderr ]] || fail "trust-status wrote to standard error: $(head -c 300 "$scratch/stderr")"

# The module is loaded only once access is granted, so only a desktop with accessibility
# on tells a helper that finds it from one that does not.
mkdir "$scratch/copy"
cp "$real" "$scratch/copy/selection-helper"
# Each reply goes to a file of its own: services the bus starts may print on the output.
"$root/scripts/headless-desktop.sh" -- sh -c \
  '"$1" trust-status >"$3/trusted"; "$1" capture-selection >"$3/installed"
   "$2" capture-selection >"$3/alone"' _ \
  "$helper" "$scratch/copy/selection-helper" "$scratch" >/dev/null 2>&1 || true
for name in trusted installed alone; do
  declare "$name=$(cat "$scratch/$name" 2>/dev/null || true)"
done
expect_reply "trust-status on a desktop" '"trusted":true' "${trusted:-}"
expect_reply "installed capture-selection" '"code":"selection_unavailable"' "${installed:-}"
expect_reply "capture-selection without the module" '"code":"permission_required"' "${alone:-}"

# The sync agent's user unit, where it is installed.
unit=$prefix/lib/systemd/user/orvo-sync-agent.service
if ((check_unit)) && [[ -e $unit ]]; then
  if command -v systemd-analyze >/dev/null; then
    # System mode: user mode needs a running user manager. Warnings count as failures.
    if ! out=$(systemd-analyze verify "$unit" 2>&1) || [[ -n $out ]]; then
      fail "systemd-analyze verify $unit: $out"
    fi
  else
    /usr/bin/python3 "$root/scripts/check-unit-file.py" "$unit" || fail "$unit is not a valid unit"
  fi
fi

if ((failures)); then
  echo "$failures check(s) of the programs installed under $prefix failed" >&2
  exit 1
fi
echo "the programs installed under $prefix work from their installed paths"
