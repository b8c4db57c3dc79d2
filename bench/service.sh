#!/usr/bin/env bash
# Throughput and latency of the reference study service on loopback. Run through
# `./vk bench service`, which builds build/ first. Method and latest figures:
# bench/README.md ("Service"); this script rewrites the figures block there.
#
#   1. GET /api/downloads with a valid token (three QBanks in the library): wrk, 2
#      threads, 64 keep-alive connections, 30 s, --latency.
#   2. The HTTP front's bare handler ("ok"), vorn-keldra-service-bare with the same
#      server settings, measured the same way: the ceiling.
#   3. Logins with the production argon2id cost (19 MiB, 2 passes): wrk, 2 threads,
#      4 connections, 10 s.
#   4. Run 1 again with 64 slow clients attached (bench/service/slow_clients.py: half
#      trickle a request head, half send nothing).
#   5. The mixed load, five wrk at once for 10 s: reads, adds, profile saves, logins
#      and sign-ups, each with its own p99.
#   6. With VK_BENCH_BASELINE=BINARY, run 1 against that binary too (another build of
#      the service), right after the current one: the A/B.
#
# Targets on the 2-core reference machine, wrk sharing the cores: downloads at least
# 5,000 requests/s and at least 0.5 x the bare handler, p99 under 50 ms, no errors;
# logins at least 40/s. Exits 1 when a target is missed.
#
# `./vk bench service --scale` runs bench/service/scale.sh instead.
#
# Environment: VK_BENCH_BUILD (default build/), VK_BENCH_BASELINE (a service binary to
# compare with), VK_BENCH_DURATION (seconds, default 30),
# VK_BENCH_LOGIN_DURATION (default 10), VK_BENCH_PORT (default 18890; the next port is
# used for the bare handler).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The layouts side by side (SQLite, PostgreSQL, two instances behind nginx) are a run of
# their own.
if [ "${1:-}" = --scale ]; then exec "$ROOT/bench/service/scale.sh"; fi
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
DURATION=${VK_BENCH_DURATION:-30}
LOGIN_DURATION=${VK_BENCH_LOGIN_DURATION:-10}
PORT=${VK_BENCH_PORT:-18890}
MIN_PORT=$((PORT + 1))
BASE_PORT=$((PORT + 2))
BASELINE=${VK_BENCH_BASELINE:-}
MIX_DURATION=10
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v wrk >/dev/null || die "wrk is missing (Debian package wrk)"
command -v curl >/dev/null || die "curl is missing"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  die "nothing answers on 127.0.0.1:$1"
}

start() { # PORT ARGS… ; output goes to $WORK/service-PORT.log
  local port=$1
  shift
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && die "port $port is taken (set VK_BENCH_PORT)"
  "$BIN" --listen "127.0.0.1:$port" "$@" >"$WORK/service-$port.log" 2>&1 &
  PIDS+=($!)
  wait_for_port "$port"
}

