"""Bitmaps of the flap indicator: a black square, a green serif F on black, and the
small green marker that slides beside the letter."""

import cairo

from artwork.bitmap import main, new_surface

SIZE = 30
GREEN = (0, 128, 0)

LETTER_FONT = "DejaVu Serif"
# The F's ink box, in whole pixels: (first column, first row, last column, last row).
LETTER_F = (6, 4, 28, 26)
MARKER_SIZE = 5


def fitted_letter(c, letter, box):
    """Adds the outline of `letter` to the path, stretched so its ink fills `box`."""
    scratch = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 1, 1))
    scratch.select_font_face(LETTER_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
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


def black():
    surface, _ = new_surface(SIZE, SIZE)
    return surface, []


def letter_f():
    surface, c = new_surface(SIZE, SIZE)
    fitted_letter(c, "F", LETTER_F)
    c.set_source_rgb(*(v / 255 for v in GREEN))
    c.fill()
    return surface, [GREEN]


def marker():
    surface, c = new_surface(MARKER_SIZE, MARKER_SIZE)
    c.set_source_rgb(*(v / 255 for v in GREEN))
    c.paint()
    return surface, [GREEN]


main({
    0x1000: black,
    0x2000: black,
    0x2003: letter_f,
    0x3000: marker,
})
