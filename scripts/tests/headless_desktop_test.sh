#!/usr/bin/env bash
# scripts/headless-desktop.sh ends, and leaves no process, display or folder behind,
# while processes start and end all around it (the /proc entries it reads vanish under
# it) and while its command leaves hard-to-stop processes: a detached daemon in a
# session of its own, a stopped process and one that ignores SIGTERM.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
desktop="$root/scripts/headless-desktop.sh"
runs=${ORVO_CHURN_RUNS:-3}
# Generous: a run takes seconds; one that hangs takes for ever.
bound=120

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-churn.XXXXXX")
churn=()
finish() {
  local pid
  for pid in "${churn[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${churn[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# Short-lived processes, all the time.
for _ in 1 2 3 4; do
  (while :; do /bin/true & /bin/true & /bin/true & wait; done) &
  churn+=($!)
done

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Processes whose environment names this private folder, read entry by entry.
survivors() {  # ORVO_DESKTOP_DIR value
  local entry environ found=()
  for entry in /proc/[0-9]*; do
    environ=()
    { mapfile -d '' -t environ <"$entry/environ"; } 2>/dev/null || continue
    [[ " ${environ[*]-} " == *" ORVO_DESKTOP_DIR=$1 "* ]] && found+=("${entry#/proc/}")
  done
  echo "${found[*]-}"
}

# The command: records where it runs, leaves stubborn processes, then either exits 3
# or waits to be ended with the script.
command_body='
  echo "$DISPLAY $ORVO_DESKTOP_DIR" >"$1/where"
  setsid bash -c "sleep 600 & exit 0" </dev/null >/dev/null 2>&1
  sleep 600 & kill -STOP $!
  bash -c "trap \"\" TERM; sleep 600" &
  touch "$1/ready"
  [[ $2 == exit ]] && exit 3
  sleep 600
'

run_case() {  # name how(exit|terminate) expected-status
  local name=$1 how=$2 expected=$3
  rm -f "$work/where" "$work/ready"
  "$desktop" --accessibility off -- bash -c "$command_body" command "$work" "$how" \
    >"$work/out" 2>&1 &
  local pid=$! waited=0 status
  if [[ $how == terminate ]]; then
    while [[ ! -e $work/ready ]] && ((waited < bound * 10)) && kill -0 "$pid" 2>/dev/null; do
      sleep 0.1; waited=$((waited + 1))
    done
    kill -TERM "$pid" 2>/dev/null || true
  fi
  while kill -0 "$pid" 2>/dev/null && ((waited < bound * 10)); do
    sleep 0.1; waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: the script did not end within ${bound}s"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  set +e; wait "$pid"; status=$?; set -e
  [[ $status == "$expected" ]] || fail "$name: exit status $status, expected $expected"
  local display dir
  read -r display dir <"$work/where" || { fail "$name: the command never ran"; cat "$work/out" >&2; return; }
  local left
  left=$(survivors "$dir")
  [[ -z $left ]] && return 0 || true
  fail "$name: processes left behind: $left"
  kill -KILL $left 2>/dev/null || true
}

check_after() {
  local name=$1 display dir owner
  read -r display dir <"$work/where" || return 0
  [[ -e ${dir%/home/work} ]] && fail "$name: private folder ${dir%/home/work} left behind"
  # The display is free again: any lock on it belongs to a live server (another run's).
  owner=
  { read -r owner <"/tmp/.X${display#:}-lock"; } 2>/dev/null || true
  if [[ -n $owner ]] && ! kill -0 "$owner" 2>/dev/null; then
    fail "$name: stale lock on display $display"
  fi
  return 0
}

for ((i = 1; i <= runs; i++)); do
  for case in "command exits:exit:3" "script terminated:terminate:143"; do
    IFS=: read -r name how expected <<<"$case"
    run_case "$name #$i" "$how" "$expected"
    check_after "$name #$i"
  done
done

# --unprivileged: run as root, the session and its command are nobody's, on the same
# display, and the private folder still goes away.
if [[ $(id -u) -eq 0 ]]; then
  out=$("$desktop" --accessibility off --unprivileged -- sh -c 'id -un; echo "$DISPLAY $ORVO_DESKTOP_DIR"' 2>&1) ||
    fail "unprivileged: exit status $?: $out"
  read -r user display dir <<<"$(echo $out)"
  [[ $user == nobody && $display == :8? ]] || fail "unprivileged: the command ran as $user on '$display'"
  [[ -n $dir && ! -e ${dir%/home/work} ]] || fail "unprivileged: private folder ${dir%/home/work} left behind"
fi

if ((failures)); then
  echo "headless desktop under churn: $failures failure(s)" >&2
  exit 1
fi
echo "headless desktop under churn: $((runs * 2)) runs ended and left nothing behind"
