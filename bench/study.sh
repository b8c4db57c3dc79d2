#!/usr/bin/env bash
# Service time of the study endpoints as a bank and a history grow. Run through
# `./vk bench study`, which builds build/ first. Method and latest figures:
# bench/README.md ("Study"); this script rewrites the figures block there.
#
# Two QBanks in one service and one account that owns both:
#   large: 10,000 generated questions; the account has 20,000 answers in them (500
#          ended tests), two other learners 5,000 each;
#   small: 100 generated questions; the account has 40 answers, the others 20 each.
# The history is written by bench/study/generate.cpp straight into the database.
#
# Calls, each timed at the client on loopback (curl's time_total over a kept connection
# is not possible across processes, so each run opens its own; the connect on loopback
# costs well under 0.1 ms): GET counts, GET performance and POST tests (tutor, pool
# "unused", 40 questions). Runs alternate large, small, large, … so that the machine's
# load falls on both alike. Median and p90 of VK_BENCH_RUNS runs (default 200) each.
#
# Target: each call on the large bank at most 50 ms at the median. Exits 1 when missed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
GEN=$BUILD/bench/study/vk-study-generate
RUNS=${VK_BENCH_RUNS:-200}
PORT=${VK_BENCH_PORT:-18893}
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md
BEGIN_MARK='<!-- study-figures:begin -->'
END_MARK='<!-- study-figures:end -->'

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v curl >/dev/null || die "curl is missing"
cmake --build "$BUILD" --target vk-study-generate -j2 >/dev/null

