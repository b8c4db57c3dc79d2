#!/usr/bin/env bash
# Draws the application icons into icons/: a slate tile with a teal "V".
# Run by hand when the artwork changes; the results are committed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/icons"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Master at 1024 px: rounded slate-950 tile, a teal gradient "V" drawn as a polygon so
# that no font is involved, and a thin teal rim.
convert -size 1024x1024 xc:none \
  -fill '#020618' -draw 'roundrectangle 48,48 975,975 200,200' \
  -fill none -stroke '#00baa7' -strokewidth 16 -draw 'roundrectangle 56,56 967,967 192,192' \
  "$TMP/tile.png"
convert -size 1024x1024 gradient:'#00d3bd'-'#00baa7' "$TMP/gradient.png"
convert -size 1024x1024 xc:black -fill white \
  -draw 'polygon 250,270 392,270 512,640 632,270 774,270 580,780 444,780' "$TMP/mask.png"
convert "$TMP/gradient.png" "$TMP/mask.png" -alpha off -compose CopyOpacity -composite "$TMP/v.png"
convert "$TMP/tile.png" "$TMP/v.png" -compose Over -composite "$TMP/master.png"

size() { # SIDE FILE
  convert "$TMP/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:color-type=6 -define png:bit-depth=8 "$2"
}
size 32 "$OUT/32x32.png"
size 128 "$OUT/128x128.png"
size 256 "$OUT/128x128@2x.png"
# The sizes only the desktop menu uses, kept with the packaging.
size 48 "$ROOT/packaging/icons/48x48.png"
size 64 "$ROOT/packaging/icons/64x64.png"
size 16 "$TMP/16.png"
size 48 "$TMP/48.png"
size 512 "$TMP/512.png"
size 1024 "$TMP/1024.png"

convert "$TMP/16.png" "$OUT/32x32.png" "$TMP/48.png" "$OUT/128x128@2x.png" "$OUT/icon.ico"

# ICNS: "icns", total length, then (type, length, PNG) records; lengths are big endian
# and include the 8-byte headers.
python3 - "$OUT/icon.icns" \
  "ic11:$OUT/32x32.png" "ic07:$OUT/128x128.png" "ic08:$OUT/128x128@2x.png" \
  "ic09:$TMP/512.png" "ic10:$TMP/1024.png" <<'PY'
import struct, sys
records = b""
for item in sys.argv[2:]:
    kind, path = item.split(":", 1)
    data = open(path, "rb").read()
    records += kind.encode() + struct.pack(">I", len(data) + 8) + data
open(sys.argv[1], "wb").write(b"icns" + struct.pack(">I", len(records) + 8) + records)
PY
echo "icons written to $OUT"
