#!/usr/bin/env bash
# Service time of the flashcard queue and of a grade as a deck and its log grow. Run
# through `./vk bench flashcards`, which builds build/ first. Method and latest figures:
# bench/README.md ("Flashcards"); this script rewrites the figures block there.
#
# One account, two decks:
#   large: 20,000 cards with 200,000 reviews between them, in tarnwick-step-1;
#   small: 200 cards with 2,000 reviews, in tarnwick-step-2.
# Each card's history is graded through the service's own scheduler and ends within the
# last 30 days, so both decks hold new, learning, review and overdue cards; it is written
# by bench/flashcards/generate.cpp straight into the database.
#
# Calls, each timed at the client on loopback: GET queue, and POST a grade (Good, a fresh
# review id) of the next card of a fixed list. Runs alternate large, small, large, … so
# that the machine's load falls on both alike. Median and p99 of VK_BENCH_RUNS runs
# (default 300) each.
#
# Targets on the large deck: the queue at most 20 ms and a grade at most 10 ms at the
# median. Exits 1 when missed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
GEN=$BUILD/bench/flashcards/vk-flashcards-generate
RUNS=${VK_BENCH_RUNS:-300}
PORT=${VK_BENCH_PORT:-18894}
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md
BEGIN_MARK='<!-- flashcards-figures:begin -->'
END_MARK='<!-- flashcards-figures:end -->'

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v curl >/dev/null || die "curl is missing"
cmake --build "$BUILD" --target vk-flashcards-generate -j2 >/dev/null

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

start_service() {
  "$BIN" --listen "127.0.0.1:$PORT" --data "$DATA" --fast-hashes --auto-verify \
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

mkdir -p "$DATA"
start_service
json_post /api/auth/signup '{"name":"learner","username":"learner","email":"learner@example.com","password":"bench password","graduationYear":2026,"country":"Canada"}' >/dev/null
TOKEN=$(json_post /api/auth/login '{"emailOrUsername":"learner","password":"bench password","deviceId":"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b","deviceLabel":"bench"}' |
  sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p')
[ -n "$TOKEN" ] || die "could not sign in"
CATALOG=$(curl -sf -H "Authorization: Bearer $TOKEN" "$BASE/api/catalog/qbanks")
for slug in "$LARGE" "$SMALL"; do
  id=$(printf '%s' "$CATALOG" | tr '{' '\n' | sed -n "s/.*\"id\":\([0-9]*\),\"slug\":\"$slug\".*/\1/p")
  [ -n "$id" ] || die "no catalog id for $slug"
  json_post "/api/downloads/qbanks/$id" '' "$TOKEN" >/dev/null
done
stop_service

say "writing the decks"
DB=$DATA/service.sqlite3
NOW=$(($(date +%s) * 1000))
"$GEN" "$DB" "$LARGE" learner 20000 200000 "$NOW" >"$WORK/cards-$LARGE"
"$GEN" "$DB" "$SMALL" learner 200 2000 "$NOW" >"$WORK/cards-$SMALL"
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

say "measuring, $RUNS runs of each call on each deck, alternating"
for _ in $(seq 3); do # warm-up
  for slug in "$LARGE" "$SMALL"; do
    timed_call 200 GET "/api/qbanks/$slug/cards/queue?tzOffset=0" >/dev/null
  done
done
for run in $(seq "$RUNS"); do
  for slug in "$LARGE" "$SMALL"; do
    timed_call 200 GET "/api/qbanks/$slug/cards/queue?tzOffset=0" >>"$WORK/queue-$slug"
    card=$(sed -n "${run}p" "$WORK/cards-$slug")
    [ -n "$card" ] || card=$(head -n 1 "$WORK/cards-$slug")
    review=$(printf '%08x-0000-4000-9000-%012x' "$run" "$([ "$slug" = "$LARGE" ] && echo 1 || echo 2)")
    timed_call 200 POST "/api/cards/$card/reviews" "{\"grade\":3,\"reviewId\":\"$review\"}" \
      >>"$WORK/grade-$slug"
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
  echo "the end (other developers' builds share the machine); $RUNS runs of each call,"
  echo "alternating between the decks; times at the client on loopback, in ms."
  echo
  echo "| Call | Large median | Large p99 | Small median | Small p99 | Target (large, median) |"
  echo "|---|---|---|---|---|---|"
  for call in queue grade; do
    lm=$(percentile "$WORK/$call-$LARGE" 0.5)
    lp=$(percentile "$WORK/$call-$LARGE" 0.99)
    sm=$(percentile "$WORK/$call-$SMALL" 0.5)
    sp=$(percentile "$WORK/$call-$SMALL" 0.99)
    target=$([ "$call" = queue ] && echo 20 || echo 10)
    ok=$(awk -v a="$lm" -v t="$target" 'BEGIN { exit !(a <= t) }' && echo PASS || echo FAIL)
    [ "$ok" = PASS ] || VERDICT=FAIL
    label=$([ "$call" = queue ] && echo 'GET queue' || echo 'POST reviews (Good)')
    echo "| $label | $lm | $lp | $sm | $sp | ≤ $target ms: $ok |"
  done
} >"$WORK/table.md"
cp "$WORK/table.md" "$RESULTS/flashcards-$STAMP.txt"
cat "$WORK/table.md"

if [ -f "$README" ] && grep -qF "$BEGIN_MARK" "$README"; then
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/table.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
fi
[ "$VERDICT" = PASS ] || { say "a call missed its target"; exit 1; }
