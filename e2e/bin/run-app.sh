#!/usr/bin/env bash
# WebKitWebDriver starts this in place of the app. It runs the app as its own
# child so the harness can learn the app's PID, keep its output in a log and
# read its exit status, none of which the driver reports.
set -u
state="${VK_E2E_STATE_DIR:?VK_E2E_STATE_DIR is not set}"
app="${VK_E2E_APP_BIN:?VK_E2E_APP_BIN is not set}"

"$app" "$@" >>"$state/app.log" 2>&1 &
child=$!
echo "$child" >"$state/app.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP

# wait returns early when a trapped signal arrives; keep waiting for the real end.
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" >"$state/app.exit.tmp" && mv "$state/app.exit.tmp" "$state/app.exit"
exit "$status"
