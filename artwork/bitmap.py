"""Turning a drawn picture into an 8-bit palettised Windows bitmap.

A picture is drawn in full colour (a cairo ARGB32 surface, or a Pillow RGB image),
then reduced to a 256-colour palette. The palette starts with the colours that the
picture must show exactly (pure black first, then each named colour); the rest is
filled by Pillow's median-cut quantiser from the picture's other colours. Every
pixel is then mapped to its nearest palette entry without dithering, so pixels that
were drawn in a named colour keep it exactly and the output never depends on
anything but the drawing.

Pure black (0, 0, 0) is the host's transparent colour. What is left undrawn on a
cairo surface becomes black; a pixel that was drawn fully opaque never becomes
black, however dark it is, so dark art has no holes. Anti-aliased edges against
undrawn (transparent) pixels would fade toward black and leave a dark fringe when
the picture is drawn over other art: finish such pictures with `harden_edges`
(crisp edges) or `matte_edges` (edges blended toward the colour they will sit on).
The drawing helpers below (`supersampled`, `bevelled_frame`, `draw_text`, ...) are
shared by every gauge's art script.
"""

import argparse
import math
import os
import struct
import sys

import cairo
from PIL import Image

BLACK = (0, 0, 0)


def surface_to_rgb(surface):
    """A cairo ARGB32 surface as a Pillow RGB image, composited over black."""
    surface.flush()
    width, height = surface.get_width(), surface.get_height()
    data = bytes(surface.get_data())
    stride = surface.get_stride()
    # cairo stores premultiplied BGRA words, little-endian: over black the
    # premultiplied colour is the composited colour.
    image = Image.frombuffer("RGBA", (width, height), data, "raw", "BGRA", stride, 1)
    return image.convert("RGB")


def build_palette(image, exact_colours):
    """256 RGB entries: black, the exact colours, then the picture's other colours."""
    palette = [BLACK]
    for colour in exact_colours:
        colour = tuple(colour)
        if colour not in palette:
            palette.append(colour)
    if len(palette) > 256:
        raise ValueError("more than 256 exact colours")
    free = 256 - len(palette)
    if free:
        reserved = set(palette)
        others = [c for _, c in (image.getcolors(image.width * image.height) or []) if c not in reserved]
        if len(others) <= free:
            palette.extend(sorted(others))
        else:
            quantised = image.quantize(colors=free, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
            flat = quantised.getpalette()[: free * 3]
            for i in range(0, len(flat), 3):
                colour = tuple(flat[i : i + 3])
                if colour not in palette:
                    palette.append(colour)
    while len(palette) < 256:
        palette.append(BLACK)
    return palette


def quantise(image, exact_colours=(), solid_colours=()):
    """Pillow "P" image whose palette holds every exact colour unchanged.

    Colours in `solid_colours` (those of fully opaque pixels) map to the nearest
    entry that is not pure black, so a dark drawn pixel never turns transparent.
    """
    image = image.convert("RGB")
    palette = build_palette(image, exact_colours)
    lookup = {}
    unique = image.getcolors(image.width * image.height)
    index_of = {}
    for i, colour in enumerate(palette):
        index_of.setdefault(colour, i)
    solid = set(tuple(c) for c in solid_colours)
    everything = range(len(palette))
    not_black = [i for i in everything if palette[i] != BLACK] or everything

    def distance(i, colour):
        return (
            (palette[i][0] - colour[0]) ** 2 * 3
            + (palette[i][1] - colour[1]) ** 2 * 4
            + (palette[i][2] - colour[2]) ** 2 * 2,
            i,
        )

    for _, colour in unique:
        if colour in index_of:
            lookup[colour] = index_of[colour]
        else:
            candidates = not_black if colour in solid else everything
            lookup[colour] = min(candidates, key=lambda i: distance(i, colour))
    indices = bytes(lookup[c] for c in image.getdata())
    result = Image.frombytes("P", image.size, indices)
    result.putpalette([v for c in palette for v in c])
    return result


def write_bmp8(path, indexed):
    """Writes a Pillow "P" image as an uncompressed bottom-up 8-bit BMP, 256 colours."""
    width, height = indexed.size
    palette = indexed.getpalette()[: 256 * 3]
    palette += [0] * (256 * 3 - len(palette))
    stride = (width + 3) & ~3
    pixels = indexed.tobytes()
    rows = []
    for y in range(height - 1, -1, -1):
        row = pixels[y * width : (y + 1) * width]
        rows.append(row + b"\0" * (stride - width))
    pixel_data = b"".join(rows)
    colour_table = b"".join(
        struct.pack("<BBBB", palette[i * 3 + 2], palette[i * 3 + 1], palette[i * 3], 0) for i in range(256)
    )
    header_size = 14 + 40 + len(colour_table)
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixel_data), 0, 0, header_size)
    info_header = struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixel_data), 2835, 2835, 256, 0
    )
    with open(path, "wb") as out:
        out.write(file_header + info_header + colour_table + pixel_data)


