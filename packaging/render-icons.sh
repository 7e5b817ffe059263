#!/usr/bin/env bash
# Renders the hicolor PNG sizes of the icon from icons/kelva25.svg (rsvg-convert,
# Debian package librsvg2-bin). The PNGs are committed; run this after editing the SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "$here/icons/kelva25-$size.png" "$here/icons/kelva25.svg"
done