stop_last() {
  local last=$((${#PIDS[@]} - 1))
  kill "${PIDS[$last]}" 2>/dev/null || true
  wait "${PIDS[$last]}" 2>/dev/null || true
  unset "PIDS[$last]"
}

# wrk's summary: requests/s, p99 in ms, errors (socket errors plus non-2xx answers).
requests_per_s() { awk '/^Requests\/sec:/ { print $2 }' "$1"; }
p99_ms() {
  awk '$1 == "99%" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
    printf "%.2f", v }' "$1"
}
errors() {
  awk '/Socket errors:/ { gsub(/[a-z:,]/, ""); for (i = 1; i <= NF; i++) n += $i }
       /Non-2xx or 3xx responses:/ { n += $NF }
       END { print n + 0 }' "$1"
}

API=http://127.0.0.1:$PORT
DEVICE=3d6f0c1e-8a2b-4c5d-9e7f-0a1b2c3d4e5f
PASSWORD="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
LOGIN_BODY="{\"emailOrUsername\":\"bench_user\",\"password\":\"$PASSWORD\",\"deviceId\":\"$DEVICE\",\"deviceLabel\":\"Benchmark\"}"

# One account with three QBanks in its library on the service at $1; sets TOKEN.
prepare_account() {
  local api=$1 id
  curl -fsS -o /dev/null -X POST "$api/api/auth/signup" -H 'Content-Type: application/json' \
    -d "{\"name\":\"Bench Mark\",\"username\":\"bench_user\",\"email\":\"bench@example.com\",\"password\":\"$PASSWORD\",\"graduationYear\":2026,\"country\":\"Other\"}"
  TOKEN=$(curl -fsS -X POST "$api/api/auth/login" -H 'Content-Type: application/json' -d "$LOGIN_BODY" |
    sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p')
  [ -n "$TOKEN" ] || die "login failed on $api"
  for id in 1 2 4; do
    curl -fsS -o /dev/null -X POST "$api/api/downloads/qbanks/$id" -H "Authorization: Bearer $TOKEN" \
      -H 'Content-Length: 0'
  done
}

say "starting the service (production password hashing) on $API"
# The mixed load signs up far more accounts from one address than the service allows.
start "$PORT" --data "$WORK/data" --auto-verify --signup-max-per-address=1000000000 \
  --signup-max-overall=1000000000
prepare_account "$API"

# Each measured run follows a short unmeasured one, so that threads, connections and
# caches are warm; the two 64-connection runs come back to back so that they meet the
# same machine (other work on shared cores moves both alike).
say "GET /api/downloads: wrk -t2 -c64 -d${DURATION}s"
wrk -t2 -c64 -d2s -H "Authorization: Bearer $TOKEN" "$API/api/downloads" >/dev/null
wrk -t2 -c64 -d"${DURATION}s" --latency -H "Authorization: Bearer $TOKEN" "$API/api/downloads" \
  >"$WORK/downloads.txt"

if [ -n "$BASELINE" ]; then
  say "baseline $BASELINE on 127.0.0.1:$BASE_PORT: GET /api/downloads, wrk -t2 -c64 -d${DURATION}s"
  CURRENT_BIN=$BIN
  BIN=$BASELINE
  start "$BASE_PORT" --data "$WORK/baseline-data" --auto-verify
  BIN=$CURRENT_BIN
  CURRENT_TOKEN=$TOKEN
  prepare_account "http://127.0.0.1:$BASE_PORT"
  wrk -t2 -c64 -d2s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$BASE_PORT/api/downloads" >/dev/null
  wrk -t2 -c64 -d"${DURATION}s" --latency -H "Authorization: Bearer $TOKEN" \
    "http://127.0.0.1:$BASE_PORT/api/downloads" >"$WORK/baseline.txt"
  TOKEN=$CURRENT_TOKEN
  stop_last
fi

say "GET /api/downloads with 64 slow clients attached: wrk -t2 -c64 -d${DURATION}s"
python3 "$ROOT/bench/service/slow_clients.py" "$PORT" 64 $((DURATION + 4)) >"$WORK/slow-clients.txt" &
SLOW_PID=$!
sleep 2
wrk -t2 -c64 -d"${DURATION}s" --latency -H "Authorization: Bearer $TOKEN" "$API/api/downloads" \
  >"$WORK/downloads-slow.txt"
wait "$SLOW_PID" || die "the slow clients failed"

say "mixed load: reads, adds, profile saves, logins and sign-ups at once for ${MIX_DURATION}s"
VK_BENCH_PREFIX="m$(date +%s)"
export VK_BENCH_TOKEN=$TOKEN VK_BENCH_LOGIN_BODY=$LOGIN_BODY VK_BENCH_PREFIX
MIX_PIDS=()
wrk -t1 -c16 -d"${MIX_DURATION}s" --latency -H "Authorization: Bearer $TOKEN" "$API/api/downloads" \
  >"$WORK/mix-reads.txt" & MIX_PIDS+=($!)
wrk -t1 -c4 -d"${MIX_DURATION}s" --latency -s "$ROOT/bench/service/add.lua" "$API" \
  >"$WORK/mix-adds.txt" & MIX_PIDS+=($!)
wrk -t1 -c4 -d"${MIX_DURATION}s" --latency -s "$ROOT/bench/service/profile.lua" "$API/api/me" \
  >"$WORK/mix-profile.txt" & MIX_PIDS+=($!)
wrk -t1 -c2 -d"${MIX_DURATION}s" --latency -s "$ROOT/bench/service/login.lua" "$API/api/auth/login" \
  >"$WORK/mix-logins.txt" & MIX_PIDS+=($!)
wrk -t1 -c2 -d"${MIX_DURATION}s" --latency -s "$ROOT/bench/service/signup.lua" "$API/api/auth/signup" \
  >"$WORK/mix-signups.txt" & MIX_PIDS+=($!)
for pid in "${MIX_PIDS[@]}"; do wait "$pid"; done

say "bare handler (vorn-keldra-service-bare) on 127.0.0.1:$MIN_PORT: wrk -t2 -c64 -d${DURATION}s"
SERVICE_BIN=$BIN
BIN=$BUILD/vorn-keldra-service-bare
start "$MIN_PORT"
BIN=$SERVICE_BIN
wrk -t2 -c64 -d2s "http://127.0.0.1:$MIN_PORT/" >/dev/null
wrk -t2 -c64 -d"${DURATION}s" --latency "http://127.0.0.1:$MIN_PORT/" >"$WORK/minimal.txt"
stop_last

say "logins: wrk -t2 -c4 -d${LOGIN_DURATION}s"
VK_BENCH_LOGIN_BODY=$LOGIN_BODY wrk -t2 -c4 -d"${LOGIN_DURATION}s" --latency \
  -s "$ROOT/bench/service/login.lua" "$API/api/auth/login" >"$WORK/login.txt"
stop_last

DL_RPS=$(requests_per_s "$WORK/downloads.txt")
DL_P99=$(p99_ms "$WORK/downloads.txt")
DL_ERR=$(errors "$WORK/downloads.txt")
MIN_RPS=$(requests_per_s "$WORK/minimal.txt")
MIN_P99=$(p99_ms "$WORK/minimal.txt")
MIN_ERR=$(errors "$WORK/minimal.txt")
LOGIN_RPS=$(requests_per_s "$WORK/login.txt")
LOGIN_P99=$(p99_ms "$WORK/login.txt")
LOGIN_ERR=$(errors "$WORK/login.txt")
RATIO=$(awk -v a="$DL_RPS" -v b="$MIN_RPS" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
SLOW_RPS=$(requests_per_s "$WORK/downloads-slow.txt")
SLOW_P99=$(p99_ms "$WORK/downloads-slow.txt")
SLOW_ERR=$(errors "$WORK/downloads-slow.txt")
SLOW_RATIO=$(awk -v a="$SLOW_P99" -v b="$DL_P99" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
MIX_ROWS=""
for kind in reads adds profile logins signups; do
  f=$WORK/mix-$kind.txt
  MIX_ROWS+="| mixed load: $kind | $(requests_per_s "$f") | $(p99_ms "$f") ms | $(errors "$f") | — | — |"$'\n'
done
BASE_ROWS=""
V_BASE=PASS
if [ -n "$BASELINE" ]; then
  B_RPS=$(requests_per_s "$WORK/baseline.txt")
  B_P99=$(p99_ms "$WORK/baseline.txt")
  B_ERR=$(errors "$WORK/baseline.txt")
  B_RATIO=$(awk -v a="$DL_RPS" -v b="$B_RPS" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  V_BASE_RPS=$(awk "BEGIN { exit !($B_RATIO >= 1.0) }" && echo PASS || echo FAIL)
  V_BASE_P99=$(awk "BEGIN { exit !($DL_P99 <= $B_P99) }" && echo PASS || echo FAIL)
  V_BASE=$V_BASE_RPS$V_BASE_P99
  BASE_ROWS="| baseline \`$(basename "$(dirname "$BASELINE")")\`: \`GET /api/downloads\` (64 connections, ${DURATION} s) | $B_RPS | $B_P99 ms | $B_ERR | — | — |"$'\n'
  BASE_ROWS+="| downloads ÷ baseline | $B_RATIO | | | ≥ 1.0, p99 ≤ baseline's | $V_BASE_RPS / $V_BASE_P99 |"$'\n'
fi

verdict() { # CONDITION(awk) → PASS/FAIL
  awk "BEGIN { exit !($1) }" && echo PASS || echo FAIL
}
V_RPS=$(verdict "$DL_RPS >= 5000")
V_RATIO=$(verdict "$RATIO >= 0.5")
V_P99=$(verdict "$DL_P99 < 50")
V_ERR=$(verdict "$DL_ERR == 0")
V_LOGIN=$(verdict "$LOGIN_RPS >= 40 && $LOGIN_ERR == 0")
V_SLOW=$(verdict "$SLOW_RATIO < 2 && $SLOW_ERR == 0")

CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
STAMP=$(date -u +%Y-%m-%dT%H:%M:%SZ)
TABLE=$(cat <<TABLE
Measured $STAMP on $(nproc) cores ($CPU), wrk on the same cores.

| Run | Requests/s | p99 | Errors | Target | Result |
|---|---|---|---|---|---|
| \`GET /api/downloads\` (64 connections, ${DURATION} s) | $DL_RPS | $DL_P99 ms | $DL_ERR | ≥ 5,000/s, p99 < 50 ms, no errors | $V_RPS / $V_P99 / $V_ERR |
| bare handler, \`vorn-keldra-service-bare\` (64 connections, ${DURATION} s) | $MIN_RPS | $MIN_P99 ms | $MIN_ERR | — | — |
| downloads ÷ bare handler | $RATIO | | | ≥ 0.5 | $V_RATIO |
${BASE_ROWS}| \`GET /api/downloads\` with 64 slow clients attached (${DURATION} s) | $SLOW_RPS | $SLOW_P99 ms | $SLOW_ERR | p99 < 2 × unloaded ($SLOW_RATIO ×), no errors | $V_SLOW |
${MIX_ROWS}| \`POST /api/auth/login\`, argon2id 19 MiB × 2 (4 connections, ${LOGIN_DURATION} s) | $LOGIN_RPS | $LOGIN_P99 ms | $LOGIN_ERR | ≥ 40/s, no errors | $V_LOGIN |
TABLE
)

mkdir -p "$RESULTS"
OUT=$RESULTS/service-$(date +%Y%m%d-%H%M%S).txt
{
  echo "$TABLE"
  for run in downloads baseline downloads-slow mix-reads mix-adds mix-profile mix-logins mix-signups minimal login; do
    [ -f "$WORK/$run.txt" ] || continue
    printf '\n--- wrk: %s ---\n' "$run"
    cat "$WORK/$run.txt"
  done
} >"$OUT"

# Replace only the figures block of the Service section; other sections stay as they are.
BEGIN_MARK='<!-- service-figures:begin -->'
END_MARK='<!-- service-figures:end -->'
if [ -f "$README" ] && grep -qF "$BEGIN_MARK" "$README"; then
  printf '%s\n' "$TABLE" >"$WORK/table.md"
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/table.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
else
  say "no figures block in $README; figures are in $OUT"
fi

echo "$TABLE"
echo
echo "full wrk output: $OUT"
case "$V_RPS$V_RATIO$V_P99$V_ERR$V_LOGIN$V_SLOW$V_BASE" in
  *FAIL*) say "a target was missed"; exit 1 ;;
esac
