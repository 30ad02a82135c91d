#!/usr/bin/env python3
"""Draws freshsig's icon (a signature card with a quote mark) and writes it as freshsig.ico.

Run it again after changing the drawing; the build uses the committed icon.
"""
import math
import struct
import sys
from pathlib import Path

SIZES = (16, 32, 48)
SAMPLES = 4  # per axis, for smooth edges

BACKGROUND = (0x1F, 0x6F, 0x78)
CARD = (0xFA, 0xFA, 0xF5)
INK = (0x4A, 0x55, 0x60)
QUOTE = (0xF2, 0x8C, 0x28)


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def quote_mark(x, y, cx, cy, r):
    # A dot with a tail down to the left, as in a typeset opening quote turned over.
    if (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2:
        return True
    t = (y - cy) / (2.2 * r)
    if 0 <= t <= 1:
        edge = cx + r - t * 1.6 * r
        return edge - 0.9 * r * (1 - t) <= x <= edge
    return False


def colour_at(x, y):
    """The colour at (x, y) in a unit square, or None where the icon is transparent."""
    if not rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    if quote_mark(x, y, 0.30, 0.30, 0.10) or quote_mark(x, y, 0.55, 0.30, 0.10):
        return QUOTE
    if rounded_rect(x, y, 0.14, 0.50, 0.86, 0.86, 0.05):
        for top in (0.57, 0.65):
            if top <= y <= top + 0.045 and 0.22 <= x <= (0.78 if top < 0.6 else 0.62):
                return INK
        # The signature's flourish.
        if 0.74 <= y <= 0.82 and abs(y - (0.78 + 0.03 * math.sin((x - 0.22) * 18))) < 0.018 \
                and 0.22 <= x <= 0.78:
            return INK
        return CARD
    return BACKGROUND


def image(size):
    """BGRA rows, bottom row first, as an icon's bitmap holds them."""
    rows = []
    for row in range(size):
        pixels = bytearray()
        for col in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (col + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    c = colour_at(x, y)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                pixels += bytes((b // a, g // a, r // a, 255 * a // SAMPLES ** 2))
            else:
                pixels += bytes(4)
        rows.append(bytes(pixels))
    return b"".join(reversed(rows))


def entry_bitmap(size):
    pixels = image(size)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + mask_row * size, 0, 0, 0, 0)
    return header + pixels + bytes(mask_row * size)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("freshsig.ico")
    bitmaps = [entry_bitmap(size) for size in SIZES]
    data = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, bitmap in zip(SIZES, bitmaps):
        dim = size % 256  # 0 stands for 256
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(bitmap), offset)
        offset += len(bitmap)
    out.write_bytes(data + b"".join(bitmaps))


if __name__ == "__main__":
    main()
