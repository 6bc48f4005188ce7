"""Bitmaps of the broken fixture gauge: plain shapes, as in the good fixture."""

from artwork.bitmap import main, new_surface


def filled(width, height, colour):
    surface, c = new_surface(width, height)
    c.set_source_rgb(*(v / 255 for v in colour))
    c.rectangle(0, 0, width, height)
    c.fill()
    return surface, [colour]


main({
    0x1000: lambda: filled(40, 30, (90, 90, 90)),
    0x2000: lambda: filled(8, 8, (200, 0, 0)),
    0x2003: lambda: filled(8, 8, (0, 160, 0)),
})
