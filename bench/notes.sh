#!/usr/bin/env bash
# Service time of the note search over a notebook of 10,000 notes. Run through
# `./vk bench notes`, which builds build/ first. Method and latest figures: bench/README.md
# ("Notes"); this script rewrites the figures block there.
#
# One account, one QBank, 10,000 generated notes of 20 to 60 words each, written through
# the API (one curl process, one kept connection): words from a list of clinical terms,
# some with accents, so that a word of the list is in a few hundred notes. Searches, each
# timed at the client on loopback (curl's time_total, a fresh connection per call): a word
# prefix, a whole word, a word without its accents, two prefixes, and a word no note holds.
# Median and p90 of VK_BENCH_RUNS runs (default 100) each, alternating between the queries,
# at the client and as the service's request log times them (from reading the request to
# handing the answer to the HTTP front).
#
# Target: each search at most 20 ms at the median. Exits 1 when missed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
BIN=$BUILD/vorn-keldra-service
RUNS=${VK_BENCH_RUNS:-100}
NOTES=${VK_BENCH_NOTES:-10000}
PORT=${VK_BENCH_PORT:-18894}
RESULTS=$ROOT/bench/results
README=$ROOT/bench/README.md
BEGIN_MARK='<!-- notes-figures:begin -->'
END_MARK='<!-- notes-figures:end -->'

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
command -v curl >/dev/null || die "curl is missing"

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

BASE=http://127.0.0.1:$PORT
SLUG=tarnwick-step-1

"$BIN" --listen "127.0.0.1:$PORT" --data "$WORK/data" --fast-hashes --auto-verify \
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
json_post /api/auth/signup '{"name":"Learner","username":"learner","email":"learner@example.com","password":"bench password","graduationYear":2026,"country":"Canada"}' >/dev/null ||
  die "the service did not start: $(cat "$WORK/service.log")"
TOKEN=$(json_post /api/auth/login '{"emailOrUsername":"learner","password":"bench password","deviceId":"6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b","deviceLabel":"bench"}' |
  sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p')
[ -n "$TOKEN" ] || die "could not sign in"
CATALOG=$(curl -sf -H "Authorization: Bearer $TOKEN" "$BASE/api/catalog/qbanks")
ID=$(printf '%s' "$CATALOG" | tr '{' '\n' | sed -n "s/.*\"id\":\([0-9]*\),\"slug\":\"$SLUG\".*/\1/p")
json_post "/api/downloads/qbanks/$ID" '' "$TOKEN" >/dev/null

say "writing $NOTES notes"
awk -v n="$NOTES" -v url="$BASE/api/qbanks/$SLUG/notes" -v token="$TOKEN" 'BEGIN {
  split("metoprolol atenolol propranolol carvedilol furosemide spironolactone hydrochlorothiazide " \
        "lisinopril losartan amlodipine digoxin amiodarone warfarin heparin apixaban aspirin " \
        "clopidogrel atorvastatin insulin metformin glipizide levothyroxine prednisone " \
        "hydrocortisone fludrocortisone vancomycin ceftriaxone azithromycin doxycycline " \
        "ciprofloxacin gentamicin rifampin isoniazid fluconazole acyclovir oseltamivir " \
        "cardiomyopathy myocarditis pericarditis endocarditis arrhythmia fibrillation " \
        "tachycardia bradycardia hypertension hypotension hyperkalemia hypokalemia " \
        "hyponatremia hypernatremia acidosis alkalosis nephritic nephrotic glomerulonephritis " \
        "pyelonephritis cirrhosis hepatitis pancreatitis cholecystitis appendicitis " \
        "diverticulitis colitis gastritis asthma bronchiectasis emphysema pneumonia " \
        "tuberculosis sarcoidosis embolism thrombosis anemia thalassemia leukemia lymphoma " \
        "myeloma neutropenia thrombocytopenia meningitis encephalitis epilepsy migraine " \
        "stroke aneurysm dementia parkinsonism neuropathy myasthenia sclerosis lupus " \
        "vasculitis arthritis gout osteoporosis hypothyroidism hyperthyroidism diabetes " \
        "Cushing Addison pheochromocytoma Sjögren Ménière Guillain-Barré Raynaud Behçet " \
        "café-au-lait naïve Kaposi Wernicke Korsakoff Horner Brown-Séquard", vocab, " ")
  split("the with and after before in of first then avoid check monitor dose since because " \
        "patient history finding sign risk", filler, " ")
  nv = length(vocab); nf = length(filler); srand(29)
  for (i = 1; i <= n; i++) {
    words = 20 + int(rand() * 41); text = ""
    for (w = 1; w <= words; w++) {
      word = rand() < 0.35 ? vocab[1 + int(rand() * nv)] : filler[1 + int(rand() * nf)]
      text = text (w > 1 ? " " : "") word
    }
    printf "url = \"%s\"\nrequest = \"POST\"\nheader = \"Authorization: Bearer %s\"\n", url, token
    printf "header = \"Content-Type: application/json\"\ndata = \"{\\\"text\\\": \\\"Note %d: %s.\\\"}\"\n", i, text
    printf "output = \"/dev/null\"\nwrite-out = \"%%{http_code}\\\\n\"\n"
    if (i < n) print "next"
  }
}' >"$WORK/notes.curl"
curl -s -K "$WORK/notes.curl" >"$WORK/statuses"
created=$(grep -c '^201$' "$WORK/statuses" || true)
[ "$created" = "$NOTES" ] || die "only $created of $NOTES notes were written"

