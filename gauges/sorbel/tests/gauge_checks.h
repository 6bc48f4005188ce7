// What the tests of the text panel and the three small indicators share: readable
// guard reports, a bit-exact double comparison, a few picture facts, and the hostile
// values every module is swept with.
#pragma once

#include "host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace checks {

inline std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// Tells -0.0 from 0.0 and compares NaNs by their bits.
inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Pixels of a bitmap that are not `colour`, within columns `firstColumn` to
// `lastColumn`, as a bounding box; empty when every such pixel is that colour.
struct InkBox {
    bool empty = true;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const InkBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const InkBox& box)
{
    if (box.empty)
        return out << "(no ink)";
    return out << "(columns " << box.left << "-" << box.right << ", rows " << box.top << "-" << box.bottom << ")";
}

inline InkBox inkBox(const ph::Bitmap& bitmap, std::uint32_t colour, int firstColumn = 0, int lastColumn = -1)
{
    if (lastColumn < 0)
        lastColumn = bitmap.width - 1;
    InkBox box;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = firstColumn; x <= lastColumn; ++x) {
            if (bitmap.pixel(x, y) == colour)
                continue;
            if (box.empty)
                box = {false, x, y, x, y};
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

inline int countPixels(const ph::Bitmap& bitmap, std::uint32_t colour)
{
    int count = 0;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            count += bitmap.pixel(x, y) == colour;
    return count;
}

// Values no simulator should send, and some it might: NaNs of both signs and of
// both kinds, the infinities, both zeros, denormals, the edges of the int32 and
// int64 ranges, the largest doubles, and random bit patterns from a fixed seed.
inline std::vector<double> hostileValues()
{
    using limits = std::numeric_limits<double>;
    std::vector<double> values = {
        limits::quiet_NaN(), -limits::quiet_NaN(), fromBits(0x7FF0000000000001ull), fromBits(0xFFF8000000000123ull),
        limits::infinity(), -limits::infinity(), 0.0, -0.0, limits::denorm_min(), -limits::denorm_min(),
        limits::min(), -limits::min(), limits::max(), -limits::max(), 2147483647.0, 2147483648.0, -2147483648.0,
        -2147483649.0, 4294967296.0 + 5, 9223372036854775808.0, -9223372036854775808.0, 1e300, -1e300, 99.999,
        100.0, -9.999, -10.0, 0.5, 0.25, 1.0, 1.0 - limits::epsilon() / 2, 1.0 + limits::epsilon(),
    };
    std::mt19937_64 random(0x5EED);
    for (int i = 0; i < 200; ++i)
        values.push_back(fromBits(random()));
    return values;
}

} // namespace checks
