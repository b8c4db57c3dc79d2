#!/usr/bin/env bash
# project-settings.json as CMake reads it: the committed file passes, and each kind of
# mistake stops the configuration with a message that names the file and the setting.
#   settings_test.sh SOURCE_DIR
set -uo pipefail

ROOT=$(readlink -f "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/cmake"
cp "$ROOT/cmake/settings.cmake" "$WORK/cmake/"
FAILURES=0

# Reads SETTINGS (JSON text) as the build would; prints CMake's output.
read_settings() {
  printf '%s\n' "$1" >"$WORK/project-settings.json"
  cmake -P "$WORK/cmake/settings.cmake" 2>&1
}

out=$(read_settings "$(cat "$ROOT/project-settings.json")") ||
  { echo "FAIL: the committed project-settings.json is refused: $out" >&2; exit 1; }

good='{"version": "1.2.3", "appScheme": "vornkeldra", "loopbackHost": "127.0.0.1",
  "servicePort": 8787, "testServicePort": 18787, "devServerPort": 1420}'
while IFS='|' read -r what from to expected; do
  out=$(read_settings "${good/$from/$to}")
  status=$?
  if [ $status -eq 0 ] || ! grep -qF "project-settings.json" <<<"$out" || ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: $what: status $status, wanted a message with \"$expected\":" >&2
    echo "$out" >&2
    FAILURES=$((FAILURES + 1))
  fi
done <<'CASES'
a missing setting|"servicePort": 8787, ||no "servicePort"
an empty setting|"vornkeldra"|""|no "appScheme"
a two-part version|"1.2.3"|"1.2"|is not MAJOR.MINOR.PATCH
a pre-release version|"1.2.3"|"1.2.3-rc1"|is not MAJOR.MINOR.PATCH
a port out of range|18787|70000|is not a TCP port
port zero|1420|0|is not a TCP port
a port that is text|8787|"http"|is not a TCP port
not JSON at all|{|[|no "version"
CASES

[ $FAILURES -eq 0 ] || exit 1
echo "ok: project-settings.json and its mistakes"
