"""The four lever sprites: the two power-lever knobs (0x2000, 0x3000), the flap
plate (0x4000) and the spoiler handle (0x5000). Each stands on a pure black
surround; its rims blend toward the face grey."""

import math

import cairo

from drawing import (LEGEND, NEAR_BLACK, PANEL_DARK, bevelled, flatten, legend, mix, rgb, rounded_rectangle)
from artwork.bitmap import new_surface

KNOB_SIZE = (83, 97)
# The stem of each knob rises through its slot in the housing: the left slot's
# centre is face column 137.5 and the knob sits at x 66, the right slot's centre
# is column 177.5 and that knob sits at x 160.
LEFT_STEM_CENTRE = 137.5 - 66
RIGHT_STEM_CENTRE = 177.5 - 160
STEM_WIDTH = 8
CYLINDER = (1.5, 44, 80, 39)      # x, y, w, h of the knob's grip
LABEL = (7, 84, 69, 12)

DARK_METAL = (58, 61, 66)
LABEL_PLATE = (34, 36, 40)


def metal_gradient(x0, x1, stops):
    """A horizontal gradient across x0..x1 through (position, colour) stops."""
    gradient = cairo.LinearGradient(x0, 0, x1, 0)
    for position, colour in stops:
        gradient.add_color_stop_rgb(position, *rgb(colour))
    return gradient


def vertical_gradient(y0, y1, stops):
    gradient = cairo.LinearGradient(0, y0, 0, y1)
    for position, colour in stops:
        gradient.add_color_stop_rgb(position, *rgb(colour))
    return gradient


def power_knob(stem_centre, outboard_left, label, arrow_left):
    """A horizontal grey cylinder with its stem rising from the inboard end and a
    small label, with an arrow, along its lower edge."""
    surface, c = new_surface(*KNOB_SIZE)
    # Stem, from the top edge (it carries on up the slot) into the grip.
    x0 = stem_centre - STEM_WIDTH / 2
    c.rectangle(x0, 0, STEM_WIDTH, CYLINDER[1] + 4)
    c.set_source(metal_gradient(x0, x0 + STEM_WIDTH, [(0, (70, 72, 76)), (0.4, (170, 172, 176)), (1, (62, 64, 68))]))
    c.fill()
    # Grip: a cylinder lying across, lit from above.
    x, y, w, h = CYLINDER
    rounded_rectangle(c, x, y, w, h, 6)
    c.set_source(vertical_gradient(y, y + h, [(0, (96, 100, 106)), (0.22, (206, 209, 214)), (0.45, (160, 164, 170)),
                                              (0.8, (86, 90, 96)), (1, (56, 58, 62))]))
    c.fill()
    # The outboard end face, seen slightly from the side.
    cap_width = 10
    cap_x = x if outboard_left else x + w - cap_width
    c.save()
    c.translate(cap_x + cap_width / 2, y + h / 2)
    c.scale(cap_width / 2, h / 2)
    c.arc(0, 0, 1, 0, 2 * math.pi)
    c.restore()
    c.set_source(vertical_gradient(y, y + h, [(0, (130, 134, 140)), (1, (70, 72, 78))]))
    c.fill_preserve()
    c.set_line_width(1)
    c.set_source_rgb(*rgb((60, 62, 66)))
    c.stroke()
    # Knurled bands near both ends of the grip.
    c.set_line_width(1)
    c.set_source_rgba(0.1, 0.1, 0.12, 0.35)
    for band in (x + 14, x + w - 26):
        for i in range(5):
            c.move_to(band + 2.5 * i + 0.5, y + 3)
            c.line_to(band + 2.5 * i + 0.5, y + h - 3)
    c.stroke()
    # The label along the lower edge.
    lx, ly, lw, lh = LABEL
    rounded_rectangle(c, lx, ly, lw, lh, 3)
    c.set_source_rgb(*rgb(LABEL_PLATE))
    c.fill()
    text_top, text_bottom = ly + 3, ly + 8
    c.set_source_rgb(*rgb(LEGEND))
    if arrow_left:
        tip = lx + 3
        c.move_to(tip, ly + lh / 2)
        c.line_to(tip + 6, ly + 2)
        c.line_to(tip + 6, ly + lh - 2)
        c.close_path()
        c.fill()
        legend(c, label, text_top, text_bottom, (tip + 8 + lx + lw - 3) / 2, align="centre", squeeze=0.95)
    else:
        tip = lx + lw - 3
        c.move_to(tip, ly + lh / 2)
        c.line_to(tip - 6, ly + 2)
        c.line_to(tip - 6, ly + lh - 2)
        c.close_path()
        c.fill()
        legend(c, label, text_top, text_bottom, (lx + 3 + tip - 8) / 2, align="centre")
    return flatten(surface), [NEAR_BLACK]


def left_power_knob():
    return power_knob(LEFT_STEM_CENTRE, outboard_left=True, label="GO-AROUND", arrow_left=True)


def right_power_knob():
    return power_knob(RIGHT_STEM_CENTRE, outboard_left=False, label="MUTE", arrow_left=False)


def flap_plate():
    """The flap handle seen from above: a plain dark-grey plate."""
    surface, c = new_surface(44, 26)
    bevelled(c, lambda c: rounded_rectangle(c, 0, 0, 44, 26, 3), (68, 71, 76), (124, 128, 134), (34, 36, 40), 1.5)
    return flatten(surface), [NEAR_BLACK]


def spoiler_handle():
    """A dark-grey handle block with a short stem leaving its lower right corner,
    down into the spoiler slot (face columns 44-58)."""
    surface, c = new_surface(54, 61)
    # Stem: from under the block's lower right corner, bending down the slot.
    c.move_to(33, 40)
    c.line_to(41, 33)
    c.line_to(53, 47)
    c.line_to(53, 61)
    c.line_to(45, 61)
    c.line_to(45, 50)
    c.close_path()
    c.set_source(metal_gradient(33, 53, [(0, (64, 66, 70)), (0.55, (150, 152, 156)), (1, (58, 60, 64))]))
    c.fill()
    # Block, with three grip grooves.
    bevelled(c, lambda c: rounded_rectangle(c, 1, 1, 40, 42, 5), DARK_METAL, (118, 122, 128), PANEL_DARK, 2)
    for row in (13, 21, 29):
        c.rectangle(6, row, 30, 2)
        c.set_source_rgb(*rgb(mix(DARK_METAL, NEAR_BLACK, 0.6)))
        c.fill()
        c.rectangle(6, row + 2, 30, 1)
        c.set_source_rgb(*rgb(mix(DARK_METAL, (200, 200, 200), 0.3)))
        c.fill()
    return flatten(surface), [NEAR_BLACK]
