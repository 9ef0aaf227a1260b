"""Writes the deterministic 36 x 28 RGBA source image of the fixtures:
gradients, hard edges and a varying alpha, so every block differs."""
import sys

from PIL import Image

WIDTH, HEIGHT = 36, 28
image = Image.new("RGBA", (WIDTH, HEIGHT))
for y in range(HEIGHT):
    for x in range(WIDTH):
        r = (x * 7) % 256
        g = (y * 9) % 256
        b = 255 if (x // 6 + y // 5) % 2 else 40
        a = 255 if x < 18 else (x * 13 + y * 5) % 256
        image.putpixel((x, y), (r, g, b, a))
image.save(sys.argv[1])
