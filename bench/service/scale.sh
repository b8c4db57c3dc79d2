#!/usr/bin/env bash
# The service's layouts side by side in one run: one instance on SQLite, one on
# PostgreSQL, and two on PostgreSQL behind nginx (tests/lib/scaled_service.sh). For each:
# authenticated reads (GET /api/downloads, wrk -t2 -c64) and logins with production
# hashing (wrk -t2 -c4), and the CPU time each part of the layout spent per read,
# read from /proc before and after, which is what the model in bench/README.md scales
# to more cores. Run as `./vk bench service --scale`.
#
# Environment: VK_BENCH_DURATION (seconds of reads, default 20), VK_BENCH_LOGIN_DURATION
# (default 10), VK_BENCH_PORT (default 18890; the two after it are used too).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN=$ROOT/build/vorn-keldra-service
DURATION=${VK_BENCH_DURATION:-20}
LOGIN_DURATION=${VK_BENCH_LOGIN_DURATION:-10}
PORT=${VK_BENCH_PORT:-18890}
RESULTS=$ROOT/bench/results
mkdir -p "$RESULTS"
OUT=$RESULTS/service-scale-$(date +%Y%m%d-%H%M%S).txt
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
"$BIN" --help | grep -q -- '--database' || die "this service build has no --database option"
command -v wrk >/dev/null || die "wrk is missing (Debian package wrk)"

# shellcheck source=tests/lib/postgres.sh
. "$ROOT/tests/lib/postgres.sh"
WORK=$(mktemp -d)
PIDS=()
stop_layout() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  PIDS=()
  pg_cluster_stop
}
trap 'stop_layout; rm -rf "$WORK"' EXIT

wait_for_port() {
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  die "nothing answers on 127.0.0.1:$1"
}

# CPU seconds spent so far by the processes of each part of a layout (by command name),
# as "service postgres nginx". (wrk's own would be gone with it before it could be read.)
cpu_seconds() {
  python3 - <<'PY'
import os
hz = os.sysconf("SC_CLK_TCK")
parts = {"vorn-keldra-ser": 0, "postgres": 0, "nginx": 0}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        continue
    comm = stat[stat.index("(") + 1 : stat.rindex(")")]
    fields = stat[stat.rindex(")") + 2 :].split()
    if comm in parts:
        parts[comm] += int(fields[11]) + int(fields[12])  # utime + stime
print(" ".join(f"{parts[k] / hz:.2f}" for k in ("vorn-keldra-ser", "postgres", "nginx")))
PY
}

requests_per_s() { awk '/^Requests\/sec:/ { print $2 }' "$1"; }
requests() { awk '/requests in/ { print $1 }' "$1"; }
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

DEVICE=3d6f0c1e-8a2b-4c5d-9e7f-0a1b2c3d4e5f
PASSWORD="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
LOGIN_BODY="{\"emailOrUsername\":\"bench_user\",\"password\":\"$PASSWORD\",\"deviceId\":\"$DEVICE\",\"deviceLabel\":\"Benchmark\"}"

prepare_account() { # API; sets TOKEN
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

ROWS=""
COSTS=""
measure() { # NAME API
  local name=$1 api=$2 before after
  prepare_account "$api"
  wrk -t2 -c64 -d2s -H "Authorization: Bearer $TOKEN" "$api/api/downloads" >/dev/null
  before=$(cpu_seconds)
  wrk -t2 -c64 -d"${DURATION}s" --latency -H "Authorization: Bearer $TOKEN" "$api/api/downloads" \
    >"$WORK/$name-reads.txt"
  after=$(cpu_seconds)
  VK_BENCH_LOGIN_BODY=$LOGIN_BODY wrk -t2 -c4 -d"${LOGIN_DURATION}s" --latency \
    -s "$ROOT/bench/service/login.lua" "$api/api/auth/login" >"$WORK/$name-logins.txt"
  local reads logins n
  reads=$WORK/$name-reads.txt
  logins=$WORK/$name-logins.txt
  n=$(requests "$reads")
  ROWS+="| $name | $(requests_per_s "$reads") | $(p99_ms "$reads") ms | $(errors "$reads") | $(requests_per_s "$logins") | $(p99_ms "$logins") ms | $(errors "$logins") |"$'\n'
  # CPU microseconds per read, by part: service, PostgreSQL, nginx.
  COSTS+="| $name | $(awk -v b="$before" -v a="$after" -v n="$n" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    for (i = 1; i <= 3; i++) printf "%s%.0f µs", (i > 1 ? " | " : ""), (y[i] - x[i]) * 1e6 / n
  }') |"$'\n'
  say "$name: $(requests_per_s "$reads") reads/s, p99 $(p99_ms "$reads") ms; $(requests_per_s "$logins") logins/s"
}

say "one instance on SQLite"
"$BIN" --listen "127.0.0.1:$PORT" --data "$WORK/sqlite" --auto-verify >"$WORK/sqlite.log" 2>&1 &
PIDS+=($!)
wait_for_port "$PORT"
measure "1 instance, SQLite" "http://127.0.0.1:$PORT"
stop_layout

say "one instance on PostgreSQL"
pg_cluster_start $((PORT + 1)) || die "no PostgreSQL"
"$BIN" --listen "127.0.0.1:$PORT" --data "$WORK/postgres" --database "$PG_URL" --auto-verify \
  >"$WORK/postgres.log" 2>&1 &
PIDS+=($!)
wait_for_port "$PORT"
measure "1 instance, PostgreSQL" "http://127.0.0.1:$PORT"
stop_layout

say "two instances on PostgreSQL behind nginx"
"$ROOT/tests/lib/scaled_service.sh" "127.0.0.1:$PORT" 2 "$BIN" --auto-verify >"$WORK/scaled.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 600); do
  grep -q '^ready' "$WORK/scaled.log" && break
  kill -0 "${PIDS[0]}" 2>/dev/null || { cat "$WORK/scaled.log" >&2; die "the scaled layout did not start"; }
  sleep 0.1
done
measure "2 instances, PostgreSQL, nginx" "http://127.0.0.1:$PORT"
stop_layout

CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
TABLE=$(cat <<TABLE
Measured $(date -u +%Y-%m-%dT%H:%M:%SZ) on $(nproc) cores ($CPU), wrk on the same cores, load average before the run $LOAD_BEFORE.

| Layout | Reads/s | Reads p99 | Errors | Logins/s | Logins p99 | Errors |
|---|---|---|---|---|---|---|
${ROWS}
CPU time per read (\`GET /api/downloads\`), by part of the layout:

| Layout | service | PostgreSQL | nginx |
|---|---|---|---|
${COSTS}
TABLE
)
{
  echo "$TABLE"
  for f in "$WORK"/*-reads.txt "$WORK"/*-logins.txt; do
    printf '\n--- wrk: %s ---\n' "$(basename "$f")"
    cat "$f"
  done
} >"$OUT"
echo "$TABLE"
echo
echo "full wrk output: $OUT"
