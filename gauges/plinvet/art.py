"""Bitmaps of plinvet, the airspeed readout: a black strip of four places, 30 pixels
each, and the ten digit images shared by every digit readout."""

from artwork.bitmap import main
from gauges.digits.art_digits import PLACE_SIZE, digit_pictures, draw_background

PLACES = 4

main({
    0x1000: lambda: draw_background(PLACES * PLACE_SIZE, PLACE_SIZE),
    **digit_pictures(),
})
