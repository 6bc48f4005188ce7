"""The constants an art script hands its gauge's C++: each value's declaration,
doubles that read back to the same bits, the values refused; and the art
command line's check that it draws exactly the bitmaps its gauge lists.

Run: PYTHONPATH=<source> python3 -m unittest artwork.test_header
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from artwork.header import Box, Colour, NeedleRow, Point, header_text

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Declarations(unittest.TestCase):
    def test_each_kind_of_value_becomes_its_cpp_declaration(self):
        cases = [
            (7, "inline constexpr std::int32_t v = 7;"),
            (-2147483648, "inline constexpr std::int32_t v = -2147483648;"),
            (100.0, "inline constexpr double v = 100.0;"),
            (0.1, "inline constexpr double v = 0.1;"),
            (1e300, "inline constexpr double v = 1e+300;"),
            (-0.0, "inline constexpr double v = -0.0;"),
            (Point(3, -4), "inline constexpr Point v = {3, -4};"),
            (Box(1, 2, 30, 40), "inline constexpr Box v = {1, 2, 30, 40};"),
            (Colour(255, 150, 20), "inline constexpr std::uint32_t v = 0xFF9614;"),
            ([NeedleRow(0.0, 21, 99), NeedleRow(12.5, 9, 39)],
             "inline constexpr std::array<NonlinearityPoint, 2> v = {{\n"
             "    {.x = 21, .y = 99, .value = 0.0},\n"
             "    {.x = 9, .y = 39, .value = 12.5},\n"
             "}};"),
        ]
        for value, declaration in cases:
            with self.subTest(value=value):
                self.assertIn("\n" + declaration + "\n", header_text("art.py", {"v": value}))

    def test_values_with_no_exact_declaration_are_refused(self):
        cases = [
            (2 ** 31, ValueError),
            (True, TypeError),
            (float("nan"), ValueError),
            (float("inf"), ValueError),
            (Point(1.5, 2), TypeError),
            (Colour(256, 0, 0), ValueError),
            ("text", TypeError),
            ([], TypeError),
        ]
        for value, error in cases:
            with self.subTest(value=value):
                with self.assertRaises(error):
                    header_text("art.py", {"v": value})
        with self.assertRaises(ValueError):
            header_text("art.py", {"not a name": 1})

    def test_doubles_read_back_to_the_same_bits(self):
        for value in (0.1, 1 / 3, 2.0 ** -1074, 1.7976931348623157e308, 19 / 16384, 123456789.125):
            with self.subTest(value=value):
                line = header_text("art.py", {"v": value}).split("double v = ")[1].split(";")[0]
                self.assertEqual(float(line).hex(), value.hex())


class ListedBitmaps(unittest.TestCase):
    """An art script run as the build runs it, with the ids its gauge lists."""

    def run_script(self, listed):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "art.py")
            with open(script, "w") as f:
                f.write(textwrap.dedent("""\
                    from artwork.bitmap import filled, main
                    main({0x1000: lambda: filled(4, 4, (1, 2, 3)), 0x2000: lambda: filled(2, 2, (4, 5, 6))})
                    """))
            result = subprocess.run(
                [sys.executable, script, "--out", os.path.join(folder, "out"), "--bitmaps", *listed,
                 "--listed-in", "gauges/x/CMakeLists.txt"],
                capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=SOURCE), cwd=folder)
            written = sorted(os.listdir(os.path.join(folder, "out"))) if os.path.isdir(os.path.join(folder, "out")) else []
            return result, written

    def test_a_bitmap_listed_but_not_drawn_or_drawn_but_not_listed_is_one_line(self):
        cases = [
            (["0x1000", "0x2000"], None),
            (["0x2000", "0x1000"], None),
            (["0x1000", "0x2000", "0x2003"],
             "art: gauges/x/CMakeLists.txt lists bitmap 0x2003 in BITMAPS, but art.py draws no such picture "
             "(it draws 0x1000, 0x2000)"),
            (["0x1000"], "art: art.py draws bitmap 0x2000, which gauges/x/CMakeLists.txt does not list in BITMAPS, "
                         "so it would not be built in"),
            (["0x1000", "twelve"], "art: art.py: --bitmaps:"),
        ]
        for listed, message in cases:
            with self.subTest(listed=listed):
                result, written = self.run_script(listed)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(written, ["0x1000.bmp", "0x2000.bmp"])
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertTrue(result.stderr.startswith(message), result.stderr)
                    self.assertEqual(written, [], "nothing is drawn")


if __name__ == "__main__":
    unittest.main()
