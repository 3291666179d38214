#!/usr/bin/env python3
"""Draws the program's icon (data/ombrik.svg) into a Windows .ico at the sizes Windows asks
for: 16 to 64 pixels as 32-bit bitmaps, 256 as PNG.

Only what that drawing uses is understood: rect (with rx), circle (filled or stroked) and path
made of M, L, v and h with a round-capped stroke. Each shape is drawn by its signed distance,
with a pixel's width of soft edge, over a transparent ground.

usage: make_icon.py SVG ICO
"""

import math
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SIZES = (16, 24, 32, 48, 64, 256)


def colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def segments_of(d):
    """The straight segments of a path with M, L, v and h (absolute M and L)."""
    tokens = re.findall(r"[MLvhVH]|-?\d+(?:\.\d+)?", d)
    segments, at, i, command = [], (0.0, 0.0), 0, None
    while i < len(tokens):
        if tokens[i].isalpha():
            command = tokens[i]
            i += 1
        if command == "M":
            at = (float(tokens[i]), float(tokens[i + 1]))
            i += 2
            command = "L"  # further pairs after M are lines
            continue
        if command == "L":
            to = (float(tokens[i]), float(tokens[i + 1]))
            i += 2
        elif command == "v":
            to = (at[0], at[1] + float(tokens[i]))
            i += 1
        elif command == "h":
            to = (at[0] + float(tokens[i]), at[1])
            i += 1
        else:
            raise ValueError(f"path command {command!r} is not understood")
        segments.append((at, to))
        at = to
    return segments


def segment_distance(p, a, b):
    ax, ay = p[0] - a[0], p[1] - a[1]
    bx, by = b[0] - a[0], b[1] - a[1]
    length = bx * bx + by * by
    t = 0.0 if length == 0 else max(0.0, min(1.0, (ax * bx + ay * by) / length))
    return math.hypot(ax - t * bx, ay - t * by)


def shapes_of(svg):
    """(signed distance function, rgb) for every shape, in drawing order."""
    shapes = []
    for element in svg.iter():
        tag = element.tag.split("}")[-1]
        a = element.attrib
        fill = a.get("fill", "#000000")
        stroke = a.get("stroke")
        width = float(a.get("stroke-width", "1"))
        if tag == "rect":
            x, y, w, h = (float(a[k]) for k in ("x", "y", "width", "height"))
            r = float(a.get("rx", "0"))
            cx, cy = x + w / 2, y + h / 2

            def rect(p, cx=cx, cy=cy, hw=w / 2 - r, hh=h / 2 - r, r=r):
                qx, qy = abs(p[0] - cx) - hw, abs(p[1] - cy) - hh
                return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r

            shapes.append((rect, colour(fill)))
        elif tag == "circle":
            cx, cy, r = float(a["cx"]), float(a["cy"]), float(a["r"])
            if fill != "none":
                shapes.append((lambda p, cx=cx, cy=cy, r=r: math.hypot(p[0] - cx, p[1] - cy) - r, colour(fill)))
            if stroke:
                shapes.append((lambda p, cx=cx, cy=cy, r=r, w=width: abs(math.hypot(p[0] - cx, p[1] - cy) - r) - w / 2,
                               colour(stroke)))
        elif tag == "path":
            if stroke:
                lines = segments_of(a["d"])
                shapes.append((lambda p, lines=lines, w=width: min(segment_distance(p, s, e) for s, e in lines) - w / 2,
                               colour(stroke)))
    return shapes


def render(shapes, view, size):
    """Premultiplied-free RGBA rows, top row first, each value 0..255."""
    scale = view / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            p = ((px + 0.5) * scale, (py + 0.5) * scale)
            r = g = b = alpha = 0.0
            for distance, rgb in shapes:
                cover = max(0.0, min(1.0, 0.5 - distance(p) / scale))
                if cover == 0.0:
                    continue
                # "over": the shape on what is there
                out = cover + alpha * (1 - cover)
                r = (rgb[0] * cover + r * alpha * (1 - cover)) / out
                g = (rgb[1] * cover + g * alpha * (1 - cover)) / out
                b = (rgb[2] * cover + b * alpha * (1 - cover)) / out
                alpha = out
            row.append(tuple(round(v * 255) for v in (r, g, b, alpha)))
        rows.append(row)
    return rows


def bitmap_entry(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)  # the alpha says it all; the mask is clear


def png_entry(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(px) for px in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    svg = ET.parse(sys.argv[1]).getroot()
    view = float(svg.attrib.get("viewBox", "0 0 64 64").split()[2])
    shapes = shapes_of(svg)
    images = []
    for size in SIZES:
        rows = render(shapes, view, size)
        images.append((size, png_entry(rows) if size >= 256 else bitmap_entry(rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[2], "wb") as out:
        out.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
