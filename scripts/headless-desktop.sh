#!/usr/bin/env bash
# Runs one command inside a private headless desktop and tears the desktop down
# afterwards, whatever way the command or this script ends:
#
#   scripts/headless-desktop.sh [--accessibility on|off] [--sway|--mutter|--kwin] [--unprivileged] -- COMMAND [ARG...]
#
# The desktop is an Xvfb display (the first free one of :80 to :89), a session bus of
# its own (dbus-run-session), and a private HOME with private XDG folders, so nothing
# reads or writes the machine's own session or the user's settings. GSettings lives
# in memory, so switching accessibility on does not persist anywhere. With
# `--accessibility on` (the default) desktop accessibility is switched on through
# org.a11y.Status before COMMAND starts, which also starts the accessibility bus.
#
# COMMAND sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*_HOME, XDG_RUNTIME_DIR
# and ORVO_DESKTOP_DIR (a scratch folder inside the private home).
#
# With `--sway` the display is a headless sway (Wayland, no XWayland) instead of Xvfb,
# and COMMAND sees WAYLAND_DISPLAY and SWAYSOCK instead of DISPLAY. Sway refuses to run
# as root, so when this script runs as root the whole session (compositor, buses and
# COMMAND) runs as the user nobody, in the private folder that is then nobody's; the
# seat has no keyboard until COMMAND gives it one. `--unprivileged` does the same on
# the X display: run as root, the session and COMMAND are nobody's, so the applications
# look as a user sees them (no "root account" warnings); what COMMAND writes outside the
# private folder must be in folders nobody may write. With `--mutter` the display is a
# headless mutter (GNOME's compositor, Wayland, no XWayland) run as the caller, with the
# same variables as --sway but no SWAYSOCK; its seat has no keyboard either. `--kwin` is
# the same with a headless KWin (KDE's compositor), run from a copy of its binary
# (without the file capability that a container cannot grant) with its interface
# permission checks off; with ORVO_KWIN_INSTALL_FROM naming the selection-helper build
# folder, that build is installed into the private home (~/.local) first and the checks
# stay on, so only the installed program, named by its .desktop file, gets fake input.
# The exit status is COMMAND's. The session's own notices go to $ORVO_DESKTOP_SESSION_LOG
# when that is set, else to a file in the private folder.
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

# Starts sway on its own socket in the private runtime folder and exports where it is.
start_sway() {
  local config=$HOME/.config/sway-headless.conf socket= ipc= pid _
  printf '%s\n' 'xwayland disable' 'output HEADLESS-1 resolution 1280x800' >"$config"
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway --config "$config" >"$HOME/../sway.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    socket=$(cd "$XDG_RUNTIME_DIR" && compgen -G 'wayland-*[0-9]' | head -n 1) || true
    ipc=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.$pid.sock" | head -n 1) || true
    [[ -n $socket && -S $XDG_RUNTIME_DIR/$socket && -n $ipc && -S $ipc ]] && break
    any_alive "$pid" || break
    socket= ipc=
    sleep 0.1
  done
  if [[ -z $socket || -z $ipc ]]; then
    echo "headless-desktop: sway did not start (see $HOME/../sway.log)" >&2
    return 1
  fi
  export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
}

# Starts mutter on its own socket in the private runtime folder and exports where it is.
start_mutter() {
  local socket= pid _
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 >"$HOME/../mutter.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    socket=$(cd "$XDG_RUNTIME_DIR" && compgen -G 'wayland-*[0-9]' | head -n 1) || true
    [[ -n $socket && -S $XDG_RUNTIME_DIR/$socket ]] && break
    any_alive "$pid" || break
    socket=
    sleep 0.1
  done
  if [[ -z $socket ]]; then
    echo "headless-desktop: mutter did not start (see $HOME/../mutter.log)" >&2
    return 1
  fi
  export WAYLAND_DISPLAY=$socket
}

