#!/usr/bin/env python3
"""Writes the demo game's icon: an .ico file as Windows programs carry them, with one
image of each kind the launcher's reader takes apart on Linux: 48 px as PNG, 32 px as an
8-bit DIB with a palette and a transparency mask, 16 px as a 32-bit DIB with alpha.
Each image is one colour (the 32 px one with its top-left corner cut out), so that a
test can tell them apart in the icon theme.

Usage: make_demo_icon.py OUT.ico
"""

import struct
import sys
import zlib

GREEN = (0x2E, 0x8B, 0x57)      # the 48 px PNG
ORANGE = (0xE0, 0x70, 0x20)     # the 32 px DIB
BLUE = (0x20, 0x40, 0xC0, 0xC0)  # the 16 px DIB, alpha 0xC0


def png(side, rgb):
    raw = b"".join(b"\0" + bytes(rgb + (255,)) * side for _ in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def header(side, bits, colours):
    return struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, bits, 0, 0, 0, 0, colours, 0)


def mask_rows(side, transparent):
    stride = (side + 31) // 32 * 4
    rows = b""
    for y in reversed(range(side)):  # bottom row first
        row = bytearray(stride)
        for x in range(side):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        rows += bytes(row)
    return rows


def dib8(side, rgb):
    palette = struct.pack("<BBBB", 0, 0, 0, 0) + struct.pack("<BBBB", rgb[2], rgb[1], rgb[0], 0)
    stride = (side * 8 + 31) // 32 * 4
    rows = (b"\x01" * side + b"\0" * (stride - side)) * side
    return header(side, 8, 2) + palette + rows + mask_rows(side, lambda x, y: x < 4 and y < 4)


def dib32(side, bgra):
    r, g, b, a = bgra
    rows = struct.pack("<BBBB", b, g, r, a) * (side * side)
    return header(side, 32, 0) + rows + mask_rows(side, lambda x, y: False)


def main():
    images = [(48, png(48, GREEN)), (32, dib8(32, ORANGE)), (16, dib32(16, BLUE))]
    bits = {48: 32, 32: 8, 16: 32}
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, data in images:
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits[side], len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
