"""The quadrant face (0x1000), 320 x 329: a grey panel with the spoiler slot at the
left, the power-lever housing in the middle, the gear lights and gear lever at the
upper right, the flap track at the lower right and the parking-brake placard at the
lower left. Mark rows are the face's pixel rows; the mouse zones lie over them."""

import math

import cairo

from drawing import (LEGEND, PANEL, PANEL_DARK, PANEL_LIGHT, RECESS, bevelled, flatten, legend, mix, rgb,
                     rounded_rectangle, screw, vertical_legend)
from artwork.bitmap import new_surface

WIDTH, HEIGHT = 320, 329

HOUSING = mix(PANEL, PANEL_LIGHT, 0.18)
TRACK = mix(PANEL, PANEL_DARK, 0.45)
PLATE = mix(PANEL, PANEL_DARK, 0.55)
PLACARD_RULE = mix(PANEL, LEGEND, 0.55)

# Spoiler marks, left of the slot: (text, first row, last row).
SPOILER_MARKS = [("RET", 52, 60), ("ARM", 105, 113), ("EXT", 159, 167)]
SPOILER_MARK_RIGHT = 41

# Power-lever marks, on both sides of the housing. CUT OFF takes two lines.
POWER_MARKS = [("APR", 90, 98), ("T/O", 110, 119), ("MCT", 132, 141), ("MCR", 154, 162), ("IDLE", 197, 206),
               ("CUT", 222, 230), ("OFF", 235, 243)]
OVERLINED = {"APR", "T/O", "MCT", "MCR", "IDLE", "CUT"}
HOUSING_BOX = (120, 42, 76, 224)          # x, y, w, h
POWER_SLOTS = [(130, 50, 15, 210), (170, 50, 15, 210)]
LEFT_MARKS_RIGHT = 116
RIGHT_MARKS_LEFT = 200
POWER_MARK_SQUEEZE = 0.85

# Flap marks, turned, right of the track.
FLAP_MARKS = [("UP", 180, 205), ("8", 220, 230), ("20", 244, 269), ("DN", 281, 305)]
FLAP_MARK_LEFT, FLAP_MARK_THICKNESS = 301, 13
FLAP_TRACK = (246, 165, 51, 155)
# Flap-speed placard, left of the track: each speed beside its flap mark.
VFE_BOX = (222, 164, 22, 138)
VFE_SPEEDS = [("250", 222, 228), ("200", 253, 259), ("150", 290, 296)]


def rectangle_shape(x, y, w, h, r):
    return lambda c: rounded_rectangle(c, x, y, w, h, r)


def raised(c, box, r, base=PANEL, depth=1.5):
    bevelled(c, rectangle_shape(*box, r), base, PANEL_LIGHT, PANEL_DARK, depth)


def recessed(c, box, r, base=RECESS, depth=1.5):
    bevelled(c, rectangle_shape(*box, r), base, PANEL_DARK, PANEL_LIGHT, depth)


def rule(c, x0, x1, row, colour=LEGEND):
    """A one-pixel horizontal line over columns x0..x1-1 of one row."""
    c.rectangle(x0, row, x1 - x0, 1)
    c.set_source_rgb(*rgb(colour))
    c.fill()


def arrow_head(c, x, y, dx, dy, size):
    """A filled triangle pointing along (dx, dy) with its tip at (x, y)."""
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    c.move_to(x, y)
    c.line_to(x - ux * size - uy * size * 0.6, y - uy * size + ux * size * 0.6)
    c.line_to(x - ux * size + uy * size * 0.6, y - uy * size - ux * size * 0.6)
    c.close_path()
    c.fill()


def spoiler_section(c):
    recessed(c, (44, 35, 14, 150), 5)
    vertical_legend(c, "SPOILER", 70, 125, 62, 10)
    for text, top, bottom in SPOILER_MARKS:
        left, _ = legend(c, text, top, bottom, SPOILER_MARK_RIGHT, align="right")
        rule(c, math.floor(left), 43, top - 3)


