"""The pictures of the quadrant's icons: the parking-brake handle released and set
(0x6000, 0x6003), the gear-lever knob down and up (0x7000, 0x7003) and the three
states of a gear light (0x7100, 0x7103, 0x7106)."""

import math

import cairo

from drawing import LEGEND, NEAR_BLACK, bevelled, flatten, legend, mix, rgb, rounded_rectangle
from artwork.bitmap import new_surface

BRAKE_SIZE = (91, 65)
# The ring the handle's stem goes into, centred on the stem's axis. Its lowest
# row is 63 in both pictures.
RING_CENTRE = (40, 56.5)
RING_RADII = (16, 7.5)
HOLE_RADII = (9, 4)
BAR_HALF_LENGTH = 32
BAR_HEIGHT = 19
BAR_RADIUS = 4
STEM_WIDTH = 8
BRAKE_RED = (196, 32, 30)
RING = (46, 46, 50)
HOLE = (16, 16, 18)

GEAR_SIZE = (52, 75)
WHEEL_COLUMNS = (19, 49)          # columns 19-48
WHEEL_HEIGHT = 67
IVORY = (232, 228, 212)

LIGHT_SIZE = (28, 24)
GREEN_LIT = (70, 232, 86)
GREEN_DULL = (56, 96, 60)
RED_LIT = (226, 40, 34)
LENS_DARK = (30, 33, 32)
LENS_BLACK = (14, 14, 14)


def _ring(c, front_only=False):
    cx, cy = RING_CENTRE
    rx, ry = RING_RADII
    hx, hy = HOLE_RADII
    c.save()
    if front_only:
        c.rectangle(cx - rx - 1, cy, 2 * rx + 2, ry + 1)
        c.clip()
    c.save()
    c.translate(cx, cy)
    c.scale(rx, ry)
    c.arc(0, 0, 1, 0, 2 * math.pi)
    c.restore()
    c.save()
    c.translate(cx, cy)
    c.scale(hx, hy)
    c.arc_negative(0, 0, 1, 2 * math.pi, 0)
    c.restore()
    gradient = cairo.LinearGradient(0, cy - ry, 0, cy + ry)
    gradient.add_color_stop_rgb(0, *rgb(mix(RING, (0, 0, 0), 0.3)))
    gradient.add_color_stop_rgb(1, *rgb(mix(RING, (160, 160, 160), 0.35)))
    c.set_source(gradient)
    c.fill()
    c.restore()


def _hole(c):
    cx, cy = RING_CENTRE
    hx, hy = HOLE_RADII
    c.save()
    c.translate(cx, cy)
    c.scale(hx, hy)
    c.arc(0, 0, 1, 0, 2 * math.pi)
    c.restore()
    c.set_source_rgb(*rgb(HOLE))
    c.fill()


def _handle(c, stem_length):
    """The T-handle in its own frame: the stem's foot at (0, 0), the stem rising
    to the red bar."""
    c.rectangle(-STEM_WIDTH / 2, -stem_length - 2, STEM_WIDTH, stem_length + 2)
    gradient = cairo.LinearGradient(-STEM_WIDTH / 2, 0, STEM_WIDTH / 2, 0)
    gradient.add_color_stop_rgb(0, *rgb((80, 82, 86)))
    gradient.add_color_stop_rgb(0.4, *rgb((184, 186, 190)))
    gradient.add_color_stop_rgb(1, *rgb((70, 72, 76)))
    c.set_source(gradient)
    c.fill()
    top = -stem_length - BAR_HEIGHT
    bevelled(c, lambda c: rounded_rectangle(c, -BAR_HALF_LENGTH, top, 2 * BAR_HALF_LENGTH, BAR_HEIGHT, BAR_RADIUS),
             BRAKE_RED, mix(BRAKE_RED, (255, 255, 255), 0.35), mix(BRAKE_RED, (0, 0, 0), 0.5), 1.5)
    legend(c, "PARKING", top + 3, top + 8, 0, align="centre")
    legend(c, "BRAKE", top + 11, top + 16, 0, align="centre")


def _brake(angle, stem_length):
    surface, c = new_surface(*BRAKE_SIZE)
    _ring(c)
    _hole(c)
    c.save()
    c.translate(*RING_CENTRE)
    c.rotate(angle)
    _handle(c, stem_length)
    c.restore()
    # The ring's front lip stays over the foot of the stem.
    _ring(c, front_only=True)
    return flatten(surface)


def _rows(image):
    """First and last row holding any non-black pixel."""
    rows = [y for y in range(image.height) if any(image.getpixel((x, y)) != (0, 0, 0) for x in range(image.width))]
    return rows[0], rows[-1]


def brake_released():
    """The handle lying level over its ring: rows 25-63."""
    stem_length = RING_CENTRE[1] - 25 - BAR_HEIGHT
    image = _brake(0.0, stem_length)
    assert _rows(image) == (25, 63), _rows(image)
    return image, [NEAR_BLACK, BRAKE_RED, LEGEND]


