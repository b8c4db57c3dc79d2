#!/usr/bin/env bash
# The processes of ./vk dev, with the real reference service and stand-ins for the UI dev
# server and the host.
#   dev_session_test.sh CASE SERVICE_BINARY DEFAULT_SERVICE_PORT
# Cases: own-service, ui-never-answers, ui-port-taken.
set -uo pipefail

CASE=$1
SERVICE=$(readlink -f "$2")
DEFAULT_PORT=$3
HERE=$(dirname "$(readlink -f "$0")")
WORK=$(mktemp -d)
OTHER_PIDS=()
# shellcheck source=tools/dev_session.sh
. "$HERE/../../tools/dev_session.sh"

cleanup() {
  dev_stop_all
  local pid
  for pid in "${OTHER_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/err "$WORK"/service.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }
  done
  exit 1
}

listening() { dev_listening 127.0.0.1 "$1"; }

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 30000))
    listening "$port" || { echo "$port"; return 0; }
  done
  return 1
}

# A service of the test's own on PORT, which the session must leave alone.
start_other_service() { # PORT NAME
  "$SERVICE" --listen "127.0.0.1:$1" --data "$WORK/$2" >"$WORK/$2.log" 2>&1 &
  OTHER_PIDS+=("$!")
  for _ in $(seq 1 100); do listening "$1" && return 0; sleep 0.1; done
  fail "the $2 service did not start on port $1"
}

# Runs the session the way vk does: under set -e, with everything stopped on exit.
run_session() {
  (
    set -euo pipefail
    trap 'dev_stop_all; echo "${DEV_STOPPED[*]}" >"$WORK/stopped"' EXIT
    dev_session
  ) 2>"$WORK/err"
}

everything_stopped() { # [AT_LEAST]
  local pid stopped
  read -r -a stopped <"$WORK/stopped"
  [ ${#stopped[@]} -ge "${1:-1}" ] || fail "the session reports ${#stopped[@]} processes it started"
  for pid in "${stopped[@]}"; do
    ! kill -0 "$pid" 2>/dev/null || fail "process $pid ($(ps -o args= -p "$pid")) still runs"
  done
}

UI_PORT=$(free_port) || fail "no free port"
DEV_SERVICE=$SERVICE
DEV_SERVICE_ARGS=(--data "$WORK/data")
DEV_SERVICE_LOG=$WORK/service.log
DEV_URL=http://127.0.0.1:$UI_PORT

case "$CASE" in
  own-service)
    # A service without the dev origin already on the default port, as ./vk run leaves it.
    listening "$DEFAULT_PORT" || start_other_service "$DEFAULT_PORT" foreign
    # The stand-in dev server notes the service URL it was given and answers HTTP.
    # shellcheck disable=SC2016 # expanded by the inner shell
    DEV_UI=(sh -c 'echo "$VK_SERVICE_URL" >"$0"; exec "$1" --listen "$2" --data "$3"'
      "$WORK/ui-env" "$SERVICE" "127.0.0.1:$UI_PORT" "$WORK/ui-data")
    DEV_WAIT_S=30
    # The stand-in host calls the service as a page of the dev server would.
    # shellcheck disable=SC2016 # expanded by the inner shell
    DEV_HOST=(sh -c 'curl -s -o /dev/null -D "$0" -X OPTIONS -H "Origin: $1" \
      -H "Access-Control-Request-Method: POST" "$(cat "$2")/api/auth/login"'
      "$WORK/preflight" "$DEV_URL" "$WORK/ui-env")
    run_session || fail "the session failed"
    url=$(cat "$WORK/ui-env")
    [ -n "$url" ] || fail "the dev server was not given the service URL"
    grep -qF "reference service on $url," "$WORK/err" || fail "the session names another service URL"
    [ "${url##*:}" != "$DEFAULT_PORT" ] || fail "the session used the service on the default port"
    grep -qi "^access-control-allow-origin: $DEV_URL" "$WORK/preflight" ||
      fail "the session's service does not accept calls from $DEV_URL: $(cat "$WORK/preflight")"
    everything_stopped 3
    listening "$DEFAULT_PORT" || fail "the session stopped the service on the default port"
    ;;

  ui-never-answers)
    DEV_UI=(sleep 600)
    DEV_WAIT_S=2
    DEV_HOST=(touch "$WORK/host-ran")
    run_session && fail "the session succeeded without a dev server"
    grep -q "did not answer on $DEV_URL within 2 s" "$WORK/err" || fail "no message that names the URL"
    [ ! -e "$WORK/host-ran" ] || fail "the host was started without a dev server"
    # The service, what shows its output, and the dev server.
    everything_stopped 3
    ;;

  ui-port-taken)
    start_other_service "$UI_PORT" squatter
    DEV_UI=(touch "$WORK/ui-ran")
    DEV_WAIT_S=5
    DEV_HOST=(touch "$WORK/host-ran")
    run_session && fail "the session succeeded with the dev server's port taken"
    grep -q "already listens on $DEV_URL" "$WORK/err" || fail "no message that names the URL"
    [ ! -e "$WORK/ui-ran" ] || fail "the dev server was started anyway"
    [ ! -e "$WORK/host-ran" ] || fail "the host was started anyway"
    everything_stopped 2
    ;;

  *)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "ok: $CASE"