def power_section(c):
    x, y, w, h = HOUSING_BOX
    raised(c, HOUSING_BOX, 6, base=HOUSING, depth=2)
    for slot in POWER_SLOTS:
        recessed(c, slot, 4)
    for text, top, bottom in POWER_MARKS:
        left, _ = legend(c, text, top, bottom, LEFT_MARKS_RIGHT, align="right", squeeze=POWER_MARK_SQUEEZE)
        _, right = legend(c, text, top, bottom, RIGHT_MARKS_LEFT, align="left", squeeze=POWER_MARK_SQUEEZE)
        if text in OVERLINED:
            # The overline runs from the mark to the housing: the lever's detent.
            rule(c, math.floor(left), x, top - 3)
            rule(c, x + w, math.ceil(right), top - 3)
    legend(c, "REVERSE", 271, 278, x + w / 2, align="centre")


def gear_section(c):
    # The lights sit on a dark plate; the lever's wheel rides in a deep slot.
    recessed(c, (245, 2, 70, 54), 5, base=PLATE)
    legend(c, "GEAR", 58, 66, 281.5, align="centre")
    recessed(c, (263, 68, 37, 82), 8)
    # UP, a double arrow and DN, left of the slot.
    legend(c, "UP", 74, 80, 255.5, align="centre")
    legend(c, "DN", 136, 142, 255.5, align="centre")
    c.set_source_rgb(*rgb(LEGEND))
    c.rectangle(254.5, 89, 2, 39)
    c.fill()
    arrow_head(c, 255.5, 84, 0, -1, 6)
    arrow_head(c, 255.5, 133, 0, 1, 6)
    # The small round knob right of the slot.
    gradient = cairo.RadialGradient(307.5, 107.5, 0.5, 309, 109, 6)
    gradient.add_color_stop_rgb(0, *rgb((190, 192, 196)))
    gradient.add_color_stop_rgb(1, *rgb((70, 72, 78)))
    c.arc(309.5, 109.5, 6.5, 0, 2 * math.pi)
    c.set_source_rgb(*rgb(PANEL_DARK))
    c.fill()
    c.arc(309, 109, 5.5, 0, 2 * math.pi)
    c.set_source(gradient)
    c.fill()


def flap_section(c):
    tx, ty, tw, th = FLAP_TRACK
    legend(c, "FLAPS", 153, 161, tx + tw / 2, align="centre")
    recessed(c, FLAP_TRACK, 4, base=TRACK)
    recessed(c, (tx + 20, ty + 7, 11, th - 14), 4)
    for text, top, bottom in FLAP_MARKS:
        vertical_legend(c, text, top, bottom, FLAP_MARK_LEFT, FLAP_MARK_THICKNESS)
    x, y, w, h = VFE_BOX
    c.rectangle(x + 0.5, y + 0.5, w - 1, h - 1)
    c.set_line_width(1)
    c.set_source_rgb(*rgb(PLACARD_RULE))
    c.stroke()
    legend(c, "VFE", 168, 174, x + w / 2, align="centre", squeeze=0.8)
    rule(c, x + 3, x + w - 3, 177, PLACARD_RULE)
    for text, top, bottom in VFE_SPEEDS:
        legend(c, text, top, bottom, x + w / 2, align="centre", squeeze=0.85)


def brake_section(c):
    legend(c, "PARK BRAKE", 226, 232, 34, align="centre", squeeze=0.9)
    legend(c, "PULL &", 237, 243, 34, align="centre", squeeze=0.9)
    # A curved arrow turning clockwise: PULL & TURN.
    c.set_source_rgb(*rgb(LEGEND))
    c.set_line_width(2)
    centre_x, centre_y, radius = 34, 272, 15
    start, end = math.radians(200), math.radians(318)
    c.arc(centre_x, centre_y, radius, start, end)
    c.stroke()
    tip_x = centre_x + radius * math.cos(end + 0.22)
    tip_y = centre_y + radius * math.sin(end + 0.22)
    arrow_head(c, tip_x, tip_y, -math.sin(end), math.cos(end), 7)


def draw():
    surface, c = new_surface(WIDTH, HEIGHT)
    raised(c, (0, 0, WIDTH, HEIGHT), 10, depth=2)
    for x, y in ((9, 9), (9, 320), (311, 320), (92, 14), (224, 14)):
        screw(c, x, y)
    spoiler_section(c)
    power_section(c)
    gear_section(c)
    flap_section(c)
    brake_section(c)
    return flatten(surface, backdrop=(0, 0, 0)), [PANEL, LEGEND]
