"""Bitmaps of the navigation display: the dial, its top mark and the needle disc.

The dial is a near-black face in a grey-brown machined bezel about five pixels
wide, lit from the upper left, with its corners cut off diagonally; outside the
cut corners it is black, the host's transparent colour. The needle is a disc of
the face's own colour, so only its pointer bar shows as it turns over the face.
"""

from artwork.bitmap import (
    bevelled_frame, cut_corner_outline, inset_outline, main, new_surface, outline_path, rgb, supersampled,
)
from artwork.header import Point

FACE = (12, 12, 12)
MARK = (162, 150, 150)
BAR = (117, 101, 97)
BEZEL = (112, 100, 92)        # grey-brown; each facet is this colour lit or shaded

DIAL_SIZE = 125
CORNER_CUT = 11               # pixels cut off each corner along both edges
# The bezel from the outside in: a rounded outer lip, the flat top, a chamfer
# sloping down to the face, and the face's own shadowed recess under the rim.
BEZEL_PROFILE = [
    (1.0, 0.55),
    (2.0, 0.18),
    (2.0, -0.45),
    (1.5, -0.35, FACE),
]

MARK_SIZE = 5

NEEDLE_SIZE = 93
BAR_TOP, BAR_BOTTOM = 43, 47  # rows, inclusive
BAR_FROM = 46                 # the disc's centre column; the bar runs to the right edge


def dial():
    outline = cut_corner_outline(0, 0, DIAL_SIZE, DIAL_SIZE, CORNER_CUT)

    def draw(c):
        # The face reaches under the bezel so that the two meet without a seam.
        c.set_source_rgb(*rgb(FACE))
        outline_path(c, inset_outline(outline, 2.5))
        c.fill()
        bevelled_frame(c, outline, BEZEL_PROFILE, BEZEL, sheen=0.12)

    # Outside the cut corners lies the panel: the diagonal edges stay crisp.
    return supersampled(DIAL_SIZE, DIAL_SIZE, draw, edges="crisp"), [FACE]


def top_mark():
    surface, c = new_surface(MARK_SIZE, MARK_SIZE)
    c.set_source_rgb(*rgb(MARK))
    c.paint()
    return surface, [MARK]


def needle():
    def draw(c):
        centre = NEEDLE_SIZE / 2
        c.set_source_rgb(*rgb(FACE))
        c.arc(centre, centre, centre, 0, 6.283185307179586)
        c.fill()
        c.set_source_rgb(*rgb(BAR))
        c.rectangle(BAR_FROM, BAR_TOP, NEEDLE_SIZE - BAR_FROM, BAR_BOTTOM - BAR_TOP + 1)
        c.fill()

    # The disc turns over the face: its rim stays crisp so that no darker ring
    # than the face itself is left where it meets the corners' black.
    return supersampled(NEEDLE_SIZE, NEEDLE_SIZE, draw, edges="crisp"), [FACE, BAR]


main(
    {
        0x1000: dial,
        0x2000: top_mark,
        0x3000: needle,
    },
    # What the records place by these pictures (torvane_art.h).
    header={
        "dialSize": DIAL_SIZE,
        "dialCentre": Point(DIAL_SIZE // 2, DIAL_SIZE // 2),
        "needlePivot": Point(NEEDLE_SIZE // 2, NEEDLE_SIZE // 2),  # the disc's centre pixel
        "topMarkPosition": Point(DIAL_SIZE // 2 - MARK_SIZE // 2, 0),  # centred on the top edge
    },
)
