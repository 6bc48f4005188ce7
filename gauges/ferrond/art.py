"""Bitmaps of the VS light: a black square, then the lamp lit green, yellow and red
with the legend VS cut out in black."""

import cairo

from artwork.bitmap import main, new_surface

SIZE = 30
GREEN = (0, 192, 0)
YELLOW = (192, 192, 0)
RED = (192, 0, 0)
BLACK = (0, 0, 0)

LEGEND_FONT = "DejaVu Sans"
# Each letter's ink box, in whole pixels: (first column, first row, last column, last row).
LETTER_V = (3, 6, 12, 23)
LETTER_S = (17, 6, 26, 23)


def fitted_letter(c, letter, box):
    """Adds the outline of `letter` to the path, stretched so its ink fills `box`."""
    scratch = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 1, 1))
    scratch.select_font_face(LEGEND_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    scratch.set_font_size(100)
    scratch.text_path(letter)
    x0, y0, x1, y1 = scratch.fill_extents()
    left, top, right, bottom = box
    c.save()
    c.translate(left, top)
    c.scale((right + 1 - left) / (x1 - x0), (bottom + 1 - top) / (y1 - y0))
    c.translate(-x0, -y0)
    c.append_path(scratch.copy_path())
    c.restore()


def dark():
    surface, _ = new_surface(SIZE, SIZE)
    return surface, []


def lamp(field):
    def draw():
        surface, c = new_surface(SIZE, SIZE)
        c.set_source_rgb(*(v / 255 for v in field))
        c.paint()
        fitted_letter(c, "V", LETTER_V)
        fitted_letter(c, "S", LETTER_S)
        c.set_source_rgb(*BLACK)
        c.fill()
        return surface, [field]

    return draw


main({
    0x1000: dark,
    0x2000: dark,
    0x2003: lamp(GREEN),
    0x2006: lamp(YELLOW),
    0x2009: lamp(RED),
})
