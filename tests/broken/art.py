"""Bitmaps of the broken fixture gauge: plain shapes, as in the good fixture."""

from artwork.bitmap import filled, main


main({
    0x1000: lambda: filled(40, 30, (90, 90, 90)),
    0x2000: lambda: filled(8, 8, (200, 0, 0)),
    0x2003: lambda: filled(8, 8, (0, 160, 0)),
})
