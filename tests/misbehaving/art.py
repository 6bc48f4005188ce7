"""Bitmaps of the misbehaving fixture gauges: a plain background and a needle."""

from artwork.bitmap import main, new_surface


def filled(width, height, colour):
    surface, c = new_surface(width, height)
    c.set_source_rgb(*(v / 255 for v in colour))
    c.rectangle(0, 0, width, height)
    c.fill()
    return surface, [colour]


main({
    0x1000: lambda: filled(40, 30, (70, 70, 90)),
    0x2000: lambda: filled(12, 3, (230, 230, 230)),
})
