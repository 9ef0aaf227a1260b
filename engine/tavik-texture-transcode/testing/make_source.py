"""Writes the deterministic source images of the fixtures.

source.png (36 x 28 RGBA): gradients, a hard-edged blue checker and a varying
alpha, so every block differs. opaque.png (64 x 48 RGB): smooth areas, soft
and hard edges, and flat patches, for the opaque block modes.
grey_alpha.png (32 x 32 luminance-alpha): for the luminance-alpha modes.
smooth.png (32 x 32 RGBA), correlated_la.png (32 x 32 luminance-alpha whose
alpha follows luminance) and dither.png (32 x 32 RGB of two colours mixed in
a few fixed steps): for the remaining single-subset modes. stripes.png
(32 x 32 RGB): blocks with one row or column (row 1 or 2, column 1 or 2) on
a colour ramp of its own, the rest on another, for two-subset patterns that
split a block into a stripe and what lies either side of it."""
import math
import random
import sys

from PIL import Image


def source(path):
    width, height = 36, 28
    image = Image.new("RGBA", (width, height))
    for y in range(height):
        for x in range(width):
            r = (x * 7) % 256
            g = (y * 9) % 256
            b = 255 if (x // 6 + y // 5) % 2 else 40
            a = 255 if x < 18 else (x * 13 + y * 5) % 256
            image.putpixel((x, y), (r, g, b, a))
    image.save(path)


def opaque(path):
    width, height = 64, 48
    image = Image.new("RGB", (width, height))
    for y in range(height):
        for x in range(width):
            if x < 16 and y < 16:
                colour = (90, 140, 200)  # flat patch
            elif x >= 48:
                colour = (255, 40, 40) if (x + y) % 7 < 3 else (20, 200, 60)  # hard diagonal stripes
            else:
                colour = (
                    int(127 + 120 * math.sin(x / 5.0)),
                    int(127 + 120 * math.cos(y / 7.0)),
                    int((x * y) % 256),
                )
            image.putpixel((x, y), colour)
    image.save(path)


def grey_alpha(path):
    size = 32
    image = Image.new("LA", (size, size))
    for y in range(size):
        for x in range(size):
            image.putpixel((x, y), ((x * 8) % 256, 255 - ((x + y) * 4) % 256 if y % 8 < 6 else 0))
    image.save(path)


def smooth(path):
    image = Image.new("RGBA", (32, 32))
    for y in range(32):
        for x in range(32):
            image.putpixel((x, y), (int(127 + 100 * math.sin(x / 9)), int(127 + 100 * math.cos(y / 11)),
                                    (x * 3 + y * 2) % 256, int(200 + 50 * math.sin((x + y) / 13))))
    image.save(path)


def correlated_la(path):
    image = Image.new("LA", (32, 32))
    for y in range(32):
        for x in range(32):
            luminance = int(127 + 100 * math.sin((x + y) / 7))
            image.putpixel((x, y), (luminance, 255 - luminance // 2))
    image.save(path)


def dither(path):
    chooser = random.Random(3)
    low, high = (20, 40, 60), (220, 180, 100)
    image = Image.new("RGB", (32, 32))
    for y in range(32):
        for x in range(32):
            steps = 3 if x < 16 else 7
            t = chooser.randint(0, steps) / steps
            image.putpixel((x, y), tuple(int(a + (b - a) * t) for a, b in zip(low, high)))
    image.save(path)


def stripes(path):
    chooser = random.Random(5)
    image = Image.new("RGB", (32, 32))
    for by in range(8):
        for bx in range(8):
            kind = (bx + by * 8) % 4  # row 1, column 2, row 2, column 1
            outer = [[chooser.randint(0, 255) for _ in range(3)] for _ in range(2)]
            inner = [[chooser.randint(0, 255) for _ in range(3)] for _ in range(2)]
            for y in range(4):
                for x in range(4):
                    inside = (y == 1, x == 2, y == 2, x == 1)[kind]
                    t = (x if kind % 2 == 0 else y) / 3 if inside else (x + y) / 6
                    low, high = inner if inside else outer
                    colour = tuple(int(a + (b - a) * t) for a, b in zip(low, high))
                    image.putpixel((bx * 4 + x, by * 4 + y), colour)
    image.save(path)


folder = sys.argv[1]
source(f"{folder}/source.png")
opaque(f"{folder}/opaque.png")
grey_alpha(f"{folder}/grey_alpha.png")
smooth(f"{folder}/smooth.png")
correlated_la(f"{folder}/correlated_la.png")
dither(f"{folder}/dither.png")
stripes(f"{folder}/stripes.png")