# Starts KWin on its own socket in the private runtime folder and exports where it is.
start_kwin() {
  local socket=wayland-orvo pid _
  # A copy carries no file capability: the original fails to start where none can be granted.
  cp "$(command -v kwin_wayland)" "$HOME/../kwin_wayland"
  local checks=(env KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
  if [[ -n ${ORVO_KWIN_INSTALL_FROM:-} ]]; then
    # KWin's own check of who may use its interfaces: the build is installed into the
    # private home first, with the .desktop file that authorizes the installed program.
    cmake --install "$ORVO_KWIN_INSTALL_FROM" --prefix "$HOME/.local" >"$HOME/../install.log" 2>&1 || {
      echo "headless-desktop: installing $ORVO_KWIN_INSTALL_FROM failed (see $HOME/../install.log)" >&2
      return 1
    }
    checks=(env)
  fi
  "${checks[@]}" "$HOME/../kwin_wayland" --virtual --no-lockscreen --width 1280 \
    --height 800 --socket "$socket" >"$HOME/../kwin.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    [[ -S $XDG_RUNTIME_DIR/$socket ]] && break
    any_alive "$pid" || break
    sleep 0.1
  done
  if [[ ! -S $XDG_RUNTIME_DIR/$socket ]]; then
    echo "headless-desktop: kwin did not start (see $HOME/../kwin.log)" >&2
    return 1
  fi
  export WAYLAND_DISPLAY=$socket
}

any_alive() {  # PID...: whether one of them still runs (zombies do not count)
  local pid line rest
  for pid; do
    { IFS= read -r line <"/proc/$pid/stat"; } 2>/dev/null || continue
    rest=${line##*) }
    [[ ${rest%% *} != Z ]] && return 0
  done
  return 1
}

# Inside the session bus: start sway when asked, switch accessibility as asked, then
# become COMMAND.
if [[ ${1:-} == --inside-session ]]; then
  accessibility=$2
  compositor=$3
  shift 4  # --inside-session MODE COMPOSITOR --
  if [[ $compositor == sway ]]; then
    start_sway 2>&4 || exit 1
  elif [[ $compositor == mutter ]]; then
    start_mutter 2>&4 || exit 1
  elif [[ $compositor == kwin ]]; then
    start_kwin 2>&4 || exit 1
  fi
  [[ $accessibility == on ]] && set_accessibility on 2>&4
  exec "$@" >&3 2>&4 3>&- 4>&-
fi

accessibility=on
compositor=xvfb
unprivileged=0
usage="usage: $0 [--accessibility on|off] [--sway|--mutter|--kwin] [--unprivileged] -- COMMAND [ARG...]"
while (($#)); do
  case $1 in
    --accessibility) accessibility=$2; shift 2 ;;
    --sway) compositor=sway; unprivileged=1; shift ;;
    --mutter) compositor=mutter; shift ;;
    --kwin) compositor=kwin; shift ;;
    --unprivileged) unprivileged=1; shift ;;
    --) shift; break ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if ((!$#)) || [[ $accessibility != on && $accessibility != off ]]; then
  echo "$usage" >&2
  exit 2
fi
tools=(dbus-run-session gdbus Xvfb)
[[ $compositor == sway ]] && tools=(dbus-run-session gdbus sway)
[[ $compositor == mutter ]] && tools=(dbus-run-session gdbus mutter)
[[ $compositor == kwin ]] && tools=(dbus-run-session gdbus kwin_wayland)
((unprivileged)) && tools+=(setpriv)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "headless-desktop: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

private=$(mktemp -d "${TMPDIR:-/tmp}/orvo-desktop.XXXXXX")
xvfb_pid=
display_number=
# Every process started from here inherits this mark, also one that detached itself
# (a daemon whose parent is gone, a new session): the clean-up finds them all by it.
export ORVO_DESKTOP_MARK=$private

# Sets `ours` to every live process that carries the mark or descends from this
# script. Each /proc entry is read on its own and one that vanished in between is
# skipped: processes come and go at any moment.
ours=()
find_ours() {
  local -A parent=()
  local entry pid line rest state ppid
  local -a environ
  ours=()
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    ((pid == $$)) && continue
    { IFS= read -r line <"$entry/stat"; } 2>/dev/null || continue
    # "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    rest=${line##*) }
    state=${rest%% *}
    rest=${rest#* }
    ppid=${rest%% *}
    # A zombie is already dead; its parent (or init) reaps it.
    [[ $state == Z ]] && continue
    parent[$pid]=$ppid
    environ=()
    { mapfile -d '' -t environ <"$entry/environ"; } 2>/dev/null || true
    if [[ " ${environ[*]-} " == *" ORVO_DESKTOP_MARK=$private "* ]]; then
      ours+=("$pid")
    fi
  done
  # Descendants of this script that dropped the mark (a cleared environment).
  local -A seen=()
  local -a queue=($$)
  local i=0 child
  for pid in "${ours[@]}"; do seen[$pid]=1; done
  while ((i < ${#queue[@]})); do
    for child in "${!parent[@]}"; do
      if [[ ${parent[$child]} == "${queue[i]}" && -z ${seen[$child]-} ]]; then
        seen[$child]=1
        ours+=("$child")
        queue+=("$child")
      fi
    done
    ((i += 1))
  done
}

stop_ours() {
  local round pid _
  # A process can start another while being stopped, so look again until none is left;
  # every round is bounded, and so is the number of rounds.
  for round in 1 2 3 4 5; do
    find_ours
    ((${#ours[@]})) || return 0
    if ((round == 1)); then
      for pid in "${ours[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
      for _ in $(seq 20); do
        any_alive "${ours[@]}" || break
        sleep 0.1
      done
    fi
    # SIGKILL ends stopped processes too, and those that ignore SIGTERM.
    for pid in "${ours[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for _ in $(seq 20); do
      any_alive "${ours[@]}" || break
      sleep 0.1
    done
  done
}

# An X server that was killed leaves its lock file and socket behind, and the next
# run would take the display for busy: remove them when they name our dead server.
free_display() {
  [[ -n $display_number && -n $xvfb_pid ]] || return 0
  any_alive "$xvfb_pid" && return 0
  local lock=/tmp/.X$display_number-lock owner=
  { read -r owner <"$lock"; } 2>/dev/null || return 0
  if [[ $owner == "$xvfb_pid" ]]; then
    rm -f "/tmp/.X11-unix/X$display_number" "$lock" 2>/dev/null || true
  fi
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP PIPE
  stop_ours
  # Only children known to be dead are waited for, so the wait cannot block.
  local pid
  for pid in $(jobs -p); do
    any_alive "$pid" || wait "$pid" 2>/dev/null || true
  done
  free_display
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
[[ $compositor != xvfb ]] && display=none
for n in 80 81 82 83 84 85 86 87 88 89; do
  [[ $compositor != xvfb ]] && break
  # A lock naming a process that is gone is stale: the X server replaces it.
  owner=
  { read -r owner <"/tmp/.X$n-lock"; } 2>/dev/null || true
  [[ -n $owner ]] && { [[ ! $owner =~ ^[0-9]+$ ]] || any_alive "$owner"; } && continue
  [[ -z $owner && -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x800x24 >"$private/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display_number=$n
  # Ours once its lock names it and its socket is there; another run may have
  # started a server on the same display at the same moment.
  for _ in $(seq 100); do
    owner=
    { read -r owner <"/tmp/.X$n-lock"; } 2>/dev/null || true
    [[ $owner == "$xvfb_pid" && -S /tmp/.X11-unix/X$n ]] && break
    any_alive "$xvfb_pid" || break
    sleep 0.1
  done
  if [[ $owner == "$xvfb_pid" && -S /tmp/.X11-unix/X$n ]] && any_alive "$xvfb_pid"; then
    display=":$n"
    break
  fi
  kill -KILL "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  free_display
  xvfb_pid=
  display_number=
done
if [[ -z $display ]]; then
  echo "headless-desktop: no free X display among :80 to :89" >&2
  exit 1
fi

home="$private/home"
mkdir -p "$home"/{.config,.cache,.local/share,.local/state,work} "$private/runtime"
chmod 700 "$private/runtime"
unset WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE \
      SESSION_MANAGER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
export DISPLAY=$display
[[ $compositor != xvfb ]] && unset DISPLAY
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
[[ $compositor != xvfb ]] && export GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland
# Sway refuses root, and an application run as root shows it: the session is then
# nobody's, and so is the private folder.
as_user=()
if ((unprivileged)) && [[ $(id -u) -eq 0 ]]; then
  chown -R nobody: "$private"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  # The command's folder and this script must be reachable for nobody. A clone inside a
  # private home (root's own, as on a CI machine) is not: the session then keeps the one
  # right to read and search every folder, and no other.
  reachable() { "${as_user[@]}" sh -c 'cd "$1" && head -c 1 "$2" >/dev/null' _ "$PWD" "$0" 2>/dev/null; }
  if ! reachable; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
      --inh-caps=+dac_read_search --ambient-caps=+dac_read_search --)
    if ! reachable; then
      echo "headless-desktop: the user nobody cannot reach $PWD or $0 (the session runs as nobody)" >&2
      exit 1
    fi
  fi
fi

# Started in the background and waited for, so the traps run on signals at once. The
# session bus and the services it starts (the accessibility bus and registry) write their
# notices to a log of their own; COMMAND gets this script's output back (descriptors 3, 4).
"${as_user[@]}" dbus-run-session -- "$0" --inside-session "$accessibility" "$compositor" -- "$@" \
  3>&1 4>&2 >"${ORVO_DESKTOP_SESSION_LOG:-$private/session.log}" 2>&1 &
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
exit "$status"
