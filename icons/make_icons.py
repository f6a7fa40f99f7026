#!/usr/bin/env python3
"""Draws the application icon (a rounded square with a play mark) at the sizes the
desktop file, the window and the page use, and as a scalable SVG (the icon theme's own). Run from the repository root:
    python3 icons/make_icons.py
"""
import os
import struct
import zlib

TOP = (0x89, 0xCF, 0xF0)
BOTTOM = (0x63, 0x66, 0xF1)


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_play(x, y):
    # Triangle pointing right, centred slightly to the right for optical balance.
    ax, ay, bx, by, cx, cy = 0.38, 0.28, 0.38, 0.72, 0.74, 0.50
    def side(px, py, qx, qy, rx, ry):
        return (qx - px) * (ry - py) - (qy - py) * (rx - px)
    d1 = side(ax, ay, bx, by, x, y)
    d2 = side(bx, by, cx, cy, x, y)
    d3 = side(cx, cy, ax, ay, x, y)
    return (d1 <= 0 and d2 <= 0 and d3 <= 0) or (d1 >= 0 and d2 >= 0 and d3 >= 0)


def pixel(size, px, py, samples):
    shape = mark = 0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            if inside_rounded_square(x, y, 0.22):
                shape += 1
                if inside_play(x, y):
                    mark += 1
    total = samples * samples
    if shape == 0:
        return (0, 0, 0, 0)
    t = py / max(size - 1, 1)
    base = [round(TOP[i] * (1 - t) + BOTTOM[i] * t) for i in range(3)]
    w = mark / shape
    rgb = [round(base[i] * (1 - w) + 255 * w) for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(255 * shape / total))


def png(size):
    samples = 4 if size <= 256 else 2
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(size, px, py, samples))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def svg():
    """The same drawing as a scalable icon: 128 units, the rounded square, gradient and mark."""
    def hex_colour(rgb):
        return "#%02x%02x%02x" % rgb
    unit = 128
    play = " ".join(f"{x * unit:g},{y * unit:g}" for x, y in ((0.38, 0.28), (0.38, 0.72), (0.74, 0.50)))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{unit}" height="{unit}" viewBox="0 0 {unit} {unit}">\n'
            '  <defs>\n'
            '    <linearGradient id="fill" x1="0" y1="0" x2="0" y2="1">\n'
            f'      <stop offset="0" stop-color="{hex_colour(TOP)}"/>\n'
            f'      <stop offset="1" stop-color="{hex_colour(BOTTOM)}"/>\n'
            '    </linearGradient>\n'
            '  </defs>\n'
            f'  <rect width="{unit}" height="{unit}" rx="{0.22 * unit:g}" fill="url(#fill)"/>\n'
            f'  <polygon points="{play}" fill="#ffffff"/>\n'
            '</svg>\n').encode()


def main():
    made = {size: png(size) for size in (16, 32, 48, 128, 256, 512)}
    with open("icons/nolu.svg", "wb") as f:
        f.write(svg())
    outputs = {
        "icons/32x32.png": 32, "icons/48x48.png": 48, "icons/128x128.png": 128, "icons/128x128@2x.png": 256,
        "icons/icon.png": 512,
        "ui/public/logo.png": 512,
        "ui/public/icon-16.png": 16, "ui/public/icon-16@2x.png": 32, "ui/public/icon-32.png": 32,
        "ui/public/icon-128.png": 128, "ui/public/icon-128@2x.png": 256, "ui/public/icon-256.png": 256,
        "ui/public/icon-256@2x.png": 512, "ui/public/icon-512.png": 512,
    }
    for path, size in outputs.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(made[size])


if __name__ == "__main__":
    main()
