#!/usr/bin/env bash
# Builds the fuzz target with clang in a build folder of its own and runs it briefly, so
# that a gcc build can still run it as a test.
#   run_fuzz.sh BUILD_DIR [SECONDS]     build, then fuzz for SECONDS (default 20)
#   run_fuzz.sh BUILD_DIR --build-only
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$1
SECONDS_TO_RUN=${2:-20}

cmake -S "$HERE" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 >/dev/null
[ "$SECONDS_TO_RUN" = "--build-only" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the committed seeds stay untouched.
"$BUILD/vk_resolve_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$BUILD/" "$work" "$HERE/corpus"
