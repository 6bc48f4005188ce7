"""Bitmap of the text windows panel: three framed boxes side by side."""

from artwork.bitmap import main, new_surface

WIDTH, HEIGHT = 95, 29
BOX_WIDTH = 31
BOX_LEFT_EDGES = (0, 32, 64)  # columns 31 and 63 between the boxes stay black
FRAME = (89, 89, 89)
INTERIOR = (8, 8, 8)  # also the windows' background colour, 0x00080808


def fill(c, colour, x, y, width, height):
    # Whole-pixel rectangles: no edge is blended.
    c.set_source_rgb(*(v / 255 for v in colour))
    c.rectangle(x, y, width, height)
    c.fill()


def background():
    surface, c = new_surface(WIDTH, HEIGHT)
    for left in BOX_LEFT_EDGES:
        fill(c, FRAME, left, 0, BOX_WIDTH, HEIGHT)
        fill(c, INTERIOR, left + 1, 1, BOX_WIDTH - 2, HEIGHT - 2)
    return surface, [FRAME, INTERIOR]


main({0x1000: background})
