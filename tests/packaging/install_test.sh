#!/usr/bin/env bash
# Installs the built packages into a clean Debian 12 root the way a user would, starts
# the installed program under Xvfb until it shows the sign-in screen, and purges them
# again: nothing may stay behind but the user's data.
#   install_test.sh DIST_DIR
# Exit status 0 passed, 1 failed, 77 skipped (the reason on standard output).
#
# The root comes from debootstrap and is cached under .tools/install-test/. A second
# layer, cached by the packages' Depends lines, holds what apt installed for them into
# that root; each run mounts a throw-away overlay on the two, so the root itself never
# changes.
set -uo pipefail
[ -n "${VK_TRACE:-}" ] && set -x

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CACHE="$ROOT/.tools/install-test"
BASE="$CACHE/debian-12"
SUITE=bookworm
USER_NAME=learner
WORK=""

say() { echo "install test: $*"; }
skip() {
  echo "SKIP: install test: $*"
  exit 77
}
fail() {
  echo "FAIL: install test: $*" >&2
  for f in "$WORK"/app.out "$WORK"/app.err "$WORK"/service.out "$WORK"/apt.log; do
    [ -n "$WORK" ] && [ -s "$f" ] && { echo "--- $(basename "$f") (last lines)" >&2; tail -25 "$f" >&2; }
  done
  exit 1
}

