"""Bitmaps of the misbehaving fixture gauges: a plain background and a needle."""

from artwork.bitmap import filled, main


main({
    0x1000: lambda: filled(40, 30, (70, 70, 90)),
    0x2000: lambda: filled(12, 3, (230, 230, 230)),
})
