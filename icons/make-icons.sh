#!/usr/bin/env bash
# Redraws the application mark (a white "V" on a rounded indigo-to-teal square) and
# writes the icon group's six images, the packaging PNGs and icon.ico. Needs ImageMagick.
# The results are committed; the build only reads them.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 gradient:'#4338ca'-'#0d9488' "$tmp/fill.png"
convert -size 1024x1024 xc:none -fill white -draw 'roundrectangle 32,32 991,991 200,200' "$tmp/shape.png"
convert "$tmp/fill.png" "$tmp/shape.png" -compose CopyOpacity -composite "$tmp/base.png"
convert "$tmp/base.png" -fill white -stroke none \
  -draw 'polygon 236,260 388,260 512,620 636,260 788,260 584,790 440,790' \
  "$tmp/master.png"

for s in 16 24 32 48 64 256; do
  convert "$tmp/master.png" -filter Lanczos -resize ${s}x${s} -strip -define png:color-type=6 \
    -define png:bit-depth=8 "${s}x${s}.png"
done
convert "$tmp/master.png" -filter Lanczos -resize 128x128 -strip -define png:color-type=6 -define png:bit-depth=8 128x128.png
convert "$tmp/master.png" -filter Lanczos -resize 256x256 -strip -define png:color-type=6 -define png:bit-depth=8 128x128@2x.png
convert 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png icon.ico
