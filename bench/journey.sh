#!/usr/bin/env bash
# Journey benchmark: the same UI bundle and the same reference service, driven through
# WebDriver in our host (the test build, which alone accepts automation) and in
# Chromium (--app, through chromium-driver, the bundle served over loopback HTTP).
# Each step is timed inside the page with performance.now(). Run through
# `./vk bench journey`, which builds build/ and build-test/ first. Figures and method:
# bench/README.md ("Journey").
#
# Environment: VK_BENCH_RUNS (default 7); VK_BENCH_BASELINE=PATH adds another test build
# of the host (made for the same service URL) as a third contender, for an A/B.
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
# Chromium only when it is a contender (VK_BENCH_ONLY=host,baseline leaves it out).
if [[ ",${VK_BENCH_ONLY:-chromium}," == *,chromium,* ]]; then
  need chromium chromium
  need chromedriver chromium-driver
fi
need sqlite3 sqlite3

WORK=$(mktemp -d)
# shellcheck source=tests/lib/xvfb.sh
. "$ROOT/tests/lib/xvfb.sh"
cleanup() {
  xvfb_stop
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

xvfb_start || die "no virtual display"

VK_BENCH_WORK=$WORK node "$ROOT/bench/journey/journey.mjs" | tee "$OUT"
say "full output: $OUT"