WORK=$(mktemp -d)
SERVICE_PID=
cleanup() {
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

DATA=$WORK/data
BASE=http://127.0.0.1:$PORT
LARGE=tarnwick-step-1
SMALL=tarnwick-step-2

# One account creates a test per run on each bank and never ends them, far past what the
# service lets a learner create and leave open.
start_service() {
  "$BIN" --listen "127.0.0.1:$PORT" --data "$DATA" --fast-hashes --auto-verify \
    --tests-per-10-minutes 1000000 --open-tests-per-qbank 1000000 \
    >"$WORK/service.log" 2>&1 &
  SERVICE_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "$BASE/api/auth/session" && return 0
    sleep 0.1
  done
  die "the service did not start: $(cat "$WORK/service.log")"
}

stop_service() {
  kill "$SERVICE_PID"
  wait "$SERVICE_PID" || true
  SERVICE_PID=
}

json_post() { # PATH BODY [TOKEN]
  curl -sf -X POST -H 'Content-Type: application/json' ${3:+-H "Authorization: Bearer $3"} \
    --data "$2" "$BASE$1"
}

sign_in() { # USERNAME → token
  json_post /api/auth/signup "{\"name\":\"$1\",\"username\":\"$1\",\"email\":\"$1@example.com\",\"password\":\"bench password\",\"graduationYear\":2026,\"country\":\"Canada\"}" >/dev/null
  json_post /api/auth/login "{\"emailOrUsername\":\"$1\",\"password\":\"bench password\",\"deviceId\":\"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b\",\"deviceLabel\":\"bench\"}" |
    sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p'
}

say "generating the banks"
"$GEN" bank "$LARGE" 10000 >"$WORK/large.json"
"$GEN" bank "$SMALL" 100 >"$WORK/small.json"
mkdir -p "$DATA"
# Imported before the first start, so the sample content stays out of these two banks.
"$BIN" import-qbank "$LARGE" "$WORK/large.json" --data "$DATA" >&2
"$BIN" import-qbank "$SMALL" "$WORK/small.json" --data "$DATA" >&2

start_service
TOKEN=$(sign_in learner)
[ -n "$TOKEN" ] || die "could not sign in"
for other in peer1 peer2; do sign_in "$other" >/dev/null; done
CATALOG=$(curl -sf -H "Authorization: Bearer $TOKEN" "$BASE/api/catalog/qbanks")
for slug in "$LARGE" "$SMALL"; do
  id=$(printf '%s' "$CATALOG" | tr '{' '\n' | sed -n "s/.*\"id\":\([0-9]*\),\"slug\":\"$slug\".*/\1/p")
  [ -n "$id" ] || die "no catalog id for $slug"
  json_post "/api/downloads/qbanks/$id" '' "$TOKEN" >/dev/null
done
stop_service

say "writing the histories"
DB=$DATA/service.sqlite3
"$GEN" history "$DB" "$LARGE" learner 20000
"$GEN" history "$DB" "$LARGE" peer1 5000
"$GEN" history "$DB" "$LARGE" peer2 5000
"$GEN" history "$DB" "$SMALL" learner 40
"$GEN" history "$DB" "$SMALL" peer1 20
"$GEN" history "$DB" "$SMALL" peer2 20
start_service

# One timed call: its time in milliseconds; fails unless the status is EXPECTED.
timed_call() { # EXPECTED METHOD PATH [BODY]
  local out
  if [ "$2" = POST ]; then
    out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -X POST \
      -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' --data "$4" \
      "$BASE$3")
  else
    out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' \
      -H "Authorization: Bearer $TOKEN" "$BASE$3")
  fi
  [ "${out%% *}" = "$1" ] || die "$2 $3 answered ${out%% *}"
  awk -v s="${out#* }" 'BEGIN { printf "%.3f\n", s * 1000 }'
}

CREATE='{"mode":"tutor","pool":"unused","subjects":[],"systems":[],"count":40}'
say "measuring, $RUNS runs of each call on each bank, alternating"
for _ in $(seq 3); do # warm-up
  for slug in "$LARGE" "$SMALL"; do
    timed_call 200 GET "/api/qbanks/$slug/counts" >/dev/null
    timed_call 200 GET "/api/qbanks/$slug/performance" >/dev/null
  done
done
for _ in $(seq "$RUNS"); do
  for slug in "$LARGE" "$SMALL"; do
    timed_call 200 GET "/api/qbanks/$slug/counts" >>"$WORK/counts-$slug"
    timed_call 200 GET "/api/qbanks/$slug/performance" >>"$WORK/performance-$slug"
    timed_call 201 POST "/api/qbanks/$slug/tests" "$CREATE" >>"$WORK/create-$slug"
  done
done
stop_service

percentile() { # FILE P → value
  sort -n "$1" | awk -v p="$2" '{ v[NR] = $1 } END { i = int((NR - 1) * p + 0.5) + 1; printf "%.1f", v[i] }'
}

mkdir -p "$RESULTS"
STAMP=$(date -u +%Y%m%d-%H%M%S)
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
VERDICT=PASS
{
  echo "Measured $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores ($CPU), load average $LOAD at"
  echo "the end (another developer's builds share the machine); $RUNS runs of each call,"
  echo "alternating between the banks; times at the client on loopback, in ms."
  echo
  echo "| Call | Large median | Large p90 | Small median | Small p90 | Large / small (median) | ≤ 50 ms |"
  echo "|---|---|---|---|---|---|---|"
  for call in counts performance create; do
    lm=$(percentile "$WORK/$call-$LARGE" 0.5)
    lp=$(percentile "$WORK/$call-$LARGE" 0.9)
    sm=$(percentile "$WORK/$call-$SMALL" 0.5)
    sp=$(percentile "$WORK/$call-$SMALL" 0.9)
    ratio=$(awk -v a="$lm" -v b="$sm" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    ok=$(awk -v a="$lm" 'BEGIN { exit !(a <= 50) }' && echo PASS || echo FAIL)
    [ "$ok" = PASS ] || VERDICT=FAIL
    case $call in
      counts) label='GET counts' ;;
      performance) label='GET performance' ;;
      create) label='POST tests (40, unused)' ;;
    esac
    echo "| $label | $lm | $lp | $sm | $sp | $ratio | $ok |"
  done
} >"$WORK/table.md"
cp "$WORK/table.md" "$RESULTS/study-$STAMP.txt"
cat "$WORK/table.md"

if [ -f "$README" ] && grep -qF "$BEGIN_MARK" "$README"; then
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/table.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
fi
[ "$VERDICT" = PASS ] || { say "a call missed its 50 ms target"; exit 1; }
