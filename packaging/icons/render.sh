#!/usr/bin/env bash
# Renders the committed hicolor PNGs, so that building and packaging need no image tools.
# Run it again after changing kestrova-setup.svg or the window's XPM; it needs
# rsvg-convert (librsvg2-bin) and convert (imagemagick).
set -euo pipefail
cd "$(dirname "$0")"

for size in 16 24 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert --width "$size" --height "$size" kestrova-setup.svg \
    --output "${size}x${size}/kestrova-setup.png"
done

# At 32x32 the pixel-drawn window icon is sharper than any rendering of the vectors.
# -strip keeps time stamps out, so an unchanged icon renders to identical bytes.
mkdir -p 32x32
convert ../../app/kestrova-setup.xpm -strip PNG32:32x32/kestrova-setup.png