# Query, as sent (percent-encoded), and how the table names it.
QUERIES=(
  'card|prefix "card"'
  'furosemide|word "furosemide"'
  'meniere|"meniere" for Ménière'
  'hypo%20card|two prefixes "hypo card"'
  'zzzz|no match "zzzz"'
)

timed_search() { # QUERY → "ms count"
  local out
  out=$(curl -s -o "$WORK/body" -w '%{http_code} %{time_total}' \
    -H "Authorization: Bearer $TOKEN" "$BASE/api/qbanks/$SLUG/notes?q=$1")
  [ "${out%% *}" = 200 ] || die "search $1 answered ${out%% *}"
  awk -v s="${out#* }" 'BEGIN { printf "%.3f ", s * 1000 }'
  { grep -o '"version":' "$WORK/body" || true; } | wc -l
}

say "measuring, $RUNS runs of each search, alternating"
for _ in $(seq 3); do for entry in "${QUERIES[@]}"; do timed_search "${entry%%|*}" >/dev/null; done; done
for _ in $(seq "$RUNS"); do
  for i in "${!QUERIES[@]}"; do
    timed_search "${QUERIES[$i]%%|*}" >>"$WORK/search-$i"
  done
done

percentile() { # FILE P → value
  cut -d' ' -f1 "$1" | sort -n | awk -v p="$2" '{ v[NR] = $1 } END { i = int((NR - 1) * p + 0.5) + 1; printf "%.1f", v[i] }'
}

# The service's own time of each search, from its request log: the measured runs follow
# the warm-up in the order of QUERIES.
kill "$SERVICE_PID"
wait "$SERVICE_PID" || true
SERVICE_PID=
grep " GET /api/qbanks/$SLUG/notes 200 " "$WORK/service.log" | awk '{ print $(NF-1) }' |
  tail -n "$((RUNS * ${#QUERIES[@]}))" |
  awk -v n="${#QUERIES[@]}" -v dir="$WORK" '{ print > (dir "/service-" ((NR - 1) % n)) }'

mkdir -p "$RESULTS"
STAMP=$(date -u +%Y%m%d-%H%M%S)
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
VERDICT=PASS
{
  echo "Measured $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores ($CPU), load average $LOAD at"
  echo "the end (other sessions' builds share the machine); $NOTES notes on SQLite, $RUNS runs"
  echo "of each search, alternating; times at the client on loopback, in ms."
  echo
  echo "| Search | Notes found | Median | p90 | Service median | Service p90 | ≤ 20 ms |"
  echo "|---|---|---|---|---|---|---|"
  for i in "${!QUERIES[@]}"; do
    median=$(percentile "$WORK/search-$i" 0.5)
    p90=$(percentile "$WORK/search-$i" 0.9)
    found=$(head -1 "$WORK/search-$i" | cut -d' ' -f2)
    ok=$(awk -v a="$median" 'BEGIN { exit !(a <= 20) }' && echo PASS || echo FAIL)
    [ "$ok" = PASS ] || VERDICT=FAIL
    service_median=$(percentile "$WORK/service-$i" 0.5)
    service_p90=$(percentile "$WORK/service-$i" 0.9)
    echo "| ${QUERIES[$i]#*|} | $found | $median | $p90 | $service_median | $service_p90 | $ok |"
  done
} >"$WORK/table.md"
cp "$WORK/table.md" "$RESULTS/notes-$STAMP.txt"
cat "$WORK/table.md"

if [ -f "$README" ] && grep -qF "$BEGIN_MARK" "$README"; then
  awk -v begin="$BEGIN_MARK" -v end="$END_MARK" -v table="$WORK/table.md" '
    $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$README" >"$WORK/README.md"
  cat "$WORK/README.md" >"$README"
fi
[ "$VERDICT" = PASS ] || { say "a search missed its 20 ms target"; exit 1; }
