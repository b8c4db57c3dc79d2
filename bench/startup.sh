#!/usr/bin/env bash
# Start-up benchmark of the host against Debian's MiniBrowser and Chromium (--app), all
# three showing the same UI bundle under Xvfb. Run through `./vk bench startup`, which
# builds build/ first. Figures and method: bench/README.md ("Startup").
#
# Environment: VK_BENCH_RUNS (default 7), VK_BENCH_IDLE_S (default 5: wait after the first
# paint before the idle memory samples), VK_BENCH_BUILD
# (default build/), VK_BENCH_BASELINE (another build of the host, run in the same rounds for
# an A/B).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${VK_BENCH_BUILD:-$ROOT/build}
RUNS=${VK_BENCH_RUNS:-7}
IDLE_S=${VK_BENCH_IDLE_S:-5}
HOST=$BUILD/vorn-keldra
BASELINE=${VK_BENCH_BASELINE:-}
DIST=$BUILD/ui-dist
MINIBROWSER=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
PROBE=$BUILD/bench/startup/vk-paint-probe
RESOLVE=$BUILD/bench/startup/vk-resolve-bench
RESULTS=$ROOT/bench/results
mkdir -p "$RESULTS"
OUT=$RESULTS/startup-$(date +%Y%m%d-%H%M%S).txt

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$HOST" ] || die "no $HOST: run ./vk build first"
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || die "no baseline host at $BASELINE"
CONTENDERS=(host minibrowser chromium)
[ -z "$BASELINE" ] || CONTENDERS=(host baseline minibrowser chromium)
[ -f "$DIST/index.html" ] || die "no UI build in $DIST"
[ -x "$MINIBROWSER" ] || die "no MiniBrowser at $MINIBROWSER (Debian libwebkit2gtk-4.1-0)"
# Chromium (the comparison) and Python (its file server, the process-tree walk) are only
# needed here, so they are installed here rather than for every build.
need() { # COMMAND DEBIAN_PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  say "installing Debian's $2 for the benchmark"
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq "$2" >/dev/null
  else sudo apt-get install -y -qq "$2" >/dev/null; fi
}
need chromium chromium
need python3 python3
CHROMIUM_BIN=$(readlink -f /usr/lib/chromium/chromium 2>/dev/null || command -v chromium)

cmake --build "$BUILD" --target vk-paint-probe vk-resolve-bench -j2 >/dev/null

