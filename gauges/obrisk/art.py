"""Bitmaps of the gear indicator: a black square and a green G on black."""

from artwork.bitmap import fitted_letter, main, new_surface

SIZE = 30
GREEN = (0, 129, 0)

LETTER_FONT = "DejaVu Sans"
# The G's ink box, in whole pixels: (first column, first row, last column, last row).
LETTER_G = (4, 4, 26, 26)


def black():
    surface, _ = new_surface(SIZE, SIZE)
    return surface, []


def letter_g():
    surface, c = new_surface(SIZE, SIZE)
    fitted_letter(c, "G", LETTER_G, LETTER_FONT)
    c.set_source_rgb(*(v / 255 for v in GREEN))
    c.fill()
    return surface, [GREEN]


main({
    0x1000: black,
    0x2000: black,
    0x2003: letter_g,
})
