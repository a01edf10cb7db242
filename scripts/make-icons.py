#!/usr/bin/python3
"""Draws the application icon (a white "K" on a rounded emerald square) at every size the
packaging lists and writes icons/*.png and icons/icon.ico (PNG images inside). Standard
library only; run it again after changing the drawing."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "icons")
BRAND = (16, 185, 129)


def coverage(x, y, n):
    """Fraction of the pixel (x, y) inside the shape, by 4x4 supersampling; returns (bg, fg)."""
    bg = fg = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n
            v = (y + (sy + 0.5) / 4) / n
            r = 0.18
            cx = min(max(u, r), 1 - r)
            cy = min(max(v, r), 1 - r)
            if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
                continue
            bg += 1
            stem = 0.30 <= u <= 0.42 and 0.22 <= v <= 0.78
            # two strokes of the K, from the stem's middle to the upper and lower right
            d_up = abs((u - 0.42) + (v - 0.52)) / 1.414
            d_dn = abs((u - 0.42) - (v - 0.48)) / 1.414
            arm_up = d_up <= 0.055 and 0.40 <= u <= 0.72 and 0.20 <= v <= 0.54
            arm_dn = d_dn <= 0.055 and 0.44 <= u <= 0.74 and 0.46 <= v <= 0.80
            if stem or arm_up or arm_dn:
                fg += 1
    return bg / 16, fg / 16


def rgba(n):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            bg, fg = coverage(x, y, n)
            if bg == 0:
                row += bytes((0, 0, 0, 0))
                continue
            t = fg / bg
            color = [round(BRAND[i] * (1 - t) + 255 * t) for i in range(3)]
            row += bytes(color + [round(255 * bg)])
        rows.append(bytes(row))
    return rows


def png(n):
    raw = b"".join(b"\x00" + r for r in rgba(n))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(n) for n in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for n, data in zip(sizes, images):
        side = 0 if n >= 256 else n
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, n in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png(n))
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(ico([16, 24, 32, 48, 64, 256]))


if __name__ == "__main__":
    main()
