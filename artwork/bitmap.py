"""Turning a drawn picture into an 8-bit palettised Windows bitmap.

A picture is drawn in full colour (a cairo ARGB32 surface, or a Pillow RGB image),
then reduced to a 256-colour palette. The palette starts with the colours that the
picture must show exactly (pure black first, then each named colour); the rest is
filled by Pillow's median-cut quantiser from the picture's other colours. Every
pixel is then mapped to its nearest palette entry without dithering, so pixels that
were drawn in a named colour keep it exactly and the output never depends on
anything but the drawing.
"""

import argparse
import os
import struct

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


def quantise(image, exact_colours=()):
    """Pillow "P" image whose palette holds every exact colour unchanged."""
    image = image.convert("RGB")
    palette = build_palette(image, exact_colours)
    lookup = {}
    unique = image.getcolors(image.width * image.height)
    index_of = {}
    for i, colour in enumerate(palette):
        index_of.setdefault(colour, i)
    for _, colour in unique:
        if colour in index_of:
            lookup[colour] = index_of[colour]
        else:
            lookup[colour] = min(
                range(len(palette)),
                key=lambda i: (
                    (palette[i][0] - colour[0]) ** 2 * 3
                    + (palette[i][1] - colour[1]) ** 2 * 4
                    + (palette[i][2] - colour[2]) ** 2 * 2,
                    i,
                ),
            )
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


def save(path, picture, exact_colours=()):
    """Saves a cairo surface or Pillow image as an 8-bit bitmap with exact colours."""
    if isinstance(picture, cairo.ImageSurface):
        picture = surface_to_rgb(picture)
    write_bmp8(path, quantise(picture, exact_colours))


def new_surface(width, height):
    """A transparent (that is, black once saved) cairo surface and its context."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return surface, cairo.Context(surface)


def main(pictures):
    """Command line of every art script: `art.py --out DIR` writes DIR/0xNNNN.bmp.

    `pictures` maps a resource id to a function returning (picture, exact_colours).
    """
    parser = argparse.ArgumentParser(description="Draws this gauge's bitmaps.")
    parser.add_argument("--out", required=True, help="folder for the .bmp files")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for resource_id, draw in pictures.items():
        picture, exact = draw()
        save(os.path.join(args.out, "0x%04X.bmp" % resource_id), picture, exact)
