#!/usr/bin/env bash
# Soak of the reference study service: ten minutes of steady mixed traffic (sign-ups,
# sign-ins on several devices, library reads, adds, profile saves) against one instance
# with production password hashing, a kill -9 halfway and a restart, then every
# acknowledged write looked for. Once on SQLite, once on PostgreSQL (a throwaway cluster)
# when the service build takes --database. Driver and pass rules: bench/soak/soak.py.
# Run through `./vk bench soak`, which builds build/ first; figures in bench/README.md.
#
# Environment: VK_SOAK_MINUTES (default 10), VK_SOAK_STORES (default "sqlite postgres"),
# VK_BENCH_PORT (default 18893; the next one is PostgreSQL's).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=$ROOT/build/vorn-keldra-service
MINUTES=${VK_SOAK_MINUTES:-10}
STORES=${VK_SOAK_STORES:-sqlite postgres}
PORT=${VK_BENCH_PORT:-18893}
PG_PORT=$((PORT + 1))
RESULTS=$ROOT/bench/results
mkdir -p "$RESULTS"
STAMP=$(date +%Y%m%d-%H%M%S)

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no $BIN: run ./vk build first"
(exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && die "port $PORT is taken (set VK_BENCH_PORT)"

# shellcheck source=tests/lib/postgres.sh
. "$ROOT/tests/lib/postgres.sh"
WORK=$(mktemp -d)
trap 'pg_cluster_stop; rm -rf "$WORK"' EXIT

# Sign-ups come from one address here, far above what the limits allow a real one.
SERVICE=("$BIN" --listen "127.0.0.1:$PORT" --auto-verify
  --signup-max-per-address 1000000 --signup-max-overall 1000000)

status=0
for store in $STORES; do
  args=()
  case $store in
    sqlite) args=(--data "$WORK/sqlite") ;;
    postgres)
      if ! "$BIN" --help | grep -q -- '--database'; then
        say "this build of the service has no --database option: PostgreSQL skipped"
        continue
      fi
      pg_cluster_start "$PG_PORT" || die "no PostgreSQL for the soak"
      args=(--data "$WORK/postgres" --database "$PG_URL")
      ;;
    *) die "unknown store '$store' (sqlite or postgres)" ;;
  esac
  out="$RESULTS/soak-$store-$STAMP.json"
  say "soak on $store: $MINUTES minutes, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$ROOT/bench/soak/soak.py" --port "$PORT" --minutes "$MINUTES" --label "$store" \
    --log "$WORK/service-$store.log" --out "$out" -- "${SERVICE[@]}" "${args[@]}" || status=1
  say "figures: $out"
  [ "$store" = postgres ] && pg_cluster_stop
done
exit $status
