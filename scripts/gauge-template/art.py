"""Bitmaps of @name@: a dial face with a scale and a button below it, and the
needle that turns over the scale. Every size, position and colour that the records
or the tests need is a constant here, handed to them as @name@_art.h (the `header`
given to main at the end)."""

import math

from artwork.bitmap import main, new_surface, rgb, supersampled
from artwork.header import Box, Colour, NeedleRow, Point

WIDTH, HEIGHT = @WIDTH@, @HEIGHT@
CENTRE = Point(WIDTH // 2, HEIGHT // 2)
RADIUS = min(WIDTH, HEIGHT) // 2 - 2  # the face's edge

FACE = Colour(36, 38, 44)
MARKS = Colour(235, 235, 235)
NEEDLE = Colour(255, 150, 20)
BUTTON = Colour(96, 100, 110)

# The scale runs from SCALE_LOW at the lower left, clockwise over the top, to
# SCALE_HIGH at the lower right: 270 degrees, with a row of the needle's table at
# each major mark.
SCALE_LOW, SCALE_HIGH = 0.0, 100.0
START_DEGREES, SWEEP_DEGREES = 225.0, -270.0  # counter-clockwise from +x, as in maths
MAJOR_MARKS = 5
MINOR_PER_MAJOR = 4
MARK_RADIUS = RADIUS - 3  # the outer end of the marks, where the table's points lie
MARK_LENGTH = max(3, RADIUS // 6)

# The needle as stored points along +x; it turns about NEEDLE_PIVOT, which the
# records place on CENTRE.
NEEDLE_LENGTH = MARK_RADIUS - MARK_LENGTH  # from the pivot to the tip
NEEDLE_TAIL = max(2, RADIUS // 10)
NEEDLE_WIDTH = 5
NEEDLE_PIVOT = Point(NEEDLE_TAIL, NEEDLE_WIDTH // 2)

# The button, in the quarter below the centre that the scale leaves free.
BUTTON_WIDTH, BUTTON_HEIGHT = max(8, RADIUS * 3 // 5), max(5, RADIUS // 4)
BUTTON_BOX = Box(CENTRE.x - BUTTON_WIDTH // 2, CENTRE.y + RADIUS // 2, BUTTON_WIDTH, BUTTON_HEIGHT)


def scale_point(value, radius):
    """Where `value` lies on the scale, `radius` pixels from the centre."""
    angle = math.radians(START_DEGREES + SWEEP_DEGREES * (value - SCALE_LOW) / (SCALE_HIGH - SCALE_LOW))
    return CENTRE.x + 0.5 + radius * math.cos(angle), CENTRE.y + 0.5 - radius * math.sin(angle)


def major_values():
    step = (SCALE_HIGH - SCALE_LOW) / (MAJOR_MARKS - 1)
    return [SCALE_LOW + step * i for i in range(MAJOR_MARKS)]


# Rows 67.5 degrees apart: the needle turns the shorter way between them, so each
# step stays well under half a turn.
NEEDLE_TABLE = [NeedleRow(v, *(math.floor(c) for c in scale_point(v, MARK_RADIUS))) for v in major_values()]


def background():
    def draw(c):
        c.arc(CENTRE.x + 0.5, CENTRE.y + 0.5, RADIUS, 0, 2 * math.pi)
        c.set_source_rgb(*rgb(FACE))
        c.fill()
        c.set_source_rgb(*rgb(MARKS))
        minor_count = (MAJOR_MARKS - 1) * MINOR_PER_MAJOR
        for i in range(minor_count + 1):
            value = SCALE_LOW + (SCALE_HIGH - SCALE_LOW) * i / minor_count
            major = i % MINOR_PER_MAJOR == 0
            c.set_line_width(2.0 if major else 1.0)
            c.move_to(*scale_point(value, MARK_RADIUS))
            c.line_to(*scale_point(value, MARK_RADIUS - (MARK_LENGTH if major else MARK_LENGTH / 2)))
            c.stroke()
        c.set_source_rgb(*rgb(BUTTON))
        c.rectangle(*BUTTON_BOX)
        c.fill()

    return supersampled(WIDTH, HEIGHT, draw), [FACE, MARKS, BUTTON]


def needle():
    # Whole pixels of one colour: the needle keeps its colour exactly wherever it turns.
    surface, c = new_surface(NEEDLE_TAIL + NEEDLE_LENGTH + 1, NEEDLE_WIDTH)
    c.set_source_rgb(*rgb(NEEDLE))
    c.rectangle(0, 0, NEEDLE_TAIL + NEEDLE_LENGTH + 1, NEEDLE_WIDTH)
    c.fill()
    return surface, [NEEDLE]


main(
    {
        0x1000: background,
        0x2000: needle,
    },
    header={
        "width": WIDTH,
        "height": HEIGHT,
        "centre": CENTRE,
        "needlePivot": NEEDLE_PIVOT,
        "needleLength": NEEDLE_LENGTH,
        "needleTable": NEEDLE_TABLE,
        "scaleLow": SCALE_LOW,
        "scaleHigh": SCALE_HIGH,
        "buttonBox": BUTTON_BOX,
        "faceColour": FACE,
        "needleColour": NEEDLE,
        "buttonColour": BUTTON,
    },
)