# --- Inside the private mount namespace (see the end of the file). -------------------------
if [ "${1:-}" = --inside ]; then
  shift
  DIST=$1 WORK=$2 LOWER=$3 DISPLAY_NUMBER=$4
  R="$WORK/root"
  mkdir -p "$WORK/upper" "$WORK/overlay-work" "$R"
  mount -t overlay overlay -o "lowerdir=$LOWER,upperdir=$WORK/upper,workdir=$WORK/overlay-work" "$R" ||
    fail "cannot mount an overlay on the cached root"
  mount -t proc proc "$R/proc"
  mount --rbind /dev "$R/dev"
  mount -t tmpfs tmpfs "$R/dev/shm"
  mount -t tmpfs tmpfs "$R/tmp"
  mkdir -p "$R/tmp/.X11-unix" "$R/tmp/debs"
  mount --bind /tmp/.X11-unix "$R/tmp/.X11-unix"
  cp "$DIST"/vorn-keldra_*.deb "$DIST"/vorn-keldra-service_*.deb "$R/tmp/debs/"
  in_root() { chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

  # What a system with the dependencies but without our packages holds. Home folders are
  # the users' own, and apt's and dpkg's books change with every install.
  listing() {
    (cd "$R" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./tmp \
      -o -path ./run -o -path ./home -o -path ./root -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
      -o -path ./var/cache -o -path ./var/log \) -prune -o -print | sort)
  }
  listing >"$WORK/before"

  say "apt-get install ./vorn-keldra_….deb ./vorn-keldra-service_….deb"
  app_deb=$(basename "$DIST"/vorn-keldra_*.deb)
  service_deb=$(basename "$DIST"/vorn-keldra-service_*.deb)
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    "/tmp/debs/$app_deb" "/tmp/debs/$service_deb" >"$WORK/apt.log" 2>&1 ||
    fail "apt-get install of the packages failed"
  for path in /usr/bin/vorn-keldra /usr/share/applications/com.vornkeldra.app.desktop \
    /usr/share/icons/hicolor/256x256/apps/com.vornkeldra.app.png \
    /usr/bin/vorn-keldra-service /etc/vorn-keldra-service/options \
    /etc/systemd/system/multi-user.target.wants/vorn-keldra-service.service; do
    [ -e "$R$path" ] || [ -L "$R$path" ] || fail "after the install there is no $path"
  done

  # The installed service with the unit's data folder, and the installed program as a
  # user, both in a network namespace of their own: the fixed port is nobody else's.
  say "starting the installed service and program"
  # Where the packaged options put the service, which is where the program calls it.
  listen=$(sed -n 's/^VK_SERVICE_OPTIONS=".*--listen \([^ "]*\).*/\1/p' "$R/etc/vorn-keldra-service/options")
  [ -n "$listen" ] || fail "no --listen address in the installed /etc/vorn-keldra-service/options"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -n sh -c '
    ip link set lo up || exit 3
    R=$1 WORK=$2 DISPLAY_NUMBER=$3 USER_NAME=$4 LISTEN=$5
    # chroot and env exec in turn, so $! is the service itself and the kill below stops
    # it (a shell function here would leave its child running when killed).
    chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      /usr/bin/vorn-keldra-service --data /var/lib/vorn-keldra-service \
      --listen "$LISTEN" >"$WORK/service.out" 2>&1 &
    service=$!
    chroot --userspec="$USER_NAME:$USER_NAME" "$R" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
      HOME="/home/$USER_NAME" DISPLAY=":$DISPLAY_NUMBER" \
      DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent /usr/bin/vorn-keldra \
      >"$WORK/app.out" 2>"$WORK/app.err" &
    app=$!
    echo "$service $app" >"$WORK/pids"
    # The caller takes the screenshot; this shell keeps the namespace until told to stop.
    while [ ! -e "$WORK/stop" ]; do sleep 0.2; done
    kill "$app" "$service" 2>/dev/null
    wait
  ' sh "$R" "$WORK" "$DISPLAY_NUMBER" "$USER_NAME" "$listen" &
  holder=$!

  # The sign-in screen shows a primary button: a teal bar across most of the form, at
  # least 300 of the 900 pixels wide and many rows high. Neither the starting screen nor
  # an error page has one.
  teal_rows() { # SCREENSHOT: rows with at least 300 teal pixels
    local width height
    read -r width height < <(identify -format '%w %h' "$1")
    convert "$1" -alpha off -fuzz 15% -fill white -opaque 'srgb(0,187,167)' \
      -fill black +opaque white -colorspace gray -scale "1x$height!" -depth 8 txt:- |
      awk -F'[()]' -v min="$((300 * 255 / width))" 'NR > 1 && $2 + 0 >= min { n++ } END { print n + 0 }'
  }
  shot="$CACHE/last-screenshot.png"
  seen=0
  for _ in $(seq 1 60); do
    sleep 0.5
    kill -0 "$holder" 2>/dev/null || break
    # The whole screen: import waits for a click when no window has the given name yet.
    DISPLAY=":$DISPLAY_NUMBER" timeout 10 import -window root "$shot" 2>/dev/null || continue
    if [ "$(teal_rows "$shot")" -ge 20 ]; then
      seen=1
      break
    fi
  done
  touch "$WORK/stop"
  wait "$holder"
  [ $seen -eq 1 ] || fail "the installed program did not reach the sign-in screen within 30 s" \
    "(last screenshot: $shot)"
  grep -qF "listening on http://$listen" "$WORK/service.out" ||
    fail "the installed service did not start"
  data="$R/home/$USER_NAME/.local/share/com.vornkeldra.app"
  [ -d "$data" ] || fail "the program made no data directory in the user's home"
  say "the installed program reached the sign-in screen"

  say "apt-get purge vorn-keldra vorn-keldra-service"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y vorn-keldra vorn-keldra-service \
    >>"$WORK/apt.log" 2>&1 || fail "apt-get purge failed"
  listing >"$WORK/after"
  left=$(comm -13 "$WORK/before" "$WORK/after")
  gone=$(comm -23 "$WORK/before" "$WORK/after")
  [ -z "$left" ] || fail "the purge left behind:"$'\n'"$left"
  [ -z "$gone" ] || fail "install and purge removed what was there before:"$'\n'"$gone"
  [ ! -e "$R/var/lib/vorn-keldra-service" ] || fail "the purge kept the service's database"
  [ -d "$data" ] || fail "the purge removed the user's data in ~/.local/share/com.vornkeldra.app"
  say "the purge left only the user's data"
  exit 0
fi

# --- Preparation, in the machine's own namespaces. -----------------------------------------
DIST=$(readlink -f "${1:?usage: install_test.sh DIST_DIR}")
[ "$(id -u)" -eq 0 ] || skip "needs root for debootstrap, chroot and mounts (run as root or in CI)"
for tool in debootstrap unshare chroot Xvfb import convert; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for deb in "$DIST"/vorn-keldra_*.deb "$DIST"/vorn-keldra-service_*.deb; do
  [ -f "$deb" ] || fail "no packages in $DIST (run ./vk package)"
