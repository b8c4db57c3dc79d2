#!/usr/bin/env bash
# The packaging's documents agree with the program they describe: one identifier, the
# service's options in its man page, and each AppStream screenshot a committed picture.
#   metadata_test.sh SOURCE_DIR SERVICE_BINARY
set -uo pipefail

ROOT=$(readlink -f "$1")
SERVICE=$(readlink -f "$2")
P="$ROOT/packaging"
DESKTOP="$P/com.vornkeldra.app.desktop"
METAINFO="$P/com.vornkeldra.app.metainfo.xml"
FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
key() { sed -n "s/^$1=//p" "$DESKTOP"; }

# One identifier: the host's data directory, the icon, the metainfo and the entry's name.
identifier=$(grep -o '\.identifier = "[^"]*"' "$ROOT/src/config.cpp" | cut -d'"' -f2)
package=$(grep -o '\.package_name = "[^"]*"' "$ROOT/src/config.cpp" | cut -d'"' -f2)
[ -n "$identifier" ] || fail "no identifier in src/config.cpp"
[ "$(key Icon)" = "$identifier" ] || fail "desktop entry Icon=$(key Icon), not $identifier"
[ "$(key Exec)" = "$package" ] || fail "desktop entry Exec=$(key Exec), not $package"
grep -q "<id>$identifier</id>" "$METAINFO" || fail "metainfo <id> is not $identifier"
grep -q "<launchable type=\"desktop-id\">$identifier.desktop</launchable>" "$METAINFO" ||
  fail "metainfo does not launch $identifier.desktop"
[ "$(key Name)" = "$(sed -n 's:.*<name>\(.*\)</name>.*:\1:p' "$METAINFO" | head -1)" ] ||
  fail "desktop entry and metainfo name the program differently"

# Every option the service accepts is documented in its man page.
options=$("$SERVICE" --help | grep -oE '^ +(-h, )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | sort -u)
[ -n "$options" ] || fail "vorn-keldra-service --help lists no options"
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$P/vorn-keldra-service.1" ||
    fail "option $option of vorn-keldra-service --help is missing from vorn-keldra-service.1"
done

# Each screenshot URL ends in the name of a picture under docs/ with the stated size.
while read -r width height url; do
  file="$ROOT/docs/${url##*/}"
  if [ ! -f "$file" ]; then
    fail "metainfo screenshot $url has no picture docs/${url##*/}"
  elif [ "$(identify -format '%m %wx%h' "$file")" != "PNG ${width}x$height" ]; then
    fail "docs/${url##*/} is not a ${width}x$height PNG as the metainfo says:" \
      "$(identify -format '%m %wx%h' "$file")"
  fi
done < <(sed -n 's:.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">\([^<]*\)</image>.*:\1 \2 \3:p' "$METAINFO")
grep -q '<image type="source"' "$METAINFO" || fail "metainfo has no screenshot"

[ $FAILURES -eq 0 ] || exit 1
echo "ok: identifier, man page options and screenshots agree"
