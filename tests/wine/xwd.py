#!/usr/bin/env python3
"""Pictures that xwd took of a window (32 bits per pixel, TrueColor), with nothing but the
standard library:
  xwd.py png IN.xwd OUT.png   the picture as a PNG
  xwd.py diff A.xwd B.xwd     how many pixels differ (all of them if the sizes differ)"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, 'rb').read()
    fields = struct.unpack('>25I', data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, ncolors = fields[14:17], fields[19]
    if bits_per_pixel != 32:
        raise SystemExit(f'{path}: {bits_per_pixel} bits per pixel, not 32')
    pixels = data[header_size + 12 * ncolors:]
    order = '<' if byte_order == 0 else '>'
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
        row = bytearray(b'\0')  # PNG filter: none
        for (value,) in struct.iter_unpack(order + 'I', line):
            row += bytes((value & m) >> s for m, s in zip(masks, shifts))
        rows.append(bytes(row))
    return width, height, b''.join(rows)


def write_png(path, width, height, raw):
    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body
                + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff))
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        out.write(chunk(b'IEND', b''))


def differing_pixels(a, b):
    width_a, height_a, rows_a = read_xwd(a)
    width_b, height_b, rows_b = read_xwd(b)
    if (width_a, height_a) != (width_b, height_b):
        return max(width_a * height_a, width_b * height_b)
    stride = 1 + 3 * width_a
    count = 0
    for y in range(height_a):
        row_a = rows_a[y * stride + 1:(y + 1) * stride]
        row_b = rows_b[y * stride + 1:(y + 1) * stride]
        if row_a != row_b:
            count += sum(row_a[x:x + 3] != row_b[x:x + 3] for x in range(0, 3 * width_a, 3))
    return count


if __name__ == '__main__':
    if sys.argv[1] == 'png':
        write_png(sys.argv[3], *read_xwd(sys.argv[2]))
    elif sys.argv[1] == 'diff':
        print(differing_pixels(sys.argv[2], sys.argv[3]))
    else:
        raise SystemExit(__doc__)
