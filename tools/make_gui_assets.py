#!/usr/bin/env python3
"""Draws gui.png, the atlas of the GUI's default style: 256 x 256 pixels with
every widget sprite at the rectangle the engine's default style names.

  buttons and switches, 128 x 24: (1,1) at rest / switch off, (1,26) hovered /
  switch on, (1,139) switch off hovered, (1,164) switch on hovered;
  slider track 196 x 16 at (1,51); knob 32 x 16 at (1,68), hovered at (34,68).

A button at rest is slate grey with a light bevel; hovered it lights up blue,
which is also the look of a switch that is on. Hovered switches get a bright
rim. Edges are anti-aliased rounded rectangles. The caption font (nova.bft)
is baked separately by bftbake.

Usage: tools/make_gui_assets.py OUT_DIR
"""
import os
import sys

from make_hello_assets import write_png

SIZE = 256


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def rounded_box(w, h, radius, top, bottom, rim, bevel=0.35, rim_width=1.0):
    """pixel(x, y) of a w x h rounded box: a vertical gradient from top to
    bottom inside a rim, a light line under the top edge, a darker one above
    the bottom edge."""
    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        # distance outside the rounded rectangle (negative inside)
        cx = min(max(px, radius), w - radius)
        cy = min(max(py, radius), h - radius)
        d = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5 - radius
        if cx == px and cy == py:  # not in a corner region
            d = -min(px, py, w - px, h - py)
        coverage = min(max(0.5 - d, 0.0), 1.0)
        if coverage == 0:
            return rim + (0,)
        colour = mix(top, bottom, y / (h - 1))
        if y == 1:
            colour = mix(colour, (255, 255, 255), bevel)
        elif y == h - 2:
            colour = mix(colour, (0, 0, 0), bevel * 0.8)
        inner = min(max(-d - rim_width + 0.5, 0.0), 1.0)  # 0 on the rim, 1 inside
        colour = mix(rim, colour, inner)
        return colour + (round(255 * coverage),)
    return pixel


def groove(w, h):
    """The slider track: a dark rounded groove, 6 pixels high, across the
    whole width, with tick marks at the quarters."""
    box = rounded_box(w, 6, 3, (34, 40, 52), (92, 104, 126), (128, 140, 160), bevel=0.0)
    top = (h - 6) // 2

    def pixel(x, y):
        if top <= y < top + 6:
            return box(x, y - top)
        if x in (w // 4, w // 2, 3 * w // 4) and (y in (top - 3, top - 2) or
                                                  y in (top + 7, top + 8)):
            return (150, 162, 180, 255)
        return (128, 140, 160, 0)
    return pixel


SLATE = ((86, 98, 118), (48, 56, 72), (22, 26, 34))
SLATE_HOVER = ((100, 114, 138), (58, 68, 88), (140, 190, 255))
BLUE = ((96, 156, 236), (36, 92, 182), (20, 48, 100))
BLUE_HOVER = ((128, 184, 255), (52, 114, 210), (225, 240, 255))
KNOB = ((226, 232, 240), (160, 172, 190), (40, 46, 58))
KNOB_HOVER = ((196, 226, 255), (110, 160, 232), (30, 60, 120))

# (left, top, width, height, pixel function)
SPRITES = [
    (1, 1, 128, 24, rounded_box(128, 24, 5, *SLATE)),
    (1, 26, 128, 24, rounded_box(128, 24, 5, *BLUE)),
    (1, 139, 128, 24, rounded_box(128, 24, 5, *SLATE_HOVER, rim_width=1.5)),
    (1, 164, 128, 24, rounded_box(128, 24, 5, *BLUE_HOVER, rim_width=1.5)),
    (1, 51, 196, 16, groove(196, 16)),
    (1, 68, 32, 16, rounded_box(32, 16, 4, *KNOB)),
    (34, 68, 32, 16, rounded_box(32, 16, 4, *KNOB_HOVER)),
]


def atlas(x, y):
    for left, top, w, h, pixel in SPRITES:
        if left <= x < left + w and top <= y < top + h:
            return pixel(x - left, y - top)
    return (0, 0, 0, 0)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    write_png(os.path.join(sys.argv[1], "gui.png"), SIZE, atlas)


if __name__ == "__main__":
    main()
