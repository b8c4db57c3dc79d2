#!/usr/bin/env bash
# Process tests of the real executable.
#   process_test.sh CASE HOST_BINARY CLOSE_WINDOW_HELPER WINDOW_FACTS_HELPER DRAG_FILE_HELPER
# Cases: start-and-close, window, file-drop, color-scheme, no-display, data-dir-failure.
set -uo pipefail

CASE=$1
HOST=$(readlink -f "$2")
CLOSER=$(readlink -f "$3")
FACTS=$(readlink -f "$4")
DRAG=$(readlink -f "$5")
WORK=$(mktemp -d)
HOST_PID=""
# shellcheck source=tests/lib/xvfb.sh
. "$(dirname "$(readlink -f "$0")")/../lib/xvfb.sh"

cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
  xvfb_stop
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/out "$WORK"/err "$WORK"/facts; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }
  done
  exit 1
}

start_xvfb() { xvfb_start || fail "no virtual display"; }

# Waits up to $2 seconds for process $1 to end; sets STATUS to its exit status.
STATUS=""
wait_exit() {
  local pid=$1 limit=$2
  for _ in $(seq 1 $((limit * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    STATUS=timeout
    return
  fi
  wait "$pid"
  STATUS=$?
  HOST_PID=""
}

# Waits up to 60 s for a line matching $1 on the host's standard output or error.
wait_for_line() {
  for _ in $(seq 1 600); do
    grep -q "$1" "$WORK/out" "$WORK/err" 2>/dev/null && return 0
    kill -0 "$HOST_PID" 2>/dev/null || fail "the host ended while waiting for: $1"
    sleep 0.1
  done
  fail "no line matching: $1"
}

one_line_on_stderr() { [ "$(wc -l <"$WORK/err")" -eq 1 ]; }

case "$CASE" in
  start-and-close)
    # A first start for a user with a relative XDG_DATA_HOME: the data directory goes
    # under HOME, is created with its parents, and the start page comes from the app origin.
    # No session bus answers, so the colour-scheme listener has nothing to follow.
    start_xvfb
    mkdir -p "$WORK/home"
    (cd "$WORK" && HOME="$WORK/home" XDG_DATA_HOME="relative/data" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
      exec "$HOST" >"$WORK/out" 2>"$WORK/err") &
    HOST_PID=$!
    wait_for_line '^vorn-keldra: loaded vornkeldra://localhost/$'
    [ -d "$WORK/home/.local/share/com.vornkeldra.app" ] ||
      fail "no webview data directory under HOME/.local/share"
    [ ! -e "$WORK/relative" ] || fail "the relative XDG_DATA_HOME was used"

    closed=0
    for _ in $(seq 1 50); do
      if "$CLOSER" "Vorn Keldra"; then closed=1; break; fi
      sleep 0.1
    done
    [ $closed -eq 1 ] || fail "no window titled \"Vorn Keldra\" to close"
    wait_exit "$HOST_PID" 20
    [ "$STATUS" = "0" ] || fail "closing the window ended the host with status $STATUS, not 0"
    ;;

  window)
    # The window as the X server sees it: the settings reached the real window.
    start_xvfb
    HOME="$WORK" XDG_DATA_HOME="$WORK/data" "$HOST" >"$WORK/out" 2>"$WORK/err" &
    HOST_PID=$!
    wait_for_line '^vorn-keldra: loaded vornkeldra://localhost/$'
    "$FACTS" "Vorn Keldra" >"$WORK/facts" || fail "no window titled \"Vorn Keldra\""
    fact() { grep "^$1=" "$WORK/facts" | cut -d= -f2-; }
    [ "$(fact role)" = main ] || fail "window role \"$(fact role)\", not the label main"
    [ "$(fact size)" = 900x640 ] || fail "window size $(fact size), not 900x640"
    [ "$(fact position)" = window-manager ] || fail "the host placed the window itself"
    [ "$(fact max-size)" = none ] || fail "maximum size $(fact max-size): the window is not freely resizable"
    min=$(fact min-size)
    if [ "$min" != none ]; then
      # GTK always states the content's own minimum; the host adds no limit of its own.
      if [ "${min%x*}" -gt 1 ] || [ "${min#*x}" -gt 1 ]; then fail "minimum size $min"; fi
    fi
    [ "$(fact icon-32)" = compiled ] ||
      fail "the 32x32 window icon is $(fact icon-32) (icons: $(fact icon))"
    ;;

  file-drop)
    # Files dragged in from another program reach the host, not the page.
    start_xvfb
    echo "notes" >"$WORK/notes.txt"
    HOME="$WORK" XDG_DATA_HOME="$WORK/data" G_MESSAGES_DEBUG=vorn-keldra \
      "$HOST" >"$WORK/out" 2>"$WORK/err" &
    HOST_PID=$!
    wait_for_line '^vorn-keldra: loaded vornkeldra://localhost/$'
    "$DRAG" "Vorn Keldra" "$WORK/notes.txt" leave || fail "the drag over the window did not go through"
    wait_for_line 'file drag enter at'
    wait_for_line 'file drag over at'
    wait_for_line 'file drag leave at'
    "$DRAG" "Vorn Keldra" "$WORK/notes.txt" drop || fail "the drop on the window did not go through"
    wait_for_line 'file drag drop at .*(1 files)'
    count() { cat "$WORK/out" "$WORK/err" | grep -c "$1"; }
    [ "$(count 'file drag enter')" = 2 ] || fail "expected one enter per drag"
    [ "$(count 'file drag leave')" = 1 ] || fail "a drop must not also report a leave"
    # The page stays where it was: a dropped file does not replace the UI.
    sleep 1
    ! grep -q 'loaded file:' "$WORK/out" || fail "the webview opened the dropped file"
    ;;

  color-scheme)
    # A portal on a private session bus announces a dark, then a light colour scheme.
    start_xvfb
    dbus-daemon --session --fork --print-address=4 --print-pid=5 4>"$WORK/bus" 5>"$WORK/bus-pid" ||
      fail "no private session bus"
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")
    export DBUS_SESSION_BUS_ADDRESS
    BUS_PID=$(head -1 "$WORK/bus-pid")
    trap 'kill "$BUS_PID" 2>/dev/null; cleanup' EXIT
    HOME="$WORK" XDG_DATA_HOME="$WORK/data" G_MESSAGES_DEBUG=vorn-keldra \
      "$HOST" >"$WORK/out" 2>"$WORK/err" &
    HOST_PID=$!
    wait_for_line '^vorn-keldra: loaded vornkeldra://localhost/$'
    announce() {
      dbus-send --session --type=signal /org/freedesktop/portal/desktop \
        org.freedesktop.portal.Settings.SettingChanged \
        string:"$1" string:"$2" variant:uint32:"$3"
    }
    # Other settings are ignored; the colour scheme reaches GTK on the main thread.
    announce org.freedesktop.appearance accent-color 1
    announce org.freedesktop.appearance color-scheme 1
    wait_for_line 'prefer dark theme on'
    announce org.freedesktop.appearance color-scheme 2
    wait_for_line 'prefer dark theme off'
    [ "$(grep -c 'desktop colour scheme changed' "$WORK/out" "$WORK/err" | awk -F: '{s+=$2} END {print s}')" = 2 ] ||
      fail "expected exactly two colour-scheme changes"
    ;;

  no-display)
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK" "$HOST" >"$WORK/out" 2>"$WORK/err"
    status=$?
    [ $status -eq 101 ] || fail "status $status without a display, not 101"
    one_line_on_stderr || fail "expected exactly one line on standard error"
    grep -q 'GTK' "$WORK/err" || fail "the message does not name the GTK backend"
    ;;

  data-dir-failure)
    # A file where the data directory's parent should be.
    start_xvfb
    echo "in the way" >"$WORK/blocked"
    HOME="$WORK" XDG_DATA_HOME="$WORK/blocked" "$HOST" >"$WORK/out" 2>"$WORK/err" &
    HOST_PID=$!
    wait_exit "$HOST_PID" 30
    [ "$STATUS" = "101" ] || fail "status $STATUS when the data directory cannot be made, not 101"
    one_line_on_stderr || fail "expected exactly one line on standard error"
    grep -q "could not run the application: .*$WORK/blocked/com.vornkeldra.app" "$WORK/err" ||
      fail "the message does not name the directory"
    ;;

  *)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "ok: $CASE"