def opaque_colours(surface):
    """The colours of the surface's fully opaque pixels."""
    surface.flush()
    image = Image.frombuffer(
        "RGBA", (surface.get_width(), surface.get_height()), bytes(surface.get_data()), "raw", "BGRA",
        surface.get_stride(), 1,
    )
    return {(r, g, b) for (r, g, b, a) in image.getdata() if a == 255}


def save(path, picture, exact_colours=()):
    """Saves a cairo surface or Pillow image as an 8-bit bitmap with exact colours."""
    solid = ()
    if isinstance(picture, cairo.ImageSurface):
        solid = opaque_colours(picture) - {BLACK}
        picture = surface_to_rgb(picture)
    write_bmp8(path, quantise(picture, exact_colours, solid))


def new_surface(width, height):
    """A transparent (that is, black once saved) cairo surface and its context."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return surface, cairo.Context(surface)


# ---------------------------------------------------------------- drawing helpers


def filled(width, height, colour):
    """A plain rectangle of one colour, and that colour as the one to keep exact."""
    surface, c = new_surface(width, height)
    c.set_source_rgb(*(v / 255 for v in colour))
    c.rectangle(0, 0, width, height)
    c.fill()
    return surface, [colour]


def rgb(colour):
    """A colour given as 0-255 integers, as cairo's 0-1 floats."""
    return tuple(v / 255 for v in colour)


def shade(colour, factor):
    """The colour made lighter (factor above 1) or darker (below 1), clamped."""
    return tuple(max(0, min(255, round(v * factor))) for v in colour)


def _bands(surface):
    """The surface's premultiplied channels as four Pillow "L" bands: R, G, B, A."""
    surface.flush()
    return Image.frombuffer(
        "RGBA", (surface.get_width(), surface.get_height()), bytes(surface.get_data()), "raw", "BGRA",
        surface.get_stride(), 1,
    ).split()


def _from_pixels(width, height, pixels):
    """A new ARGB32 surface from premultiplied (r, g, b, a) tuples, 0 to 255."""
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, width)
    data = bytearray(stride * height)
    for i, (r, g, b, a) in enumerate(pixels):
        at = (i // width) * stride + (i % width) * 4
        data[at : at + 4] = bytes((b, g, r, a))
    source = cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, width, height, stride)
    surface, c = new_surface(width, height)
    c.set_operator(cairo.OPERATOR_SOURCE)
    c.set_source_surface(source, 0, 0)
    c.paint()
    surface.flush()
    return surface


def _edge_rule(edges, threshold=0.5):
    """(r, g, b, a) premultiplied, 0-255 floats -> the same as 0-255 integers.

    edges None keeps partial transparency; "crisp" makes a pixel transparent below
    `threshold` coverage and opaque in its own colour from there; a colour blends
    the pixel over that colour, the one its edge will sit on.
    """

    def clamp(v):
        return max(0, min(255, int(round(v))))

    def rule(r, g, b, a):
        if a >= 254.5 or a < 0.5 or edges is None:
            return clamp(r), clamp(g), clamp(b), clamp(a)
        if edges == "crisp":
            if a < threshold * 255:
                return 0, 0, 0, 0
            return clamp(r * 255 / a), clamp(g * 255 / a), clamp(b * 255 / a), 255
        rest = (255 - a) / 255
        return clamp(r + edges[0] * rest), clamp(g + edges[1] * rest), clamp(b + edges[2] * rest), 255

    return rule


def _apply_edges(width, height, bands, edges):
    rule = _edge_rule(edges)
    return _from_pixels(width, height, [rule(*p) for p in zip(*(band.getdata() for band in bands))])


