// The gear indicator as the host sees it: its records, the letter at zero and at
// every other value, and its pictures.
#include "gauge_checks.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using checks::joined;

enum GearElement : std::size_t { background = 0, letter = 1 };

constexpr std::uint32_t gearToken = 0x14B;
constexpr double tiny = std::numeric_limits<double>::denorm_min();

TEST(GearIndicatorRecords, BackgroundCarriesTheTwoImageLetterAndAHelpOnlyList)
{
    ph::Host host(modulePath("obrisk"));
    host.install();
    checks::expectIndicatorTree(host, "obrisk", 2, gearToken);
    ASSERT_EQ(host.elements().size(), 2u);
    EXPECT_EQ(host.elements()[letter].childList, 0u);
    checks::expectHelpOnlyRegions(host, 0xA125);
}

TEST(GearIndicator, BlackAtZeroAndLitAtEveryOtherValue)
{
    ph::Host host(modulePath("obrisk"));
    host.install();
    struct Case {
        double gear;
        int image;
    };
    const Case cases[] = {
        {0.0, 0},  {16383.0, 1}, {-0.0, 0},   {1.0, 1},     {0.0, 0},       {8191.5, 1},
        {tiny, 1}, {-tiny, 1},   {-1.0, 1},   {-16383.0, 1}, {0.0, 0},
    };
    for (const Case& c : cases) {
        host.set(gearToken, c.gear);
        host.update();
        EXPECT_EQ(host.outcome(letter).value, c.image) << "value " << c.gear;
        EXPECT_EQ(host.outcome(letter).imageResource, 0x2000 + 3 * c.image) << "value " << c.gear;
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(GearIndicatorPictures, BlackSquaresAndAGreenG)
{
    ph::Host host(modulePath("obrisk"));
    for (const std::int32_t id : {0x1000, 0x2000}) {
        const ph::Bitmap* bitmap = host.module().bitmap(id);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, 30);
        EXPECT_EQ(bitmap->height, 30);
        EXPECT_EQ(checks::countPixels(*bitmap, 0x000000), 900) << "bitmap " << id;
    }
    constexpr std::uint32_t green = 0x008100;
    const ph::Bitmap* g = host.module().bitmap(0x2003);
    ASSERT_NE(g, nullptr);
    checks::expectGreenLetter(g, green, checks::InkBox{false, 4, 4, 26, 26});
    // A G, not an O: the bowl is open on the right above the bar, and hollow.
    EXPECT_EQ(g->pixel(25, 12), 0x000000u);
    EXPECT_EQ(g->pixel(15, 15), 0x000000u);
}

// ---------------------------------------------------------------- hostile values

// Fed with hostile values, the letter is lit for every value but zero, and no
// guard breaks.
TEST(HostileValues, GearLetterIsLitForEveryValueButZero)
{
    ph::Host host(modulePath("obrisk"));
    host.install();
    for (const double value : checks::hostileValues()) {
        host.set(0x14B, value);
        host.update();
        EXPECT_EQ(host.outcome(1).value, value != 0.0 ? 1.0 : 0.0) << checks::describe(value);
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

} // namespace
