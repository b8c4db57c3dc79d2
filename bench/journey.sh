#!/usr/bin/env bash
# Journey benchmark: the same UI bundle and the same reference service, driven through
# WebDriver in our host (the test build, which alone accepts automation) and in
# Chromium (--app, through chromium-driver, the bundle served over loopback HTTP).
# Each step is timed inside the page with performance.now(). Run through
# `./vk bench journey`, which builds build/ and build-test/ first. Figures and method:
# bench/README.md ("Journey").
#
# Environment: VK_BENCH_RUNS (default 7).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TEST_BUILD=$ROOT/build-test
RESULTS=$ROOT/bench/results
mkdir -p "$RESULTS"
OUT=$RESULTS/journey-$(date +%Y%m%d-%H%M%S).txt

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$TEST_BUILD/vorn-keldra" ] || die "no $TEST_BUILD/vorn-keldra: run ./vk build first"
[ -f "$TEST_BUILD/ui-dist/index.html" ] || die "no UI build in $TEST_BUILD/ui-dist"
need() { # COMMAND DEBIAN_PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  say "installing Debian's $2 for the benchmark"
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq "$2" >/dev/null
  else sudo apt-get install -y -qq "$2" >/dev/null; fi
}
need chromium chromium
need chromedriver chromium-driver
need sqlite3 sqlite3

WORK=$(mktemp -d)
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY
unset WAYLAND_DISPLAY

VK_BENCH_WORK=$WORK node "$ROOT/bench/journey/journey.mjs" | tee "$OUT"
say "full output: $OUT"
