"""The ten digit images of the digit readouts: seven-segment readout digits.

Each image is 30 x 30 pixels, black, with one digit centred in it: a glyph 20
pixels wide and 25 high made of bevelled segments in green (0, 128, 0), their
edges shaded toward black. Every digit readout draws its digits with this one
function, so the pictures are the same, pixel for pixel, in all of them.
"""

from artwork.bitmap import new_surface

GREEN = (0, 128, 0)

PLACE_SIZE = 30         # each image is one place: PLACE_SIZE x PLACE_SIZE
GLYPH_WIDTH = 20
GLYPH_HEIGHT = 25
STROKE = 3.4            # thickness of a segment
GAP = 0.7               # clear space between the bevelled ends of two segments

# Which of the seven segments each digit lights: a top, b upper right,
# c lower right, d bottom, e lower left, f upper left, g middle.
SEGMENTS = {
    0: "abcdef",
    1: "bc",
    2: "abdeg",
    3: "abcdg",
    4: "bcfg",
    5: "acdfg",
    6: "acdefg",
    7: "abc",
    8: "abcdefg",
    9: "abcdfg",
}


def _centre_lines():
    """Centre lines of the seven segments, each as (start, end) points."""
    left = (PLACE_SIZE - GLYPH_WIDTH) / 2 + STROKE / 2
    right = (PLACE_SIZE + GLYPH_WIDTH) / 2 - STROKE / 2
    top = (PLACE_SIZE - GLYPH_HEIGHT) / 2 + STROKE / 2
    bottom = (PLACE_SIZE + GLYPH_HEIGHT) / 2 - STROKE / 2
    middle = PLACE_SIZE / 2
    return {
        "a": ((left, top), (right, top)),
        "b": ((right, top), (right, middle)),
        "c": ((right, middle), (right, bottom)),
        "d": ((left, bottom), (right, bottom)),
        "e": ((left, middle), (left, bottom)),
        "f": ((left, top), (left, middle)),
        "g": ((left, middle), (right, middle)),
    }


def _segment(c, start, end):
    """A bevelled bar along the line start-end whose ends are points, so that two
    segments meeting at a corner leave a thin diagonal gap between them."""
    (x0, y0), (x1, y1) = start, end
    half = STROKE / 2
    if y0 == y1:                      # horizontal
        a, b = x0 + GAP, x1 - GAP
        points = [(a, y0), (a + half, y0 - half), (b - half, y0 - half),
                  (b, y0), (b - half, y0 + half), (a + half, y0 + half)]
    else:                             # vertical
        a, b = y0 + GAP, y1 - GAP
        points = [(x0, a), (x0 + half, a + half), (x0 + half, b - half),
                  (x0, b), (x0 - half, b - half), (x0 - half, a + half)]
    c.move_to(*points[0])
    for point in points[1:]:
        c.line_to(*point)
    c.close_path()


def draw_digit(digit):
    """Image `digit` of a digit icon, as (surface, exact colours)."""
    surface, c = new_surface(PLACE_SIZE, PLACE_SIZE)
    lines = _centre_lines()
    c.set_source_rgb(*(v / 255 for v in GREEN))
    for name in SEGMENTS[digit]:
        _segment(c, *lines[name])
    c.fill()
    return surface, [GREEN]


def draw_background(width, height):
    """A solid black strip: nothing is drawn, and the empty surface saves as black."""
    surface, _ = new_surface(width, height)
    return surface, []


def digit_pictures(base=0x2000):
    """The ten digit images by resource id: image j, the digit j, at base + 3 * j."""
    return {base + 3 * digit: (lambda digit=digit: draw_digit(digit)) for digit in range(10)}
