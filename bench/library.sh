#!/usr/bin/env bash
# Service time of the Medical library's search as a library grows. Run through
# `./vk bench library`, which builds build/ first. Method and latest figures:
# bench/README.md ("Medical library"); this script rewrites the figures block there.
#
# One QBank holds a generated library of 2,000 articles of about 600 words each
# (bench/library/generate.py, fixed seed), each linked from its own question. The calls,
# each timed at the client on loopback (curl's time_total, a fresh connection per call):
# GET …/articles?q=WORD for a set of queries (a common word, a word's start, a rare word,
# two words, an accented word written without its accent, a word no article holds), and
# GET …/articles/{id}. Median and p90 of VK_BENCH_RUNS rounds (default 100).
#
# Target: a search at most 20 ms at the median (over all the queries' calls). Exits 1
# when missed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
ARTICLES=${VK_BENCH_ARTICLES:-2000}
RUNS=${VK_BENCH_RUNS:-100}
PORT=${VK_BENCH_PORT:-18894}
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md
BEGIN_MARK='<!-- library-figures:begin -->'
END_MARK='<!-- library-figures:end -->'

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v curl >/dev/null || die "curl is missing"
command -v python3 >/dev/null || die "python3 is missing"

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
SLUG=tarnwick-step-1

say "generating a library of $ARTICLES articles"
python3 "$ROOT/bench/library/generate.py" "$SLUG" "$ARTICLES" >"$WORK/bank.json"
mkdir -p "$DATA"
# Imported before the first start, so the sample content stays out of this bank.
"$BIN" import-qbank "$SLUG" "$WORK/bank.json" --data "$DATA" >&2

"$BIN" --listen "127.0.0.1:$PORT" --data "$DATA" --fast-hashes --auto-verify \
  >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "$BASE/api/auth/session" && break
  sleep 0.1
done

json_post() { # PATH BODY [TOKEN]
  curl -sf -X POST -H 'Content-Type: application/json' ${3:+-H "Authorization: Bearer $3"} \
    --data "$2" "$BASE$1"
}
json_post /api/auth/signup '{"name":"Reader","username":"reader","email":"reader@example.com","password":"bench password","graduationYear":2026,"country":"Canada"}' >/dev/null
TOKEN=$(json_post /api/auth/login '{"emailOrUsername":"reader","password":"bench password","deviceId":"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b","deviceLabel":"bench"}' |
  sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p')
[ -n "$TOKEN" ] || die "could not sign in: $(cat "$WORK/service.log")"
CATALOG=$(curl -sf -H "Authorization: Bearer $TOKEN" "$BASE/api/catalog/qbanks")
ID=$(printf '%s' "$CATALOG" | tr '{' '\n' | sed -n "s/.*\"id\":\([0-9]*\),\"slug\":\"$SLUG\".*/\1/p")
[ -n "$ID" ] || die "no catalog id for $SLUG"
json_post "/api/downloads/qbanks/$ID" '' "$TOKEN" >/dev/null

# One timed GET: its time in milliseconds, and the body in $WORK/last.json.
timed_get() { # PATH
  local out
  out=$(curl -s -o "$WORK/last.json" -w '%{http_code} %{time_total}' \
    -H "Authorization: Bearer $TOKEN" "$BASE$1")
  [ "${out%% *}" = 200 ] || die "GET $1 answered ${out%% *}"
  awk -v s="${out#* }" 'BEGIN { printf "%.3f\n", s * 1000 }'
}
matches() { grep -o '"id":"a[0-9]*"' "$WORK/last.json" | wc -l; }

QUERIES=(potassium pot hyperkalemia "hemolysis+glomerulus" cafe anticoag zzzqqq)
say "measuring, $RUNS rounds of ${#QUERIES[@]} searches and one article"
for q in "${QUERIES[@]}"; do # warm-up, and how many each finds
  timed_get "/api/qbanks/$SLUG/articles?q=$q" >/dev/null
  printf '%s %s\n' "$q" "$(matches)" >>"$WORK/found"
done
for _ in $(seq "$RUNS"); do
  for q in "${QUERIES[@]}"; do
    t=$(timed_get "/api/qbanks/$SLUG/articles?q=$q")
    echo "$t" >>"$WORK/search-all"
    echo "$t" >>"$WORK/search-$q"
  done
  timed_get "/api/qbanks/$SLUG/articles/a$(printf '%05d' $((RANDOM % ARTICLES)))" >>"$WORK/article"
done
timed_get "/api/qbanks/$SLUG/articles" >"$WORK/list-time"
LISTED=$(matches)

percentile() { # FILE P → value
  sort -n "$1" | awk -v p="$2" '{ v[NR] = $1 } END { i = int((NR - 1) * p + 0.5) + 1; printf "%.1f", v[i] }'
}

mkdir -p "$RESULTS"
STAMP=$(date -u +%Y%m%d-%H%M%S)
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
MEDIAN=$(percentile "$WORK/search-all" 0.5)
VERDICT=$(awk -v a="$MEDIAN" 'BEGIN { exit !(a <= 20) }' && echo PASS || echo FAIL)
{
  echo "Measured $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores ($CPU), SQLite, load average"
  echo "$LOAD at the end (other developers' builds share the machine); $ARTICLES articles,"
  echo "$RUNS rounds; times at the client on loopback, in ms."
  echo
  echo "| Call | Matches | Median | p90 |"
  echo "|---|---|---|---|"
  while read -r q n; do
    echo "| search \`$q\` | $n | $(percentile "$WORK/search-$q" 0.5) | $(percentile "$WORK/search-$q" 0.9) |"
  done <"$WORK/found"
  echo "| **every search** | | **$MEDIAN** | $(percentile "$WORK/search-all" 0.9) |"
  echo "| GET one article | | $(percentile "$WORK/article" 0.5) | $(percentile "$WORK/article" 0.9) |"
  echo "| GET the whole list (once) | $LISTED | $(cat "$WORK/list-time") | |"
  echo
  echo "Target: a search at most 20 ms at the median: **$VERDICT**."
} >"$WORK/table.md"
cp "$WORK/table.md" "$RESULTS/library-$STAMP.txt"
cat "$WORK/table.md"

if [ -f "$README" ] && grep -qF "$BEGIN_MARK" "$README"; then
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/table.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
fi
[ "$VERDICT" = PASS ] || { say "a search missed its 20 ms target at the median"; exit 1; }
