"""Drawing helpers of the quadrant's artwork: colours, placard lettering fitted to
exact pixel rows, raised and recessed shapes, and the flattening of a sprite onto
a black (transparent) surround with crisp edges."""

import math

import cairo
from PIL import Image

# Colours (RGB 0-255).
BLACK = (0, 0, 0)
NEAR_BLACK = (12, 12, 12)      # the darkest colour inside any picture: never read as transparent
PANEL = (78, 82, 88)           # the quadrant face, and what sprite edges blend toward
PANEL_LIGHT = (122, 127, 134)  # bevel highlight
PANEL_DARK = (40, 42, 46)      # bevel shadow
RECESS = (24, 25, 27)          # inside of a slot
LEGEND = (236, 236, 228)       # placard lettering

LEGEND_FONT = "DejaVu Sans Condensed"


def rgb(colour):
    return tuple(v / 255 for v in colour)


def mix(a, b, t):
    """Colour a moved toward b by t (0..1)."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def rounded_rectangle(c, x, y, w, h, r):
    c.new_sub_path()
    c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    c.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    c.close_path()


def _outline(text, bold):
    """The text's outline at size 100 (unhinted) and its ink box."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1)
    c = cairo.Context(surface)
    options = cairo.FontOptions()
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    c.set_font_options(options)
    weight = cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL
    c.select_font_face(LEGEND_FONT, cairo.FONT_SLANT_NORMAL, weight)
    c.set_font_size(100)
    c.move_to(0, 0)
    c.text_path(text)
    return c.copy_path(), c.fill_extents()


def legend(c, text, top, bottom, x, align="left", colour=LEGEND, squeeze=1.0, bold=True):
    """Horizontal lettering whose ink fills pixel rows top..bottom exactly.

    x is the left edge, right edge or centre of the ink (align). Returns the ink's
    (left, right) in pixels."""
    path, (x0, y0, x1, y1) = _outline(text, bold)
    k = (bottom + 1 - top) / (y1 - y0)
    width = (x1 - x0) * k * squeeze
    left = {"left": x, "right": x - width, "centre": x - width / 2}[align]
    c.save()
    c.rectangle(left - 1, top, width + 2, bottom + 1 - top)
    c.clip()
    c.transform(cairo.Matrix(k * squeeze, 0, 0, k, left - x0 * k * squeeze, top - y0 * k))
    c.new_path()
    c.append_path(path)
    c.set_source_rgb(*rgb(colour))
    c.fill()
    c.restore()
    return left, left + width


def vertical_legend(c, text, top, bottom, left, thickness, colour=LEGEND, bold=True):
    """Lettering turned a quarter clockwise (read top to bottom): its ink runs over
    rows top..bottom exactly and over `thickness` columns from `left`, the letters'
    tops facing right."""
    path, (x0, y0, x1, y1) = _outline(text, bold)
    along = (bottom + 1 - top) / (x1 - x0)
    across = thickness / (y1 - y0)
    right = left + thickness
    c.save()
    c.rectangle(left, top, thickness, bottom + 1 - top)
    c.clip()
    c.transform(cairo.Matrix(0, along, -across, 0, right + y0 * across, top - x0 * along))
    c.new_path()
    c.append_path(path)
    c.set_source_rgb(*rgb(colour))
    c.fill()
    c.restore()


def bevelled(c, shape, base, light, dark, depth=1.5):
    """Fills the path made by shape(c) in `base`, with its top-left rim in `light`
    and its bottom-right rim in `dark`: raised when light is the lighter colour,
    recessed the other way round."""
    c.save()
    shape(c)
    c.clip()
    c.set_source_rgb(*rgb(light))
    c.paint()
    c.save()
    c.translate(depth, depth)
    shape(c)
    c.restore()
    c.set_source_rgb(*rgb(dark))
    c.fill()
    # The base: the shape shrunk by depth on every side (the intersection of the
    # shape moved toward each corner).
    for dx, dy in ((depth, depth), (-depth, -depth), (depth, -depth), (-depth, depth)):
        c.save()
        c.translate(dx, dy)
        shape(c)
        c.restore()
        c.clip()
    c.set_source_rgb(*rgb(base))
    c.paint()
    c.restore()


def screw(c, x, y, r=4.0, angle=0.6):
    """A slotted panel screw."""
    gradient = cairo.RadialGradient(x - r / 3, y - r / 3, 0.5, x, y, r)
    gradient.add_color_stop_rgb(0, *rgb((170, 172, 176)))
    gradient.add_color_stop_rgb(1, *rgb((70, 72, 76)))
    c.arc(x, y, r + 0.8, 0, 2 * math.pi)
    c.set_source_rgb(*rgb(PANEL_DARK))
    c.fill()
    c.arc(x, y, r, 0, 2 * math.pi)
    c.set_source(gradient)
    c.fill()
    dx, dy = math.cos(angle) * (r - 0.8), math.sin(angle) * (r - 0.8)
    c.move_to(x - dx, y - dy)
    c.line_to(x + dx, y + dy)
    c.set_line_width(1.2)
    c.set_source_rgb(*rgb((40, 40, 42)))
    c.stroke()


def flatten(surface, backdrop=PANEL, floor=NEAR_BLACK[0]):
    """The drawn picture on a pure black surround, as a Pillow RGB image.

    A pixel at least half covered is part of the picture: its colour is the
    drawing composited over `backdrop` (so anti-aliased rims fade toward the face
    grey, not toward black), and no channel is darker than `floor`, so nothing
    inside the picture is mistaken for the transparent black. A pixel less than
    half covered is pure black."""
    surface.flush()
    w, h = surface.get_width(), surface.get_height()
    stride = surface.get_stride()
    data = bytes(surface.get_data())
    image = Image.new("RGB", (w, h))
    out = image.load()
    for y in range(h):
        row = y * stride
        for x in range(w):
            b, g, r, a = data[row + 4 * x : row + 4 * x + 4]
            if a < 128:
                continue
            rest = 255 - a
            colour = tuple(
                max(floor, min(255, round(v + backdrop[i] * rest / 255))) for i, v in enumerate((r, g, b))
            )
            out[x, y] = colour
    return image
