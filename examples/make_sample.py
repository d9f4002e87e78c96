#!/usr/bin/env python3
"""Writes examples/sample.pgm: a synthetic 160 x 120 grey picture of smooth blobs and a few
hard-edged shapes, enough to show the segmentation at work."""
import math
import os

W, H = 160, 120


def grey(x, y):
    v = 110 + 40 * math.sin(x / 11.0) * math.cos(y / 9.0)
    if (x - 50) ** 2 + (y - 60) ** 2 < 30 ** 2:
        v += 70
    if 95 <= x < 140 and 20 <= y < 55:
        v -= 80
    if 100 <= x < 150 and 75 <= y < 105 and (x + y) % 40 < 20:
        v += 50
    return max(0, min(255, int(round(v))))


pixels = bytes(grey(x, y) for y in range(H) for x in range(W))
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.pgm")
with open(path, "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (W, H) + pixels)
