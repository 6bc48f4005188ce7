// The flap indicator as the host sees it: the letter and its marker, the marker's
// hide bit across zero, tiny and negative values, its travel, and the pictures.
#include "gauge_checks.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using checks::joined;
using checks::sameBits;

enum FlapElement : std::size_t { background = 0, letter = 1, marker = 2 };

constexpr std::uint32_t flapToken = 0x149;
constexpr std::uint32_t hideBit = 0x40000000;
constexpr double tiny = std::numeric_limits<double>::denorm_min();

TEST(FlapIndicatorRecords, LetterCarriesTheMarkerThatMovesDownWithTheFlapToken)
{
    ph::Host host(modulePath("gantrel"));
    host.install();
    checks::expectIndicatorTree(host, "gantrel", 2, flapToken);
    const auto& elements = host.elements();
    ASSERT_EQ(elements.size(), 3u);

    const ph::Element& m = elements[marker];
    EXPECT_EQ(m.kind, 3);
    EXPECT_EQ(m.parent, 1);
    EXPECT_EQ(m.resourceId, 0x3000);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 4);
    EXPECT_EQ(m.imageFlags, 0x7u);
    ASSERT_EQ(m.variables.size(), 2u);
    EXPECT_EQ(m.variables[0].token, 0u);
    EXPECT_EQ(m.callbacks.at(0), 0u);
    EXPECT_TRUE(sameBits(m.xScale, 0.0));
    EXPECT_EQ(m.variables[1].token, flapToken);
    EXPECT_EQ(m.callbacks.at(1), 0u);
    EXPECT_TRUE(sameBits(m.yScale, 0.00115966796875)) << m.yScale;
    EXPECT_EQ(m.padding, 0u);

    checks::expectHelpOnlyRegions(host, 0xA123);
}

TEST(FlapIndicator, ZeroHidesTheMarkerAndEveryOtherValueShowsTheLetterAndMarker)
{
    ph::Host host(modulePath("gantrel"));
    host.install();
    struct Case {
        double flaps;
        bool lit;
        double markerOffset; // pixels below row 4
    };
    // Lit and dark alternate on one host: the bit is set and cleared anew each call.
    const Case cases[] = {
        {0.0, false, 0.0},        {16384.0, true, 19.0}, {-0.0, false, -0.0}, {tiny, true, tiny * 0.00115966796875},
        {0.0, false, 0.0},        {-tiny, true, -tiny * 0.00115966796875},    {0.0, false, 0.0},
        {-4096.0, true, -4.75},   {8192.0, true, 9.5},   {0.0, false, 0.0},
    };
    for (const Case& c : cases) {
        host.set(flapToken, c.flaps);
        host.update();
        const ph::Outcome& f = host.outcome(letter);
        const ph::Outcome& m = host.outcome(marker);
        EXPECT_EQ(f.value, c.lit ? 1.0 : 0.0) << "value " << c.flaps;
        EXPECT_EQ(f.imageResource, c.lit ? 0x2003 : 0x2000) << "value " << c.flaps;
        EXPECT_EQ(m.hidden, !c.lit) << "value " << c.flaps;
        EXPECT_EQ(m.imageFlags & ~hideBit, 0x7u) << "value " << c.flaps;
        EXPECT_EQ(f.imageFlags, 0x7u) << "value " << c.flaps;
        EXPECT_EQ(m.yOffset, c.markerOffset) << "value " << c.flaps;
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(FlapIndicatorPictures, BlackSquaresAGreenSerifFAndASolidMarker)
{
    ph::Host host(modulePath("gantrel"));
    constexpr std::uint32_t green = 0x008000;
    for (const std::int32_t id : {0x1000, 0x2000}) {
        const ph::Bitmap* bitmap = host.module().bitmap(id);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, 30);
        EXPECT_EQ(bitmap->height, 30);
        EXPECT_EQ(checks::countPixels(*bitmap, 0x000000), 900) << "bitmap " << id;
    }
    const ph::Bitmap* f = host.module().bitmap(0x2003);
    ASSERT_NE(f, nullptr);
    checks::expectGreenLetter(f, green, checks::InkBox{false, 6, 4, 28, 26});
    // An F, not an E: right of the stem, below the middle arm, is black.
    EXPECT_EQ(f->pixel(28, 26), 0x000000u);
    EXPECT_EQ(f->pixel(28, 20), 0x000000u);

    const ph::Bitmap* m = host.module().bitmap(0x3000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 5);
    EXPECT_EQ(m->height, 5);
    EXPECT_EQ(checks::countPixels(*m, green), 25);
}

// ---------------------------------------------------------------- hostile values

// Fed with hostile values, the letter and the marker follow zero and nothing
// else, and no guard breaks.
TEST(HostileValues, FlapLetterAndMarkerFollowZeroAndNothingElse)
{
    ph::Host host(modulePath("gantrel"));
    host.install();
    for (const double value : checks::hostileValues()) {
        host.set(0x149, value);
        host.update();
        const bool lit = value != 0.0; // NaN is not zero: lit
        EXPECT_EQ(host.outcome(1).value, lit ? 1.0 : 0.0) << checks::describe(value);
        EXPECT_EQ(host.outcome(2).hidden, !lit) << checks::describe(value);
        EXPECT_EQ(host.outcome(2).imageFlags & ~0x40000000u, 0x7u) << checks::describe(value);
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

} // namespace
