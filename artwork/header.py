"""The numbers a gauge's art and its records share, written once in the art script
and handed to the C++ as a generated header.

An art script lists its constants (`main(pictures, header={...})`); the build runs
it with `--header FILE`, and the gauge's source and tests include FILE. Each value
becomes one `inline constexpr` in namespace `art`, of the C++ type its Python type
names:

    int                 std::int32_t
    float               double, written so that it reads back to the same bits
    Point(x, y)         Point (host_records.h)
    Box(x, y, w, h)     Box
    Colour(r, g, b)     std::uint32_t 0xRRGGBB, as tests read bitmap pixels
    [NeedleRow, ...]    std::array<NonlinearityPoint, n>, a needle's table
"""

import collections
import math
import os

Point = collections.namedtuple("Point", "x y")
Box = collections.namedtuple("Box", "x y width height")
Colour = collections.namedtuple("Colour", "r g b")
NeedleRow = collections.namedtuple("NeedleRow", "value x y")


def _integer(value, name):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: %r is not a whole number" % (name, value))
    if not -(2 ** 31) <= value < 2 ** 31:
        raise ValueError("%s: %d does not fit 32 bits" % (name, value))
    return str(value)


def _double(value, name):
    value = float(value)
    if not math.isfinite(value):
        raise ValueError("%s: %r is not finite" % (name, value))
    # repr is the shortest text that reads back to the same double.
    text = repr(value)
    return text if any(c in text for c in ".e") else text + ".0"


def _declaration(name, value):
    if isinstance(value, Point):
        return "inline constexpr Point %s = {%s, %s};" % (name, _integer(value.x, name), _integer(value.y, name))
    if isinstance(value, Box):
        fields = ", ".join(_integer(v, name) for v in value)
        return "inline constexpr Box %s = {%s};" % (name, fields)
    if isinstance(value, Colour):
        if not all(isinstance(v, int) and 0 <= v <= 255 for v in value):
            raise ValueError("%s: %r is not a colour of 0-255 channels" % (name, value))
        return "inline constexpr std::uint32_t %s = 0x%02X%02X%02X;" % (name, *value)
    if isinstance(value, (list, tuple)) and value and all(isinstance(r, NeedleRow) for r in value):
        rows = "".join(
            "    {.x = %s, .y = %s, .value = %s},\n" % (_integer(r.x, name), _integer(r.y, name), _double(r.value, name))
            for r in value
        )
        return "inline constexpr std::array<NonlinearityPoint, %d> %s = {{\n%s}};" % (len(value), name, rows)
    if isinstance(value, float):
        return "inline constexpr double %s = %s;" % (name, _double(value, name))
    if isinstance(value, int) and not isinstance(value, bool):
        return "inline constexpr std::int32_t %s = %s;" % (name, _integer(value, name))
    raise TypeError("%s: no C++ type for %r" % (name, value))


def header_text(script, values):
    """The header's text: one declaration for each (name, value), in order."""
    lines = [
        "// Written by %s at build time from its constants: the sizes, positions and" % script,
        "// colours its pictures are drawn with, for the gauge's records and tests.",
        "#pragma once",
        "",
        '#include "host_records.h"',
        "",
        "#include <array>",
        "#include <cstdint>",
        "",
        "namespace art {",
        "",
    ]
    for name, value in values.items():
        if not name.isidentifier():
            raise ValueError("%r is not a C++ name" % name)
        lines.append(_declaration(name, value))
    lines += ["", "} // namespace art", ""]
    return "\n".join(lines)


def write_header(path, script, values):
    """Writes the header for the gauge's records and tests."""
    text = header_text(script, values)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
