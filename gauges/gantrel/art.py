"""Bitmaps of the flap indicator: a black square, a green serif F on black, and the
small green marker that slides beside the letter."""

from artwork.bitmap import fitted_letter, main, new_surface

SIZE = 30
GREEN = (0, 128, 0)

LETTER_FONT = "DejaVu Serif"
# The F's ink box, in whole pixels: (first column, first row, last column, last row).
LETTER_F = (6, 4, 28, 26)
MARKER_SIZE = 5


def black():
    surface, _ = new_surface(SIZE, SIZE)
    return surface, []


def letter_f():
    surface, c = new_surface(SIZE, SIZE)
    fitted_letter(c, "F", LETTER_F, LETTER_FONT)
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
