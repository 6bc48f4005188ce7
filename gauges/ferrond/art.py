"""Bitmaps of the VS light: a black square, then the lamp lit green, yellow and red
with the legend VS cut out in black."""

from artwork.bitmap import fitted_letter, main, new_surface

SIZE = 30
GREEN = (0, 192, 0)
YELLOW = (192, 192, 0)
RED = (192, 0, 0)
BLACK = (0, 0, 0)

LEGEND_FONT = "DejaVu Sans"
# Each letter's ink box, in whole pixels: (first column, first row, last column, last row).
LETTER_V = (3, 6, 12, 23)
LETTER_S = (17, 6, 26, 23)


def dark():
    surface, _ = new_surface(SIZE, SIZE)
    return surface, []


def lamp(field):
    def draw():
        surface, c = new_surface(SIZE, SIZE)
        c.set_source_rgb(*(v / 255 for v in field))
        c.paint()
        fitted_letter(c, "V", LETTER_V, LEGEND_FONT)
        fitted_letter(c, "S", LETTER_S, LEGEND_FONT)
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
