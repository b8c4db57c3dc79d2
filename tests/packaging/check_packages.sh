#!/usr/bin/env bash
# Checks the built Debian packages as a user's system would get them: their contents,
# the hardening and stripping of the binaries, the computed dependencies, and what
# desktop-file-validate, appstreamcli, systemd-analyze and lintian say of them.
#   check_packages.sh DIST_DIR
# Lintian warnings are allowed only when packaging/README.md explains them.
set -uo pipefail

DIST=$(readlink -f "${1:?usage: check_packages.sh DIST_DIR}")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
PASSES=0

pass() {
  PASSES=$((PASSES + 1))
  echo "ok: $*"
}
fail() {
  FAILURES=$((FAILURES + 1))
  echo "FAIL: $*" >&2
}

one_file() { # PATTERN: the single file in DIST matching it
  local matches
  # shellcheck disable=SC2206 # the pattern is meant to glob
  matches=("$DIST"/$1)
  if [ ${#matches[@]} -ne 1 ] || [ ! -f "${matches[0]}" ]; then
    echo "FAIL: expected exactly one $1 in $DIST" >&2
    exit 1
  fi
  echo "${matches[0]}"
}

APP_DEB=$(one_file 'vorn-keldra_*_*.deb')
SERVICE_DEB=$(one_file 'vorn-keldra-service_*_*.deb')
APP_DBG=$(one_file 'vorn-keldra-dbgsym_*_*.ddeb')
SERVICE_DBG=$(one_file 'vorn-keldra-service-dbgsym_*_*.ddeb')
VERSION=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$ROOT/project-settings.json")
[ -n "$VERSION" ] || { echo "FAIL: no version in $ROOT/project-settings.json" >&2; exit 1; }
ARCH=$(dpkg --print-architecture)

for deb in "$APP_DEB" "$SERVICE_DEB" "$APP_DBG" "$SERVICE_DBG"; do
  name=$(basename "$deb")
  mkdir -p "$WORK/$name"
  dpkg-deb -x "$deb" "$WORK/$name"
done
APP="$WORK/$(basename "$APP_DEB")"
SERVICE="$WORK/$(basename "$SERVICE_DEB")"

# --- Names and versions. -------------------------------------------------------------------
for pair in "$APP_DEB:vorn-keldra" "$SERVICE_DEB:vorn-keldra-service"; do
  deb=${pair%%:*} package=${pair#*:}
  expected="${package}_${VERSION}_${ARCH}.deb"
  if [ "$(basename "$deb")" = "$expected" ]; then
    pass "$expected"
  else
    fail "package file $(basename "$deb"), expected $expected (version from project-settings.json)"
  fi
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] ||
    fail "$package: control Version $(dpkg-deb -f "$deb" Version), expected $VERSION"
done

# --- Contents. -----------------------------------------------------------------------------
expect_files() { # ROOT_DIR PACKAGE PATH…
  local dir=$1 package=$2 path
  shift 2
  for path in "$@"; do
    [ -f "$dir$path" ] || fail "$package does not install $path"
  done
}
expect_files "$APP" vorn-keldra /usr/bin/vorn-keldra \
  /usr/share/applications/com.vornkeldra.app.desktop \
  /usr/share/metainfo/com.vornkeldra.app.metainfo.xml \
  /usr/share/man/man1/vorn-keldra.1.gz \
  /usr/share/doc/vorn-keldra/copyright /usr/share/doc/vorn-keldra/changelog.gz
expect_files "$SERVICE" vorn-keldra-service /usr/bin/vorn-keldra-service \
  /lib/systemd/system/vorn-keldra-service.service /etc/vorn-keldra-service/options \
  /usr/share/man/man1/vorn-keldra-service.1.gz \
  /usr/share/doc/vorn-keldra-service/copyright /usr/share/doc/vorn-keldra-service/changelog.gz

# Each hicolor icon has the pixel size its folder names (a 128@2 icon is drawn at 256).
for size in 32 48 64 128 256 128@2; do
  icon="$APP/usr/share/icons/hicolor/${size}x${size%@2}/apps/com.vornkeldra.app.png"
  [ "$size" = 128@2 ] && icon="$APP/usr/share/icons/hicolor/128x128@2/apps/com.vornkeldra.app.png"
  side=${size%@2}
  [ "$size" = 128@2 ] && side=256
  if [ ! -f "$icon" ]; then
    fail "no hicolor icon at ${size}: ${icon#"$APP"}"
  elif [ "$(identify -format '%m %wx%h' "$icon")" != "PNG ${side}x$side" ]; then
    fail "${icon#"$APP"} is not a ${side}x${side} PNG: $(identify -format '%m %wx%h' "$icon")"
  fi
done
[ $FAILURES -eq 0 ] && pass "package contents"

# The copyright file names the fonts the UI embeds.
for font in dm-sans source-serif-4; do
  grep -q "^Files: ui/node_modules/@fontsource-variable/$font/\*" \
    "$APP/usr/share/doc/vorn-keldra/copyright" ||
    fail "the app's copyright file does not list the bundled font $font"
done

# --- Binaries: stripped, hardened, debug symbols beside them. ------------------------------
check_binary() { # PATH_IN_PACKAGE_DIR DEBUG_PACKAGE_DIR
  local bin=$1 dbg=$2 name headers dynamic symbols build_id
  name=$(basename "$bin")
  headers=$(readelf -W -lS "$bin")
  dynamic=$(readelf -W -d "$bin")
  symbols=$(readelf -W --dyn-syms "$bin")
  grep -q '\.debug_info' <<<"$headers" && fail "$name is not stripped"
  if ! grep -q 'Type: *DYN' < <(readelf -h "$bin") || ! grep -q 'PIE' <<<"$dynamic"; then
    fail "$name is not a position-independent executable"
  fi
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$name has no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name is not linked with bind-now"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  grep -Eq '__[a-z0-9_]+_chk\b' < <(grep -v __stack_chk_fail <<<"$symbols") ||
    fail "$name calls no fortified functions"
  build_id=$(readelf -n "$bin" | sed -n 's/.*Build ID: *//p')
  if [ -z "$build_id" ]; then
    fail "$name has no build ID"
  elif [ ! -f "$dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ]; then
    fail "$name: no debug symbols for build ID $build_id in its -dbgsym package"
  else
    pass "$name: stripped, hardened, debug symbols in -dbgsym"
  fi
}
check_binary "$APP/usr/bin/vorn-keldra" "$WORK/$(basename "$APP_DBG")"
check_binary "$SERVICE/usr/bin/vorn-keldra-service" "$WORK/$(basename "$SERVICE_DBG")"

# --- Dependencies from dpkg-shlibdeps, with their minimum versions. ------------------------
expect_depends() { # DEB PACKAGE_NAME…
  local deb=$1 depends
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  for want in "$@"; do
    grep -Eq "(^|, )$want \(>= [^)]+\)" <<<"$depends" ||
      fail "$(basename "$deb") does not depend on a version of $want: $depends"
  done
}
expect_depends "$APP_DEB" libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libbrotli1 libdbus-1-3 libc6
expect_depends "$SERVICE_DEB" libsodium23 libsqlite3-0 libpq5 libc6

# --- Validators. ---------------------------------------------------------------------------
# SingleMainWindow came with version 1.5 of the desktop entry format; validators before
# desktop-file-utils 0.27 (Debian 12 has 0.26) call it unknown, while GNOME 42 and later
# read it. Only that one complaint is forgiven, and only by such a validator.
out=$(desktop-file-validate "$APP/usr/share/applications/com.vornkeldra.app.desktop" 2>&1)
validator=$(dpkg-query -W -f='${Version}' desktop-file-utils 2>/dev/null)
if dpkg --compare-versions "$validator" lt 0.27; then
  forgiven='contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format'
  grep -qF "$forgiven" <<<"$out" &&
    echo "  desktop-file-validate $validator does not know SingleMainWindow yet (format 1.5)"
  out=$(grep -vF "$forgiven" <<<"$out")
fi
if [ -z "$out" ]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi

if out=$(appstreamcli validate --no-net --explain --pedantic \
  "$APP/usr/share/metainfo/com.vornkeldra.app.metainfo.xml" 2>&1); then
  pass "appstreamcli validate"
  grep -E '^[IP]:' <<<"$out" | sed 's/^/  appstreamcli: /'
else
  fail "appstreamcli validate:"
  echo "$out" >&2
fi

# The unit as systemd reads it, in a root of the machine's own units and the package's
# files, so that the targets it names and the binary it starts are found. Its man page
# is looked up in the package rather than by man.
unit="$SERVICE/lib/systemd/system/vorn-keldra-service.service"
units="$WORK/unit-root"
mkdir -p "$units/lib/systemd/system"
cp -a /lib/systemd/system/. "$units/lib/systemd/system/"
cp -a "$SERVICE/." "$units/"
if out=$(systemd-analyze verify --man=no --root="$units" /lib/systemd/system/vorn-keldra-service.service 2>&1) &&
  [ -z "$out" ]; then
  pass "systemd-analyze verify"
else
  fail "systemd-analyze verify: $out"
fi
# shellcheck disable=SC2013 # Documentation= holds a list of words
for page in $(sed -n 's/^Documentation=//p' "$unit"); do
  [[ $page =~ ^man:(.+)\(([0-9])\)$ ]] || continue
  [ -f "$SERVICE/usr/share/man/man${BASH_REMATCH[2]}/${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.gz" ] ||
    fail "the unit names $page, which the package does not install"
done
# The sandbox, scored the way systemd scores it: "OK" is below 4.
if out=$(systemd-analyze security --offline=yes --root="$SERVICE" --threshold=35 "$unit" 2>&1); then
  pass "systemd-analyze security: $(tail -1 <<<"$out" | sed 's/^→ //')"
else
  fail "systemd-analyze security: the unit's exposure is above 3.5"
  echo "$out" >&2
fi

# Lintian: errors fail; a warning passes only when packaging/README.md names its tag.
lintian_out=$(lintian --tag-display-limit 0 --display-info "$APP_DEB" "$SERVICE_DEB" 2>&1)
while IFS= read -r line; do echo "  lintian: $line"; done <<<"$lintian_out"
errors=$(grep -c '^E:' <<<"$lintian_out")
[ "$errors" -eq 0 ] || fail "lintian reports $errors errors"
unexplained=""
while read -r tag; do
  [ -n "$tag" ] || continue
  grep -q "\`$tag\`" "$ROOT/packaging/README.md" || unexplained+=" $tag"
done < <(grep '^W:' <<<"$lintian_out" | awk '{print $3}' | sort -u)
if [ -n "$unexplained" ]; then
  fail "lintian warnings not explained in packaging/README.md:$unexplained"
elif [ "$errors" -eq 0 ]; then
  pass "lintian: no errors, every warning explained"
fi

echo "$PASSES passed, $FAILURES failed"
[ $FAILURES -eq 0 ]
