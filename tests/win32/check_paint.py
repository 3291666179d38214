#!/usr/bin/env python3
"""Checks a screenshot of the native window: inside the album group box, every point where no
control lies is the window's face colour, and so is the background of each label.

usage: check_paint.py SCREENSHOT.ppm SEEN

SCREENSHOT is a binary PPM of the whole screen; SEEN is what ombrik-drive-window --scenario paint
wrote: the dots per inch, the client area's origin on the screen, the face colour, and each
control's rectangle in the client area and whether it is shown. Exit code 0 when all is in the
face colour, 1 when not (the first points that are not are named), 2 on bad input.
"""

import collections
import sys

# The group box's frame and caption, at 96 dots per inch: the caption's line runs through the
# top 20 pixels, the etched frame takes 2 pixels on the other sides.
CAPTION = 20
FRAME = 3
LABELS = ("link-label", "list-caption", "folder-label")


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("check_paint: not an 8-bit binary PPM: " + path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1 : at + 1 + width * height * 3]


def read_seen(path):
    seen = {"rect": {}, "visible": {}}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            key = fields[0]
            if key in ("rect", "visible"):
                seen[key][fields[1]] = fields[2]
            elif key in ("dpi", "client-origin", "face"):
                seen[key] = [int(v) for v in fields[1:]]
    for key in ("dpi", "client-origin", "face"):
        if key not in seen:
            sys.exit("check_paint: the driver's report has no " + key)
    return seen


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    width, height, pixels = read_ppm(sys.argv[1])
    seen = read_seen(sys.argv[2])
    dpi = seen["dpi"][0]
    ox, oy = seen["client-origin"]
    face = tuple(seen["face"])

    def scale(n):
        return n * dpi // 96

    def rect(key):
        x, y, w, h = (int(v) for v in seen["rect"][key].split(","))
        return ox + x, oy + y, ox + x + w, oy + y + h

    def colour(x, y):
        if not (0 <= x < width and 0 <= y < height):
            sys.exit(f"check_paint: the point {x},{y} lies off the {width}x{height} screenshot")
        at = (y * width + x) * 3
        return tuple(pixels[at : at + 3])

    left, top, right, bottom = rect("group")
    # Shown controls cover their rectangles; a pixel's margin keeps off their edges.
    covered = [
        rect(key)
        for key, shown in seen["visible"].items()
        if key not in ("group", "status-bar") and shown == "yes"
    ]
    free = wrong = 0
    first_wrong = []
    for y in range(top + scale(CAPTION), bottom - scale(FRAME)):
        for x in range(left + scale(FRAME), right - scale(FRAME)):
            if any(l - 1 <= x <= r and t - 1 <= y <= b for l, t, r, b in covered):
                continue
            free += 1
            c = colour(x, y)
            if c != face:
                wrong += 1
                if len(first_wrong) < 5:
                    first_wrong.append(f"{x - ox},{y - oy} is #{c[0]:02x}{c[1]:02x}{c[2]:02x}")
    face_hex = f"#{face[0]:02x}{face[1]:02x}{face[2]:02x}"
    failed = False
    if free == 0:
        print("check_paint: no free point inside the group box")
        failed = True
    elif wrong:
        print(f"check_paint: {wrong} of {free} free points in the group box are not the face {face_hex}: "
              + "; ".join(first_wrong))
        failed = True
    # A label's background is the colour most of its points have (its text takes the rest).
    for key in LABELS:
        l, t, r, b = rect(key)
        counts = collections.Counter(colour(x, y) for y in range(t, b) for x in range(l, r))
        background = counts.most_common(1)[0][0]
        if background != face:
            print(f"check_paint: the label {key} has the background "
                  f"#{background[0]:02x}{background[1]:02x}{background[2]:02x}, not the face {face_hex}")
            failed = True
    if failed:
        return 1
    print(f"{dpi} dpi: {free} free points in the group box and the labels' backgrounds are the face {face_hex}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
