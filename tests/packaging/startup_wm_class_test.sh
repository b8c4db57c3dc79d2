#!/usr/bin/env bash
# The desktop entry's StartupWMClass is the class of the window the host really opens,
# so that a launcher groups the running window with its entry.
#   startup_wm_class_test.sh DESKTOP_FILE HOST_BINARY WM_CLASS_HELPER
set -uo pipefail

DESKTOP=$(readlink -f "$1")
HOST=$(readlink -f "$2")
HELPER=$(readlink -f "$3")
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
  [ -s "$WORK/err" ] && { echo "--- host's standard error" >&2; cat "$WORK/err" >&2; }
  exit 1
}

wanted=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP")
[ -n "$wanted" ] || fail "$DESKTOP has no StartupWMClass"

xvfb_start || fail "no virtual display"

HOME="$WORK" XDG_DATA_HOME="$WORK/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
  "$HOST" >"$WORK/out" 2>"$WORK/err" &
HOST_PID=$!
pair=""
for _ in $(seq 1 300); do
  pair=$("$HELPER" "Vorn Keldra") && break
  kill -0 "$HOST_PID" 2>/dev/null || fail "the host ended before its window appeared"
  sleep 0.1
done
[ -n "$pair" ] || fail "no window titled \"Vorn Keldra\" within 30 s"
class=${pair#* }
[ "$class" = "$wanted" ] ||
  fail "the window's WM_CLASS is \"$pair\", but the desktop entry says StartupWMClass=$wanted"
echo "ok: StartupWMClass=$wanted is the running window's class ($pair)"