WORK=$(mktemp -d)
HTTP_PID=""
# shellcheck source=tests/lib/xvfb.sh
. "$ROOT/tests/lib/xvfb.sh"
cleanup() {
  [ -n "$HTTP_PID" ] && kill "$HTTP_PID" 2>/dev/null
  xvfb_stop
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

xvfb_start || die "no virtual display"

# The other two load the same files over loopback HTTP.
PORT=$((20000 + RANDOM % 20000))
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$DIST" >/dev/null 2>&1 &
HTTP_PID=$!
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.05; done
URL=http://127.0.0.1:$PORT/

# Process ids of $1 and all its descendants.
tree_pids() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
children = {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as f:
            ppid = int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        continue
    children.setdefault(ppid, []).append(int(entry))
todo, seen = [root], []
while todo:
    pid = todo.pop()
    seen.append(pid)
    todo.extend(children.get(pid, []))
print(" ".join(map(str, seen)))
PY
}

# Sum of Pss and of private memory (USS), in kB, over the given processes. USS does not
# depend on what else runs on the machine; PSS does (shared library pages are split
# among all the processes that map them, other WebKit programs included).
mem_kb() {
  local pss=0 uss=0 pid p u
  for pid in "$@"; do
    read -r p u < <(awk '/^Pss:/ {p=$2} /^Private_(Clean|Dirty):/ {u+=$2} END {print p+0, u+0}' \
      "/proc/$pid/smaps_rollup" 2>/dev/null || echo "0 0")
    pss=$((pss + p))
    uss=$((uss + u))
  done
  echo "$pss $uss"
}

stop_tree() {
  local pids=("$@") pid
  kill -TERM -- "-${pids[0]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

# run_one NAME COMMAND… → appends "ms pss_kb processes uss_kb" to $WORK/NAME
run_one() {
  local name=$1
  shift
  local home result pid ms pids pss
  home=$(mktemp -d "$WORK/home.XXXX")
  if ! result=$(env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" "$PROBE" 60 -- "$@" 2>>"$WORK/$name.log"); then
    say "$name: no painted page (see $WORK/$name.log)"
    return 1
  fi
  read -r pid ms <<<"$result"
  sleep "$IDLE_S"
  # Idle memory still moves as allocators hand pages back, so take the median of a few
  # samples half a second apart.
  local pss_samples=() uss_samples=() p u uss
  for _ in 1 2 3 4 5 6 7; do
    read -r -a pids <<<"$(tree_pids "$pid")"
    read -r p u <<<"$(mem_kb "${pids[@]}")"
    pss_samples+=("$p")
    uss_samples+=("$u")
    sleep 0.5
  done
  pss=$(printf "%s\n" "${pss_samples[@]}" | median | cut -d. -f1)
  uss=$(printf "%s\n" "${uss_samples[@]}" | median | cut -d. -f1)
  stop_tree "${pids[@]}"
  echo "$ms $pss ${#pids[@]} $uss" >>"$WORK/$name"
  say "$name: first paint ${ms} ms, PSS $((pss / 1024)) MiB, USS $((uss / 1024)) MiB in ${#pids[@]} processes"
  rm -rf "$home"
  sleep 1
}

calc() { awk "BEGIN {printf \"%.2f\", $1}"; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

for i in $(seq 1 "$RUNS"); do
  say "round $i of $RUNS"
  # The two hosts take turns going first: the second start after another program's
  # tends to be the quicker, which would otherwise always favour the baseline.
  if [ -n "$BASELINE" ] && [ $((i % 2)) -eq 0 ]; then
    run_one baseline "$BASELINE"
    run_one host "$HOST"
  else
    run_one host "$HOST"
    [ -z "$BASELINE" ] || run_one baseline "$BASELINE"
  fi
  run_one minibrowser "$MINIBROWSER" "$URL"
  run_one chromium chromium --no-sandbox --no-first-run --no-default-browser-check \
    --password-store=basic --user-data-dir="$WORK/chromium-$i" --window-size=900,640 --app="$URL"
done

strip -o "$WORK/vorn-keldra.stripped" "$HOST"
size_of() { stat -c %s "$1"; }
HOST_SIZE=$(size_of "$WORK/vorn-keldra.stripped")

{
  echo "Start-up benchmark, $(date -u +%Y-%m-%dT%H:%MZ), $RUNS runs each, idle ${IDLE_S} s before PSS"
  echo "machine: $(nproc) cores, $(uname -r); WebKitGTK $(pkg-config --modversion webkit2gtk-4.1); $("$CHROMIUM_BIN" --version 2>/dev/null | head -1)"
  printf '\n%-12s %16s %10s %10s %10s %16s\n' contender "first paint ms" "PSS MiB" "USS MiB" processes "executable B"
  for name in "${CONTENDERS[@]}"; do
    paint=$(cut -d' ' -f1 "$WORK/$name" | median)
    pss=$(cut -d' ' -f2 "$WORK/$name" | median)
    procs=$(cut -d' ' -f3 "$WORK/$name" | median)
    uss=$(cut -d' ' -f4 "$WORK/$name" | median)
    case $name in
      host) size=$HOST_SIZE ;;
      baseline) size=$(strip -o "$WORK/baseline.stripped" "$BASELINE" && size_of "$WORK/baseline.stripped") ;;
      minibrowser) size=$(size_of "$MINIBROWSER") ;;
      chromium) size=$(size_of "$CHROMIUM_BIN") ;;
    esac
    printf '%-12s %16s %10s %10s %10s %16s\n' "$name" "$paint" "$(calc "$pss / 1024")" \
      "$(calc "$uss / 1024")" "$procs" "$size"
    echo "$paint $pss $uss" >"$WORK/$name.median"
  done
  read -r hp hm hu <"$WORK/host.median"
  read -r mp mm mu <"$WORK/minibrowser.median"
  read -r cp cm cu <"$WORK/chromium.median"
  echo
  echo "first paint: host/MiniBrowser $(calc "$hp/$mp"), host/Chromium $(calc "$hp/$cp")"
  echo "PSS:         host/MiniBrowser $(calc "$hm/$mm"), host/Chromium $(calc "$hm/$cm")"
  echo "USS:         host/MiniBrowser $(calc "$hu/$mu"), host/Chromium $(calc "$hu/$cu")"
  if [ -n "$BASELINE" ]; then
    read -r bp _ _ <"$WORK/baseline.median"
    echo "A/B:         first paint host/baseline $(calc "$hp/$bp"), baseline/Chromium $(calc "$bp/$cp")"
  fi
  echo "stripped host executable: $HOST_SIZE bytes ($(calc "$HOST_SIZE/1000000") MB)"
  echo
  echo "raw runs (first paint ms, PSS kB, processes, USS kB):"
  for name in "${CONTENDERS[@]}"; do echo "  $name: $(tr '\n' ';' <"$WORK/$name")"; done
  echo
  echo "resolve of the largest asset:"
  "$RESOLVE" | sed 's/^/  /'
} | tee "$OUT"
say "written to $OUT"
