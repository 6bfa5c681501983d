#!/usr/bin/env python3
"""Writes logo.png: the control panel's 250 x 60 logo, 8-bit RGBA, drawn here from shapes
(a chevron over a level horizon and the steadied frame around them)."""
import struct
import sys
import zlib

W, H = 250, 60


def pixel(x, y):
    # The frame: a rounded rectangle outline.
    inside = 4 <= x < W - 4 and 4 <= y < H - 4
    border = inside and not (7 <= x < W - 7 and 7 <= y < H - 7)
    corner = (x < 10 or x >= W - 10) and (y < 10 or y >= H - 10)
    if border and not corner:
        return (40, 170, 220, 255)
    # The chevron: a "V" of two strokes in the left part.
    for cx, sign in ((30, 1), (60, -1)):
        if 14 <= y <= 46 and abs((x - cx) - sign * (y - 14) * 15 / 32) < 3.5:
            return (235, 140, 30, 255)
    # The horizon: three level lines to the right, fading out.
    for row in (22, 30, 38):
        if abs(y - row) <= 1 and 80 <= x <= 236:
            return (220, 220, 220, max(0, 255 - (x - 80)))
    return (0, 0, 0, 0)


def png(width, height):
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "logo.png"
    with open(out, "wb") as f:
        f.write(png(W, H))
