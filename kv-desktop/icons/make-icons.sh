#!/usr/bin/env bash
# Renders kv-icon.svg into the icon set under kv/ (run by hand after editing
# the drawing; the results are committed). Needs ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
render() { convert -background none -density $((72 * $1 / 512 * 4)) kv-icon.svg -resize "$1x$1" "PNG32:$2"; }
render 32 kv/32x32.png
render 128 kv/128x128.png
render 256 kv/128x128@2x.png
for s in 16 32 48 64 128 256; do render "$s" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/128.png "$tmp"/256.png kv/icon.ico
render 512 "$tmp/512.png"
# Apple icon container: "icns", total length, then (type, length, PNG) records.
python3 - "$tmp" kv/icon.icns <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
records = b""
for kind, size in ((b"icp4", 16), (b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    png = open(f"{tmp}/{size}.png", "rb").read()
    records += kind + struct.pack(">I", 8 + len(png)) + png
open(out, "wb").write(b"icns" + struct.pack(">I", 8 + len(records)) + records)
PY