def supersampled(width, height, draw, factor=8, edges=None):
    """A surface drawn by `draw(context)` in its own pixel coordinates at `factor`
    times the resolution, then box-filtered down.

    Every edge gets its exact area coverage, and shapes that share an edge leave no
    seam between them (cairo's own anti-aliasing blends each shape with what is
    under it, so two abutting shapes let the background show through). Pixels
    wholly inside one colour keep that colour exactly. `edges` treats pixels that
    are partly covered, at the full precision of the samples: None keeps them
    partly transparent (they fade toward black), "crisp" or a colour to blend over
    do as `harden_edges` and `matte_edges` do.
    """
    big = cairo.ImageSurface(cairo.FORMAT_ARGB32, width * factor, height * factor)
    c = cairo.Context(big)
    c.scale(factor, factor)
    draw(c)
    # Averaging premultiplied channels is the correct box filter, done in floats so
    # that a crisp edge pixel gets back its exact colour.
    bands = [band.convert("F").reduce(factor) for band in _bands(big)]
    return _apply_edges(width, height, bands, edges)


def harden_edges(surface, threshold=0.5):
    """Makes every partly transparent pixel either transparent (below `threshold`
    coverage) or fully opaque in its own colour: crisp edges that leave no dark
    fringe over other art. Supersampled pictures do better with edges="crisp"."""
    rule = _edge_rule("crisp", threshold)
    return _from_pixels(surface.get_width(), surface.get_height(),
                        [rule(*p) for p in zip(*(band.getdata() for band in _bands(surface)))])


def matte_edges(surface, colour):
    """Blends every partly transparent pixel over `colour`, the colour that the
    picture's edges will sit on; fully transparent pixels stay transparent."""
    return _apply_edges(surface.get_width(), surface.get_height(), _bands(surface), tuple(colour))


def cut_corner_outline(x, y, width, height, cut):
    """The corners of a rectangle whose corners are cut off diagonally by `cut`
    pixels, clockwise from the top edge's left end (y grows downwards)."""
    right, bottom = x + width, y + height
    return [
        (x + cut, y), (right - cut, y), (right, y + cut), (right, bottom - cut),
        (right - cut, bottom), (x + cut, bottom), (x, bottom - cut), (x, y + cut),
    ]


def inset_outline(points, distance):
    """A convex outline moved inwards by `distance` along each edge's normal."""
    area = sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]))
    turn = 1 if area > 0 else -1  # clockwise on screen when positive (y down)
    lines = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        length = math.hypot(bx - ax, by - ay)
        nx, ny = -(by - ay) / length * turn, (bx - ax) / length * turn  # inward normal
        lines.append(((ax + nx * distance, ay + ny * distance), (bx - ax, by - ay)))
    result = []
    for (p, d), (q, e) in zip(lines[-1:] + lines[:-1], lines):
        # Where the previous edge's line meets this edge's line.
        denominator = d[0] * e[1] - d[1] * e[0]
        t = ((q[0] - p[0]) * e[1] - (q[1] - p[1]) * e[0]) / denominator
        result.append((p[0] + d[0] * t, p[1] + d[1] * t))
    return result


def outline_path(c, points):
    c.move_to(*points[0])
    for point in points[1:]:
        c.line_to(*point)
    c.close_path()


def bevelled_frame(c, outline, profile, colour, light=(-1.0, -1.0), sheen=0.0):
    """Draws a frame along the inside of a convex `outline`.

    `profile` lists the frame's bands from the outside in, each (width, tilt) or
    (width, tilt, colour): tilt > 0 for a surface sloping down toward the outside,
    < 0 for one sloping down toward the inside, 0 for a flat one. Each edge of each
    band is a facet lit from `light` (a direction on screen, up-left by default), so
    raised edges catch the light on the top and left and fall into shadow on the
    bottom and right, like a machined bezel. `sheen` adds a gradient across the
    whole frame, that much lighter at its lit end and darker at the far end, so
    long facets do not look flat.
    """
    lx, ly = light
    norm = math.hypot(lx, ly)
    lx, ly = lx / norm, ly / norm
    outer = list(outline)
    area = sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(outer, outer[1:] + outer[:1]))
    turn = 1 if area > 0 else -1
    # The sheen runs between the outline's extreme points along the light.
    along = [x * lx + y * ly for x, y in outer]
    lit_end, far_end = outer[along.index(max(along))], outer[along.index(min(along))]
    for band in profile:
        width, tilt = band[0], band[1]
        base = band[2] if len(band) > 2 else colour
        inner = inset_outline(outer, width)
        count = len(outer)
        for i in range(count):
            a, b = outer[i], outer[(i + 1) % count]
            length = math.hypot(b[0] - a[0], b[1] - a[1])
            nx, ny = (b[1] - a[1]) / length * turn, -(b[0] - a[0]) / length * turn  # outward normal
            lit = nx * lx + ny * ly
            facet = shade(base, 1 + tilt * lit)
            if sheen:
                gradient = cairo.LinearGradient(*lit_end, *far_end)
                gradient.add_color_stop_rgb(0, *rgb(shade(facet, 1 + sheen)))
                gradient.add_color_stop_rgb(1, *rgb(shade(facet, 1 - sheen)))
                c.set_source(gradient)
            else:
                c.set_source_rgb(*rgb(facet))
            outline_path(c, [a, b, inner[(i + 1) % count], inner[i]])
            c.fill()
        outer = inner
    return outer