def brake_set():
    """The handle pulled out and turned 30 degrees clockwise: rows 1-63. The stem
    is lengthened, a step at a time, until the bar's top corner reaches row 1."""
    stem_length = RING_CENTRE[1] - 25 - BAR_HEIGHT
    while True:
        image = _brake(math.radians(30), stem_length)
        if _rows(image)[0] <= 1:
            break
        stem_length += 0.25
    assert _rows(image) == (1, 63), _rows(image)
    return image, [NEAR_BLACK, BRAKE_RED, LEGEND]


def gear_knob(top):
    """The gear lever's knob, a pale ribbed wheel seen edge-on: columns 19-48,
    rows top..top+66."""
    surface, c = new_surface(*GEAR_SIZE)
    x0, x1 = WHEEL_COLUMNS
    width = x1 - x0
    rounded_rectangle(c, x0, top, width, WHEEL_HEIGHT, 9)
    across = cairo.LinearGradient(x0, 0, x1, 0)
    across.add_color_stop_rgb(0, *rgb(mix(IVORY, (90, 88, 80), 0.55)))
    across.add_color_stop_rgb(0.35, *rgb(IVORY))
    across.add_color_stop_rgb(0.6, *rgb(mix(IVORY, (120, 116, 104), 0.2)))
    across.add_color_stop_rgb(1, *rgb(mix(IVORY, (90, 88, 80), 0.6)))
    c.set_source(across)
    c.fill_preserve()
    # The rim curves away at the top and bottom of the wheel.
    along = cairo.LinearGradient(0, top, 0, top + WHEEL_HEIGHT)
    along.add_color_stop_rgba(0, 0.2, 0.2, 0.18, 0.55)
    along.add_color_stop_rgba(0.18, 0.2, 0.2, 0.18, 0.0)
    along.add_color_stop_rgba(0.82, 0.2, 0.2, 0.18, 0.0)
    along.add_color_stop_rgba(1, 0.2, 0.2, 0.18, 0.6)
    c.set_source(along)
    c.fill()
    # Two dark grooves round the rim.
    for groove in (x0 + 9, x0 + 19):
        c.rectangle(groove, top + 3, 2, WHEEL_HEIGHT - 6)
        c.set_source_rgb(*rgb((70, 66, 58)))
        c.fill()
        c.rectangle(groove + 2, top + 3, 1, WHEEL_HEIGHT - 6)
        c.set_source_rgb(*rgb((246, 244, 236)))
        c.fill()
    image = flatten(surface)
    assert _rows(image) == (top, top + WHEEL_HEIGHT - 1), _rows(image)
    return image, [NEAR_BLACK, IVORY]


def gear_knob_down():
    return gear_knob(8)


def gear_knob_up():
    return gear_knob(0)


def gear_light(upper, lower, legend_colour, hatched):
    """A framed light: the upper half shows `upper` (red hatched in transit), the
    lower half `lower` with the legend DN."""
    surface, c = new_surface(*LIGHT_SIZE)
    w, h = LIGHT_SIZE
    bevelled(c, lambda c: rounded_rectangle(c, 0, 0, w, h, 4), (74, 76, 80), (150, 152, 156), (36, 38, 42), 1.5)
    lens = (3, 3, w - 6, h - 6)
    lx, ly, lw, lh = lens
    half = lh / 2
    c.rectangle(lx, ly, lw, lh)
    c.set_source_rgb(*rgb(LENS_BLACK))
    c.fill()
    c.rectangle(lx + 1, ly + 1, lw - 2, half - 1.5)
    c.set_source_rgb(*rgb(upper))
    c.fill()
    if hatched:
        c.save()
        c.rectangle(lx + 1, ly + 1, lw - 2, half - 1.5)
        c.clip()
        c.set_line_width(1.6)
        c.set_source_rgb(*rgb(LENS_BLACK))
        for k in range(-2, 8):
            c.move_to(lx + k * 4.5, ly + half)
            c.line_to(lx + k * 4.5 + half, ly)
        c.stroke()
        c.restore()
    c.rectangle(lx + 1, ly + half + 0.5, lw - 2, half - 1.5)
    c.set_source_rgb(*rgb(lower))
    c.fill()
    legend(c, "DN", ly + 11, ly + 16, w / 2, align="centre", colour=legend_colour)
    return flatten(surface), [NEAR_BLACK, LENS_BLACK, GREEN_LIT, RED_LIT, LENS_DARK, GREEN_DULL]


def gear_light_down():
    return gear_light(LENS_DARK, GREEN_LIT, LENS_BLACK, hatched=False)


def gear_light_up():
    return gear_light(LENS_DARK, LENS_DARK, GREEN_DULL, hatched=False)


def gear_light_transit():
    return gear_light(RED_LIT, LENS_DARK, GREEN_DULL, hatched=True)
