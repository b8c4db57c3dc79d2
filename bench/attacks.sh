#!/usr/bin/env bash
# The heavy attack scenarios against the reference study service, each beside the same
# service unloaded. Run through `./vk bench attacks`, which builds build/ first. Method,
# targets and latest figures: bench/README.md ("Attacks"); this script rewrites the
# figures block there. The driver is bench/attacks/attacks.mjs (Node, no dependencies):
#
#   trailers     4 connections × 3,000,000 trailer lines `a: b` in chunked requests:
#                the service's RSS at the start, its peak, and after (peak < 100 MB);
#   readers      1,024 slow readers of a 2 MiB image: RSS at the start, peak and after
#                (peak < 300 MB, after within 20 % of the start);
#   connections  256 connections from each of 16 loopback addresses trickling request
#                heads just inside the head deadline, while a normal client opens a new
#                connection every 250 ms (≥ 99 % answered within 1 s);
#   counts       another user's GET /api/auth/session while 8 clients poll a QBank's
#                counts with 4,000 timed tests open (p99 ≤ 2 × unloaded).
#
# The attackers bind 127.0.0.2 and up as source addresses: Linux routes all of 127/8 to
# lo, so this needs no root and no set-up. Exits 1 when a target is missed, 2 when the
# harness itself failed.
#
# Environment: VK_BENCH_BUILD (default build/), VK_BENCH_PORT (default 18900; each
# scenario takes the next port), VK_ATTACK_SCENARIOS (default "trailers readers
# connections counts") and the sizes in bench/README.md (VK_ATTACK_*), for a quick run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
PORT=${VK_BENCH_PORT:-18900}
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md
BEGIN_MARK='<!-- attacks-figures:begin -->'
END_MARK='<!-- attacks-figures:end -->'

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 2; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v node >/dev/null || die "node is missing"

# 4,096 attacking sockets and their peers in the service, plus the service's own files.
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 16384 ]; then
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fi

WORK=$(mktemp -d)
DRIVER_PID=
cleanup() {
  local pid
  if [ -n "$DRIVER_PID" ]; then
    kill "$DRIVER_PID" 2>/dev/null || true
    wait "$DRIVER_PID" 2>/dev/null || true
  fi
  # Every service the driver started, in case the driver could not end them itself.
  if [ -f "$WORK/pids" ]; then
    while read -r pid; do
      kill -9 "$pid" 2>/dev/null || true
    done <"$WORK/pids"
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

mkdir -p "$RESULTS"
STAMP=$(date -u +%Y%m%d-%H%M%S)
OUT=$RESULTS/attacks-$STAMP.md
say "attack scenarios against $BIN (work folder $WORK)"
status=0
node "$ROOT/bench/attacks/attacks.mjs" --service "$BIN" --work "$WORK" --port "$PORT" \
  --out "$WORK/table.md" &
DRIVER_PID=$!
wait "$DRIVER_PID" || status=$?
DRIVER_PID=
[ -f "$WORK/table.md" ] || die "the driver wrote no figures (status $status)"

CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "Measured $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores ($CPU), load average"
  echo "$(cut -d' ' -f1-3 /proc/loadavg) at the end; the attackers share the cores."
  echo
  cat "$WORK/table.md"
} >"$WORK/figures.md"
cp "$WORK/figures.md" "$OUT"
cp "$WORK/table.md.json" "${OUT%.md}.json"
for log in "$WORK"/*.log; do
  [ -f "$log" ] || continue
  cp "$log" "${OUT%.md}-$(basename "$log")"
done

# Only a run of every scenario at its full size replaces the figures in the README.
if ! env | grep -q '^VK_ATTACK_' && [ "$status" -ne 2 ] && [ -f "$README" ] &&
  grep -qF "$BEGIN_MARK" "$README"; then
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/figures.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
fi
say "figures: $OUT"
case $status in
  0) ;;
  1) say "a target was missed"; exit 1 ;;
  *) say "the harness failed (status $status)"; exit 2 ;;
esac
