// What the gauge tests share beyond the plain helpers of checks.h: a few picture
// facts, the hostile values a gauge's variables are swept with, and the tree and
// region shapes the text panel and the three small indicators have in common.
#pragma once

#include "checks.h"
#include "run/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace checks {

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

// A 30 x 30 letter picture: 8-bit, its ink exactly in `box`, mostly `green`, and no
// colour but greens no brighter than it (the edges blend toward black).
inline void expectGreenLetter(const ph::Bitmap* letter, std::uint32_t green, const InkBox& box)
{
    ASSERT_NE(letter, nullptr);
    ASSERT_EQ(letter->width, 30);
    ASSERT_EQ(letter->height, 30);
    EXPECT_EQ(letter->bitsPerPixel, 8);
    EXPECT_EQ(inkBox(*letter, 0x000000), box);
    EXPECT_GT(countPixels(*letter, green), 100);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const std::uint32_t p = letter->pixel(x, y);
            ASSERT_TRUE((p & 0xFF00FF) == 0 && p <= green) << "pixel " << x << "," << y << " is " << std::hex << p;
        }
}

// The shape the three indicators share: a 0x1000 background (flags 0x1) whose
// first child is an icon on 0x2000 (flags 0x7) with `images` images, reading
// `token`.
inline void expectIndicatorTree(const ph::Host& host, const char* name, std::int32_t images, std::uint32_t token)
{
    EXPECT_EQ(host.header().name, name);
    const auto& elements = host.elements();
    ASSERT_GE(elements.size(), 2u);
    EXPECT_EQ(elements[0].resourceId, 0x1000);
    EXPECT_EQ(elements[0].imageFlags, 0x1u);
    const ph::Element& icon = elements[1];
    EXPECT_EQ(icon.kind, 4);
    EXPECT_EQ(icon.parent, 0);
    EXPECT_EQ(icon.resourceId, 0x2000);
    EXPECT_EQ(icon.x, 0);
    EXPECT_EQ(icon.y, 0);
    EXPECT_EQ(icon.imageFlags, 0x7u);
    EXPECT_EQ(icon.imageCount, images);
    EXPECT_EQ(icon.variables.at(0).token, token);
}

// A list that only carries a help id: parent, end of parent, end of list, none of
// them with a cursor.
inline void expectHelpOnlyRegions(const ph::Host& host, std::uint32_t helpId)
{
    const auto& regions = host.regions().records;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].kind, 1);
    EXPECT_EQ(regions[0].helpId, helpId);
    EXPECT_EQ(regions[1].kind, 3);
    EXPECT_EQ(regions[2].kind, 0);
    for (const ph::Region& r : regions)
        EXPECT_EQ(r.cursor, -1);
}

} // namespace checks
