#!/usr/bin/env bash
# Runs one command inside a private headless desktop and tears the desktop down
# afterwards, whatever way the command or this script ends:
#
#   scripts/headless-desktop.sh [--accessibility on|off] -- COMMAND [ARG...]
#
# The desktop is an Xvfb display (the first free one of :80 to :89), a session bus of
# its own (dbus-run-session), and a private HOME with private XDG folders, so nothing
# reads or writes the machine's own session or the user's settings. GSettings lives
# in memory, so switching accessibility on does not persist anywhere. With
# `--accessibility on` (the default) desktop accessibility is switched on through
# org.a11y.Status before COMMAND starts, which also starts the accessibility bus.
#
# COMMAND sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*_HOME, XDG_RUNTIME_DIR
# and ORVO_DESKTOP_DIR (a scratch folder inside the private home). The exit status is
# COMMAND's. The session's own notices go to $ORVO_DESKTOP_SESSION_LOG when that is set,
# else to a file in the private folder.
set -euo pipefail

set_accessibility() {  # on|off, on the current session bus
  local value=false
  [[ $1 == on ]] && value=true
  # Setting the property activates the accessibility bus launcher when it is not
  # running yet; retry briefly while the session bus itself comes up.
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    if gdbus call --session --timeout 5 --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<$value>" \
        >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  echo "headless-desktop: could not switch accessibility $1" >&2
  return 1
}

# Inside the session bus: switch accessibility as asked, then become COMMAND.
if [[ ${1:-} == --inside-session ]]; then
  accessibility=$2
  shift 3  # --inside-session MODE --
  [[ $accessibility == on ]] && set_accessibility on 2>&4
  exec "$@" >&3 2>&4 3>&- 4>&-
fi

accessibility=on
while (($#)); do
  case $1 in
    --accessibility) accessibility=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--accessibility on|off] -- COMMAND [ARG...]" >&2; exit 2 ;;
  esac
done
if ((!$#)) || [[ $accessibility != on && $accessibility != off ]]; then
  echo "usage: $0 [--accessibility on|off] -- COMMAND [ARG...]" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session gdbus; do
  command -v "$tool" >/dev/null || { echo "headless-desktop: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

private=$(mktemp -d "${TMPDIR:-/tmp}/orvo-desktop.XXXXXX")
xvfb_pid=
command_pid=

# Every process this script started, read in full from /proc before anything is
# signalled, so a child reparented by its parent's death is still found.
descendants() {
  # cat, not awk, opens the files: mawk aborts when one vanishes before it is read.
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
    {
      # Fields after the last ")" of "pid (comm) state ppid ...": comm may hold blanks.
      rest = substr($0, match($0, /\)[^)]*$/) + 2)
      split(rest, f, " ")
      parent[$1 + 0] = f[2] + 0
    }
    END {
      queue[1] = root; n = 1
      for (i = 1; i <= n; i++)
        for (pid in parent)
          if (parent[pid] == queue[i] && !(pid in seen)) { seen[pid] = 1; queue[++n] = pid; print pid }
    }'
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP PIPE
  local pids pid
  pids=$(descendants $$ || true)
  if [[ -n $pids ]]; then
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      local alive=
      for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [[ -z $alive ]] && break
      sleep 0.1
    done
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  wait 2>/dev/null || true
  # A process that was writing when it was killed can leave its last file a moment late.
  for _ in 1 2 3 4 5; do
    rm -rf "$private" 2>/dev/null && break
    sleep 0.2
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# A reader that went away (`... | head`) must not skip the clean-up either.
trap 'exit 141' PIPE

# Xvfb without -noreset resets when its last client leaves, and the reset drops the
# accessibility bus address published on the root window.
display=
for n in 80 81 82 83 84 85 86 87 88 89; do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x800x24 >"$private/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [[ -S /tmp/.X11-unix/X$n ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -S /tmp/.X11-unix/X$n ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
done
if [[ -z $display ]]; then
  echo "headless-desktop: no free X display among :80 to :89" >&2
  exit 1
fi

home="$private/home"
mkdir -p "$home"/{.config,.cache,.local/share,.local/state,work} "$private/runtime"
chmod 700 "$private/runtime"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE \
      SESSION_MANAGER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
export DISPLAY=$display
export HOME=$home
export XDG_CONFIG_HOME=$home/.config
export XDG_CACHE_HOME=$home/.cache
export XDG_DATA_HOME=$home/.local/share
export XDG_STATE_HOME=$home/.local/state
export XDG_RUNTIME_DIR=$private/runtime
export GSETTINGS_BACKEND=memory
export ORVO_DESKTOP_DIR=$home/work
# The toolkits' own noise (no real GPU, no portals) is not ours to show.
export LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11 QT_QPA_PLATFORM=xcb GTK_USE_PORTAL=0

# Started in the background and waited for, so the traps run on signals at once. The
# session bus and the services it starts (the accessibility bus and registry) write their
# notices to a log of their own; COMMAND gets this script's output back (descriptors 3, 4).
dbus-run-session -- "$0" --inside-session "$accessibility" -- "$@" \
  3>&1 4>&2 >"${ORVO_DESKTOP_SESSION_LOG:-$private/session.log}" 2>&1 &
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
exit "$status"
