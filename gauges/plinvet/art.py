"""Bitmaps of plinvet, the airspeed readout: the black strip under its four
places, and the ten digit images that every digit readout shares."""

from artwork.bitmap import main
from gauges.digits.art_digits import PLACE_SIZE, digit_pictures, draw_background

PLACES = 4

main({
    0x1000: lambda: draw_background(PLACES * PLACE_SIZE, PLACE_SIZE),
    **digit_pictures(),
})
