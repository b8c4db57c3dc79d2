#!/usr/bin/env bash
# The service's layers depend only downward: every quoted include of a file in a layer's
# folder names a header of that layer or of one below it, by its bare name (a path would
# reach past the include roots that keep a higher layer's headers out of sight).
set -euo pipefail
SERVICE=${1:?usage: layers_test.sh SERVICE_DIR}
LAYERS=(core store app api http server)  # lowest first

status=0
for i in "${!LAYERS[@]}"; do
  layer=${LAYERS[$i]}
  visible=()
  for ((j = 0; j <= i; j++)); do visible+=("$SERVICE/${LAYERS[$j]}"); done
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    if [[ $header == */* ]]; then
      echo "$file includes \"$header\" by a path" >&2
      status=1
      continue
    fi
    found=""
    for dir in "${visible[@]}"; do
      [ -f "$dir/$header" ] && found=$dir
    done
    # Headers from outside the service (the project's settings) are not a layer's.
    if [ -z "$found" ]; then
      for dir in "${LAYERS[@]}"; do
        if [ -f "$SERVICE/$dir/$header" ]; then
          echo "$file ($layer) includes $header of the higher layer $dir" >&2
          status=1
        fi
      done
    fi
  done < <(grep -Hn '^#include "' "$SERVICE/$layer"/*.cpp "$SERVICE/$layer"/*.hpp 2>/dev/null |
    sed -E 's/^([^:]+):[0-9]+:/\1:/')
done
[ $status -eq 0 ] && echo "every include points down or sideways"
exit $status
