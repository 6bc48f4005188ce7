"""Bitmaps of kelpiro, the radio-altitude readout: the black strip under its five
places, and the ten digit images that every digit readout shares."""

from artwork.bitmap import main
from gauges.digits.art_digits import PLACE_SIZE, digit_pictures, draw_background

PLACES = 5

main({
    0x1000: lambda: draw_background(PLACES * PLACE_SIZE, PLACE_SIZE),
    **digit_pictures(),
})
