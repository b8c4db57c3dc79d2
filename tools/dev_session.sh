# shellcheck shell=bash
# The processes of `./vk dev`, sourced by vk and by its test: a reference service of its
# own, the UI dev server, then the host in the foreground. Whatever happens, everything
# it started is stopped when dev_session returns.
#
# dev_session reads:
#   DEV_SERVICE       the service binary, started on a free loopback port that it picks
#                     itself (--listen HOST:0), so a service already running on the
#                     default port is never used by mistake
#   DEV_SERVICE_ARGS  more service options (array; may be empty)
#   DEV_SERVICE_LOG   where the service's output goes; it is also shown on stderr
#   DEV_URL           the dev server's URL, which the development build of the host loads
#                     and which the service must accept as a cross-origin caller
#   DEV_WAIT_S        how long the dev server may take to answer
#   DEV_UI            the dev server's command (array), run with VK_SERVICE_URL set
#   DEV_HOST          the host's command (array)
# and leaves DEV_STOPPED, the PIDs it started and stopped, for a caller that checks on them.

DEV_STARTED=()
DEV_STOPPED=()
DEV_SERVICE_URL=""

dev_say() { printf 'vk: %s\n' "$*" >&2; }

# Whether something accepts connections at HOST PORT.
dev_listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

dev_alive() { kill -0 "$1" 2>/dev/null; }

# Safe under set -e, as vk runs it: processes that already ended are no failure.
dev_stop_all() {
  local pid i
  for ((i = ${#DEV_STARTED[@]} - 1; i >= 0; i--)); do
    kill -TERM "${DEV_STARTED[i]}" 2>/dev/null || true
  done
  for pid in "${DEV_STARTED[@]}"; do
    for _ in $(seq 1 50); do
      dev_alive "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEV_STOPPED+=("${DEV_STARTED[@]}")
  DEV_STARTED=()
  return 0
}

# Starts the service and sets DEV_SERVICE_URL from the address it reports.
dev_start_service() {
  local host=$1 pid url
  : >"$DEV_SERVICE_LOG"
  "$DEV_SERVICE" --listen "$host:0" --allow-origin "$DEV_URL" "${DEV_SERVICE_ARGS[@]}" \
    >"$DEV_SERVICE_LOG" 2>&1 &
  pid=$!
  DEV_STARTED+=("$pid")
  for _ in $(seq 1 100); do
    url=$(sed -n 's/.* listening on \(http:[^ ]*\).*/\1/p' "$DEV_SERVICE_LOG" | head -1)
    [ -n "$url" ] && break
    dev_alive "$pid" || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    cat "$DEV_SERVICE_LOG" >&2
    dev_say "the reference service did not start (its output is above)"
    return 1
  fi
  DEV_SERVICE_URL=$url
  # Its verification links and request lines, in the terminal; ends with the service.
  tail -n +1 -f --pid="$pid" "$DEV_SERVICE_LOG" >&2 &
  DEV_STARTED+=("$!")
}

# Starts the dev server and waits until it answers HTTP at DEV_URL.
dev_start_ui() {
  local host port pid deadline=$((SECONDS + DEV_WAIT_S))
  host=$(sed -E 's#^[a-z]+://([^:/]+).*#\1#' <<<"$DEV_URL")
  port=$(sed -E 's#^[a-z]+://[^:/]+:([0-9]+).*#\1#' <<<"$DEV_URL")
  if dev_listening "$host" "$port"; then
    dev_say "something already listens on $DEV_URL, where the development build loads its" \
      "pages from (another ./vk dev?); stop it first"
    return 1
  fi
  VK_SERVICE_URL=$DEV_SERVICE_URL "${DEV_UI[@]}" &
  pid=$!
  DEV_STARTED+=("$pid")
  until curl -s -o /dev/null --max-time 2 "$DEV_URL"; do
    if ! dev_alive "$pid"; then
      dev_say "the UI dev server (Vite) ended before it answered on $DEV_URL (its output is above)"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      dev_say "the UI dev server (Vite) did not answer on $DEV_URL within $DEV_WAIT_S s" \
        "(its output is above); stopped everything ./vk dev started"
      return 1
    fi
    sleep 0.2
  done
}

dev_session() {
  local status=0 host
  DEV_STARTED=()
  DEV_STOPPED=()
  host=$(sed -E 's#^[a-z]+://([^:/]+).*#\1#' <<<"$DEV_URL")
  if dev_start_service "$host" && dev_start_ui; then
    dev_say "reference service on $DEV_SERVICE_URL, UI dev server on $DEV_URL"
    "${DEV_HOST[@]}" || status=$?
  else
    status=1
  fi
  dev_stop_all
  return "$status"
}
