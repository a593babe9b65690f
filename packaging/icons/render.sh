#!/usr/bin/env bash
# Renders the committed hicolor PNGs, so that building and packaging need no image tools.
# Run it again after changing kestrova-setup.svg or the window's XPM; it needs
# rsvg-convert (librsvg2-bin), convert (imagemagick) and python3.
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

# The Windows icon: the PNGs above, each stored whole in one .ico (Windows Vista and
# later read PNG entries), so no size is rendered twice.
python3 - <<'PY'
import struct
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(f"{s}x{s}/kestrova-setup.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 stands for 256
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("../windows/kestrova-setup.ico", "wb") as ico:
    ico.write(header + entries + b"".join(images))
PY