def draw_text(c, text, centre, size, colour, face="DejaVu Sans", bold=False):
    """Draws `text` with its inked box centred on `centre`; best on a supersampled
    surface, where the glyphs get exact coverage instead of hinting."""
    c.save()
    c.select_font_face(face, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    c.set_font_size(size)
    x_bearing, y_bearing, width, height, _, _ = c.text_extents(text)
    c.move_to(centre[0] - x_bearing - width / 2, centre[1] - y_bearing - height / 2)
    c.set_source_rgb(*rgb(colour))
    c.show_text(text)
    c.restore()


# ---------------------------------------------------------------- command line



def fitted_letter(c, letter, box, face="DejaVu Sans", bold=True):
    """Adds the outline of `letter` to the path, stretched so its ink fills `box`:
    (first column, first row, last column, last row), in whole pixels."""
    scratch = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 1, 1))
    weight = cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL
    scratch.select_font_face(face, cairo.FONT_SLANT_NORMAL, weight)
    scratch.set_font_size(100)
    scratch.text_path(letter)
    x0, y0, x1, y1 = scratch.fill_extents()
    left, top, right, bottom = box
    c.save()
    c.translate(left, top)
    c.scale((right + 1 - left) / (x1 - x0), (bottom + 1 - top) / (y1 - y0))
    c.translate(-x0, -y0)
    c.append_path(scratch.copy_path())
    c.restore()


def missing_or_extra(drawn, listed, script, listed_in):
    """What is wrong between the bitmap ids a script draws and those its gauge
    lists, as one sentence, or None when they are the same set."""
    missing = sorted(set(listed) - set(drawn))
    extra = sorted(set(drawn) - set(listed))
    names = lambda ids: ", ".join("0x%04X" % i for i in ids) or "none"
    if missing:
        return "%s lists bitmap %s in BITMAPS, but %s draws no such picture (it draws %s)" % (
            listed_in, names(missing), script, names(sorted(drawn)))
    if extra:
        return "%s draws bitmap %s, which %s does not list in BITMAPS, so it would not be built in" % (
            script, names(extra), listed_in)
    return None


def main(pictures, header=None):
    """Command line of every art script: `art.py --out DIR` writes DIR/0xNNNN.bmp.

    `pictures` maps a resource id to a function returning (picture, exact_colours).
    `header` maps names to the constants the gauge's records share with the art
    (artwork/header.py); `--header FILE` writes them as a C++ header. The build
    passes `--bitmaps` with the ids the gauge lists, and `--listed-in` with the file
    that lists them: a bitmap listed but not drawn (or drawn but not listed) is
    said in one line, before anything is written.
    """
    parser = argparse.ArgumentParser(description="Draws this gauge's bitmaps.")
    parser.add_argument("--out", required=True, help="folder for the .bmp files")
    parser.add_argument("--header", help="also write the shared constants as this C++ header")
    parser.add_argument("--bitmaps", nargs="+", default=None, metavar="ID",
                        help="the bitmap ids the gauge lists (0xNNNN): each must be drawn, and nothing else")
    parser.add_argument("--listed-in", default="the gauge's CMakeLists.txt", help="where those ids are listed, for the message")
    args = parser.parse_args()
    script = os.path.relpath(sys.argv[0])
    if args.bitmaps is not None:
        try:
            listed = [int(i, 0) for i in args.bitmaps]
        except ValueError as e:
            sys.exit("art: %s: --bitmaps: %s" % (script, e))
        problem = missing_or_extra(list(pictures), listed, script, args.listed_in)
        if problem:
            sys.exit("art: " + problem)
    if args.header:
        if header is None:
            sys.exit("art: %s: --header: this script declares no constants to write (main(..., header={...}))" % script)
        from artwork.header import write_header
        write_header(args.header, os.path.basename(script), header)
    os.makedirs(args.out, exist_ok=True)
    for resource_id, draw in pictures.items():
        picture, exact = draw()
        save(os.path.join(args.out, "0x%04X.bmp" % resource_id), picture, exact)
