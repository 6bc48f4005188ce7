// The VS light as the host sees it: its records, the bands of token 0x41, the two
// conditions that keep it dark, the order in which it refreshes its own
// variables, and its four pictures.
#include "gauge_checks.h"
#include "run/host.h"
#include "read/layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace {

using checks::joined;

enum VsElement : std::size_t { background = 0, lamp = 1 };

constexpr std::uint32_t lampToken = 0x41;
constexpr std::uint32_t blankToken = 0x3C;
constexpr std::uint32_t gearToken = 0x14B;

constexpr double tiny = std::numeric_limits<double>::denorm_min();

TEST(VsLightRecords, BackgroundCarriesTheFourImageLampAndAHelpOnlyList)
{
    ph::Host host(modulePath("ferrond"));
    host.install();
    checks::expectIndicatorTree(host, "ferrond", 4, lampToken);
    ASSERT_EQ(host.elements().size(), 2u);
    EXPECT_EQ(host.elements()[lamp].childList, 0u);
    checks::expectHelpOnlyRegions(host, 0xA123);
}

TEST(VsLight, LightsByBandsUnlessBlankedOrTheGearValueIsZero)
{
    ph::Host host(modulePath("ferrond"));
    host.install();
    struct Case {
        double vs;
        double blank; // stored by the host as a 32-bit integer
        double gear;
        int image;
    };
    // One host for the whole table: the lamp must refresh its own records at every
    // call, or a case would see the previous case's values.
    const Case cases[] = {
        // Bands, both conditions clear.
        {0.0, 0, 16383, 0}, {-0.0, 0, 16383, 0}, {5.0, 0, 16383, 0}, {tiny, 0, 16383, 0},
        {-tiny, 0, 16383, 1}, {-1.3, 0, 16383, 1}, {-650.0, 0, 16383, 1}, {-650.1, 0, 16383, 2},
        {-1300.0, 0, 16383, 2}, {-1300.1, 0, 16383, 3}, {-1e9, 0, 16383, 3},
        // Token 0x3C: only 1 keeps the lamp dark.
        {-1300.1, 1, 16383, 0}, {-1.3, 1, 16383, 0}, {-1300.1, 2, 16383, 3}, {-1300.1, -1, 16383, 3},
        {-650.1, 0, 16383, 2},
        // Token 0x14B: only a value equal to 0.0 keeps it dark.
        {-650.1, 0, 0.0, 0}, {-650.1, 0, -0.0, 0}, {-650.1, 0, tiny, 2}, {-650.1, 0, -tiny, 2},
        {-650.1, 0, 0.5, 2}, {-650.1, 0, 1e-300, 2}, {-1300.1, 1, 0.0, 0},
    };
    for (const Case& c : cases) {
        host.set(lampToken, c.vs);
        host.set(blankToken, c.blank);
        host.set(gearToken, c.gear);
        host.update();
        const ph::Outcome& out = host.outcome(lamp);
        EXPECT_EQ(out.value, c.image) << "0x41=" << c.vs << " 0x3C=" << c.blank << " 0x14B=" << c.gear;
        EXPECT_EQ(out.imageResource, 0x2000 + 3 * c.image);
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(VsLight, RefreshesTheBlankRecordThenTheGearRecordAtEveryCall)
{
    ph::Host host(modulePath("ferrond"));
    host.install();
    host.clearServiceCalls();
    host.update();
    host.update();
    std::vector<std::uint32_t> tokensRead;
    for (const ph::ServiceCall& call : host.serviceCalls())
        if (call.slot == ph::layout::slot::readVariable)
            tokensRead.push_back(host.module().image().u32(call.arguments.at(0), "variable token"));
    EXPECT_EQ(tokensRead, (std::vector<std::uint32_t>{blankToken, gearToken, blankToken, gearToken}));
}

TEST(VsLightPictures, DarkSquaresAndThreeLitFieldsWithTheSameBlackLegend)
{
    ph::Host host(modulePath("ferrond"));
    for (const std::int32_t id : {0x1000, 0x2000}) {
        const ph::Bitmap* bitmap = host.module().bitmap(id);
        ASSERT_NE(bitmap, nullptr) << id;
        EXPECT_EQ(bitmap->width, 30);
        EXPECT_EQ(bitmap->height, 30);
        EXPECT_EQ(bitmap->bitsPerPixel, 8);
        EXPECT_EQ(checks::countPixels(*bitmap, 0x000000), 900) << "bitmap " << std::hex << id;
    }
    const ph::Bitmap* first = host.module().bitmap(0x2003);
    ASSERT_NE(first, nullptr);
    struct Lamp {
        std::int32_t id;
        std::uint32_t field;
    };
    for (const Lamp& l : {Lamp{0x2003, 0x00C000}, Lamp{0x2006, 0xC0C000}, Lamp{0x2009, 0xC00000}}) {
        SCOPED_TRACE("bitmap " + std::to_string(l.id));
        const ph::Bitmap* bitmap = host.module().bitmap(l.id);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->width, 30);
        ASSERT_EQ(bitmap->height, 30);
        EXPECT_EQ(bitmap->bitsPerPixel, 8);
        EXPECT_EQ(bitmap->pixel(0, 0), l.field);
        EXPECT_EQ(bitmap->pixel(29, 29), l.field);
        EXPECT_EQ(bitmap->pixel(14, 15), l.field); // between the letters
        // The V fills columns 3-12 and the S columns 17-26, both rows 6-23.
        EXPECT_EQ(checks::inkBox(*bitmap, l.field, 0, 14), (checks::InkBox{false, 3, 6, 12, 23}));
        EXPECT_EQ(checks::inkBox(*bitmap, l.field, 15, 29), (checks::InkBox{false, 17, 6, 26, 23}));
        // The V narrows to a point: its top row reaches both sides, its bottom row neither.
        EXPECT_NE(bitmap->pixel(3, 6), l.field);
        EXPECT_NE(bitmap->pixel(12, 6), l.field);
        EXPECT_EQ(bitmap->pixel(3, 23), l.field);
        EXPECT_EQ(bitmap->pixel(12, 23), l.field);
        // Every pixel is the field, black, or an edge between them; black pixels
        // are the same in the three lamps.
        const std::uint32_t fieldParts[] = {l.field >> 16, (l.field >> 8) & 0xFF, l.field & 0xFF};
        int blackPixels = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const std::uint32_t p = bitmap->pixel(x, y);
                const std::uint32_t parts[] = {p >> 16, (p >> 8) & 0xFF, p & 0xFF};
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(parts[k], fieldParts[k]) << "pixel " << x << "," << y;
                EXPECT_EQ(p == 0, first->pixel(x, y) == 0) << "pixel " << x << "," << y;
                blackPixels += p == 0;
            }
        EXPECT_GT(blackPixels, 60); // a legend, not a faint outline
    }
}

// ---------------------------------------------------------------- hostile values

// Fed with hostile values (checks::hostileValues), the lamp's index stays among
// its four images and no guard breaks.
TEST(HostileValues, VsLampIndexStaysAmongItsFourImages)
{
    ph::Host host(modulePath("ferrond"));
    host.install();
    const std::vector<double> values = checks::hostileValues();
    // Token 0x3C holds a 32-bit integer: only whole numbers in range reach it.
    const double blanks[] = {0, 1, 2, -1, -2147483648.0, 2147483647.0, 65537, 256};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double other = values[(i * 7 + 3) % values.size()];
        for (const auto& [vs, gear] : {std::pair{values[i], other}, std::pair{other, values[i]}}) {
            host.set(0x41, vs);
            host.set(0x14B, gear);
            host.set(0x3C, blanks[i % std::size(blanks)]);
            host.update();
            const double image = host.outcome(1).value;
            EXPECT_TRUE(image == 0 || image == 1 || image == 2 || image == 3)
                << "image " << checks::describe(image) << " for 0x41=" << checks::describe(vs) << " 0x14B=" << checks::describe(gear);
        }
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

} // namespace