done

# The Debian mirror and security archive that the machine's apt uses, else Debian's own.
apt_uri() { # PATTERN
  grep -rhoE "https?://[^ ]*$1[^ ]*" /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
    grep -v "^#" | head -1
}
MIRROR=$(apt_uri 'debian/?$')
[ -n "$MIRROR" ] || MIRROR=$(apt_uri '/debian\b' | grep -v security)
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SECURITY=$(apt_uri 'debian-security')
SECURITY=${SECURITY:-http://deb.debian.org/debian-security}

mkdir -p "$CACHE"
if [ ! -f "$BASE/.complete" ]; then
  say "making a clean Debian 12 root with debootstrap from $MIRROR (cached in $BASE)"
  rm -rf "$BASE" "$BASE.new"
  if ! debootstrap --variant=minbase "$SUITE" "$BASE.new" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1; then
    rm -rf "$BASE.new"
    skip "debootstrap could not make a Debian 12 root from $MIRROR" \
      "(is the mirror reachable? see $CACHE/debootstrap.log)"
  fi
  cat >"$BASE.new/etc/apt/sources.list" <<EOF
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY $SUITE-security main
EOF
  chroot "$BASE.new" useradd --create-home --shell /bin/bash "$USER_NAME"
  chroot "$BASE.new" apt-get clean
  touch "$BASE.new/.complete"
  mv "$BASE.new" "$BASE"
fi

# The dependencies, installed by apt from Debian into the clean root, as a cached layer.
depends="$(dpkg-deb -f "$DIST"/vorn-keldra_*.deb Depends), $(dpkg-deb -f "$DIST"/vorn-keldra-service_*.deb Depends)"
key=$( (echo "$depends"; cat "$BASE/etc/apt/sources.list") | sha256sum | cut -c1-16)
DEPS="$CACHE/deps-$key"
if [ ! -f "$DEPS/.complete" ]; then
  say "installing the packages' dependencies from Debian (cached in $DEPS)"
  rm -rf "$CACHE"/deps-* "$CACHE/deps.tmp"
  mkdir -p "$CACHE/deps.tmp/upper" "$CACHE/deps.tmp/work" "$CACHE/deps.tmp/root"
  # shellcheck disable=SC2016 # expanded by the inner shell
  if ! unshare -m sh -c '
      set -e
      T=$1 BASE=$2 DEPENDS=$3
      mount -t overlay overlay -o "lowerdir=$BASE,upperdir=$T/upper,workdir=$T/work" "$T/root"
      mount -t proc proc "$T/root/proc"
      mount --bind /dev "$T/root/dev"
      cp /etc/resolv.conf "$T/root/etc/resolv.conf" 2>/dev/null || true
      export DEBIAN_FRONTEND=noninteractive
      chroot "$T/root" apt-get update -qq
      chroot "$T/root" apt-get satisfy -y -q "$DEPENDS"
      chroot "$T/root" apt-get clean
    ' sh "$CACHE/deps.tmp" "$BASE" "$depends" >"$CACHE/deps.log" 2>&1; then
    rm -rf "$CACHE/deps.tmp"
    if grep -qE 'Could not resolve|Failed to fetch|Temporary failure|Unable to connect' "$CACHE/deps.log"; then
      skip "apt could not reach $MIRROR for the dependencies (see $CACHE/deps.log)"
    fi
    echo "--- $CACHE/deps.log" >&2
    tail -30 "$CACHE/deps.log" >&2
    fail "apt could not install the packages' dependencies from Debian alone"
  fi
  rm -f "$CACHE/deps.tmp/upper/etc/resolv.conf"
  touch "$CACHE/deps.tmp/upper/.complete"
  mv "$CACHE/deps.tmp/upper" "$DEPS"
  rm -rf "$CACHE/deps.tmp"
fi

WORK=$(mktemp -d)
# shellcheck source=tests/lib/xvfb.sh
. "$ROOT/tests/lib/xvfb.sh"
cleanup() {
  xvfb_stop
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

xvfb_start || fail "no virtual display"

unshare -m --propagation private "$0" --inside "$DIST" "$WORK" "$DEPS:$BASE" "${DISPLAY#:}"
