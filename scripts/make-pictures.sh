#!/usr/bin/env bash
# Rasterises the program's pictures from their SVG sources in tools/pictures/ into the
# page folder. The PNGs are committed; run this after changing a source.
set -euo pipefail
cd "$(dirname "$0")/.."
src=tools/pictures
out=ui/assets
rsvg-convert -w 1024 -h 1024 "$src/unknown-card.svg" -o "$out/unknown-card-MnhsxgUK.png"
rsvg-convert -w 1024 -h 1024 "$src/app-icon.svg" -o "$out/app-icon-rokO7uuC.png"
