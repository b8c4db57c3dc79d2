#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build folder of its own and runs one briefly, so
# that a gcc build can still run it as a test.
#   run_fuzz.sh BUILD_DIR [SECONDS] [TARGET]   build, then fuzz TARGET (resolve, bridge,
#                                              service, http_front or qbank; default
#                                              resolve) for
#                                              SECONDS (default 20)
#   run_fuzz.sh BUILD_DIR --build-only
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$1
SECONDS_TO_RUN=${2:-20}
TARGET=${3:-resolve}
case "$TARGET" in
  resolve) CORPUS="$HERE/corpus" MAX_LEN=512 ;;
  bridge) CORPUS="$HERE/corpus-bridge" MAX_LEN=1024 ;;
  service) CORPUS="$HERE/corpus-service" MAX_LEN=4096 ;;
  http_front) CORPUS="$HERE/corpus-http-front" MAX_LEN=4096 ;;
  qbank) CORPUS="$HERE/corpus-qbank" MAX_LEN=8192 ;;
  *) echo "unknown fuzz target $TARGET" >&2; exit 2 ;;
esac

cmake -S "$HERE" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$SECONDS_TO_RUN" = "--build-only" ]; then
  cmake --build "$BUILD" -j2 >/dev/null
  exit 0
fi
# Only the target asked for: the host's targets build in seconds, the service's take minutes.
cmake --build "$BUILD" -j2 --target "vk_${TARGET}_fuzz" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the committed seeds stay untouched.
"$BUILD/vk_${TARGET}_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" \
  -print_final_stats=1 -artifact_prefix="$BUILD/$TARGET-" "$work" "$CORPUS"
