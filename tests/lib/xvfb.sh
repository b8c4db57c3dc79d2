#!/usr/bin/env bash
# The one way the project starts a virtual X display: for the host's process tests, the
# benches, the end-to-end harness and `./vk run --headless`. Xvfb picks a free display
# number itself (-displayfd), so runs side by side never collide.
#
#   tests/lib/xvfb.sh            becomes Xvfb (same PID), which writes its display number
#                                and a newline to descriptor 3 once it accepts clients
#   . tests/lib/xvfb.sh          defines, for bash scripts:
#     xvfb_start                   starts it in the background, exports DISPLAY, unsets
#                                  WAYLAND_DISPLAY, sets XVFB_PID; fails with a message
#     xvfb_stop                    ends it (also safe when it never started)

XVFB_ARGS=(-displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset)

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  exec Xvfb "${XVFB_ARGS[@]}" "$@"
fi

XVFB_PID=""

xvfb_start() {
  local announced number
  announced=$(mktemp)
  Xvfb "${XVFB_ARGS[@]}" 3>"$announced" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 200); do
    [ -s "$announced" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  number=$(head -1 "$announced")
  rm -f "$announced"
  if [ -z "$number" ]; then
    xvfb_stop
    echo "Xvfb did not start (is the xvfb package installed?)" >&2
    return 1
  fi
  DISPLAY=":$number"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# Safe under set -e: neither an Xvfb that already ended nor its exit status stops the caller.
xvfb_stop() {
  [ -n "$XVFB_PID" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
}
