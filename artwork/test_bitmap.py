"""The artwork pipeline's promises: named colours stay exact, drawn pixels never
turn transparent, edges against transparent black are crisp or matted instead of
fading to a dark fringe, and the files are 8-bit 256-colour bottom-up bitmaps.

Run: PYTHONPATH=<source> python3 -m unittest artwork.test_bitmap
"""

import os
import struct
import tempfile
import unittest

from PIL import Image

from artwork.bitmap import (
    cut_corner_outline, inset_outline, matte_edges, new_surface, quantise, rgb, save, supersampled,
    surface_to_rgb,
)

FACE = (12, 12, 12)
BAR = (117, 101, 97)
PANEL = (70, 74, 78)


def pixels(surface):
    image = surface_to_rgb(surface)
    return image, set(image.getdata())


def disc(c, colour=FACE):
    c.set_source_rgb(*rgb(colour))
    c.arc(10, 10, 9.3, 0, 6.283185307179586)
    c.fill()


class Palette(unittest.TestCase):
    def test_exact_colours_survive_among_many_others(self):
        # A gradient of 1000 colours competes for the 256 entries.
        image = Image.new("RGB", (1000, 2))
        for x in range(1000):
            image.putpixel((x, 0), (x % 256, (x * 7) % 256, (x * 13) % 256))
        image.putpixel((5, 1), BAR)
        image.putpixel((6, 1), FACE)
        indexed = quantise(image, [FACE, BAR])
        palette = indexed.getpalette()[: 256 * 3]
        colour_at = lambda x, y: tuple(palette[indexed.getpixel((x, y)) * 3 : indexed.getpixel((x, y)) * 3 + 3])
        self.assertEqual(colour_at(5, 1), BAR)
        self.assertEqual(colour_at(6, 1), FACE)

    def test_an_opaque_dark_pixel_never_becomes_transparent_black(self):
        # Bright colours crowd the palette, so the dark pixel gets no entry of its
        # own and black would be its nearest.
        surface, c = new_surface(300, 3)
        for x in range(300):
            for y in range(2):
                c.set_source_rgb(*rgb((100 + x % 150, 100 + (x * 7 + y * 50) % 150, 100 + (x * 13) % 150)))
                c.rectangle(x, y, 1, 1)
                c.fill()
        c.set_source_rgb(*rgb((3, 3, 3)))
        c.rectangle(0, 2, 1, 1)
        c.fill()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "dark.bmp")
            save(path, surface, [BAR])
            image = Image.open(path).convert("RGB")
        self.assertNotEqual(image.getpixel((0, 2)), (0, 0, 0))
        self.assertEqual(image.getpixel((1, 2)), (0, 0, 0))


class Edges(unittest.TestCase):
    def test_crisp_supersampled_edges_hold_only_the_colour_and_black(self):
        _, found = pixels(supersampled(20, 20, disc, edges="crisp"))
        self.assertEqual(found, {FACE, (0, 0, 0)})

    def test_plain_supersampled_edges_fade_and_interiors_stay_exact(self):
        image, found = pixels(supersampled(20, 20, disc))
        self.assertEqual(image.getpixel((10, 10)), FACE)
        self.assertGreater(len(found), 2)

    def test_matted_edges_blend_toward_the_colour_underneath(self):
        image, _ = pixels(supersampled(20, 20, lambda c: disc(c, BAR), edges=PANEL))
        edge = [p for p in image.getdata() if p not in (BAR, (0, 0, 0))]
        self.assertTrue(edge)
        for colour in edge:
            for channel, low, high in zip(colour, BAR, PANEL):
                self.assertTrue(min(low, high) <= channel <= max(low, high), colour)

    def test_matte_of_a_plain_surface_leaves_no_partial_pixels(self):
        surface, c = new_surface(20, 20)
        disc(c, BAR)
        _, found = pixels(matte_edges(surface, PANEL))
        darker = [p for p in found if p != (0, 0, 0) and max(p) < min(max(BAR), max(PANEL))]
        self.assertEqual(darker, [])


class Geometry(unittest.TestCase):
    def test_inset_of_a_cut_corner_outline_keeps_its_diagonals_parallel(self):
        outline = cut_corner_outline(0, 0, 100, 100, 10)
        inner = inset_outline(outline, 5)
        self.assertAlmostEqual(inner[0][1], 5)
        self.assertAlmostEqual(inner[2][0], 95)
        # The top-left diagonal x + y = 10 moves to x + y = 10 + 5 * sqrt(2).
        self.assertAlmostEqual(inner[7][0] + inner[7][1], 10 + 5 * 2 ** 0.5)


class Files(unittest.TestCase):
    def test_bitmap_is_8_bit_256_colours_bottom_up(self):
        surface, c = new_surface(3, 2)
        c.set_source_rgb(*rgb(BAR))
        c.rectangle(0, 0, 3, 1)
        c.fill()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "x.bmp")
            save(path, surface, [BAR])
            with open(path, "rb") as file:
                data = file.read()
        width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
        colours = struct.unpack_from("<I", data, 46)[0]
        self.assertEqual((width, height, planes, bits, compression, colours), (3, 2, 1, 8, 0, 256))
        offset = struct.unpack_from("<I", data, 10)[0]
        palette = [tuple(data[54 + 4 * i : 54 + 4 * i + 3][::-1]) for i in range(256)]
        bottom, top = data[offset], data[offset + 4]  # rows padded to 4 bytes
        self.assertEqual(palette[top], BAR)
        self.assertEqual(palette[bottom], (0, 0, 0))


if __name__ == "__main__":
    unittest.main()
