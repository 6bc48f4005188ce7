// The navigation display as the host sees it: its records and regions, the
// distance text and its hide bit, the relative bearing and its wrap, the fresh
// read of the reference variable, hostile distances, and the bitmaps.
#include "checks.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Walk order of the gauge's elements: each before its children.
enum TorvaneElement : std::size_t { background = 0, needle = 1, text = 2, topMark = 3 };

// These match the tokens the gauge declares: `show` writes the distance in metres under 0x343, the
// bearing in degrees under 0x34E, and under 86 the reference in degrees that the gauge subtracts
// from the bearing.
constexpr std::uint32_t distanceToken = 0x343;
constexpr std::uint32_t bearingToken = 0x34E;
constexpr std::uint32_t referenceToken = 86;
// The service slot used to pick the gauge's reads of the reference record out of the host's log of
// service calls.
constexpr std::uint32_t readVariableSlot = 40;

// This is the gauge's own divisor, not 1852. The two divisor cases in the distance table only pass
// with this exact value.
constexpr double metresPerMile = 1852.17592592593;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Colours are 0xRRGGBB, compared with the pixels the bitmaps decode to. Black is the transparent
// colour, and `face` is shared by the dial and the needle disc.
constexpr std::uint32_t black = 0x000000;
constexpr std::uint32_t face = 0x0C0C0C;
constexpr std::uint32_t markGrey = 0xA29696;
constexpr std::uint32_t barColour = 0x756561;

// One installed gauge; `show` sets the three variables and runs the updates.
struct Torvane {
    // Each Torvane loads its own host, so cases never share the gauge's text buffer, hide bits or
    // kept text.
    ph::Host host{modulePath("torvane")};

    // The gauge is installed before any `set` or `update` reaches it.
    Torvane() { host.install(); }

    // All three variables are written on every call, so a one-argument call also resets bearing
    // and reference to 0. With `updates` above one, the update is repeated with unchanged
    // variables.
    void show(double metres, double bearing = 0.0, double reference = 0.0, int updates = 1)
    {
        host.set(distanceToken, metres);
        host.set(bearingToken, bearing);
        host.set(referenceToken, reference);
        for (int i = 0; i < updates; ++i)
            host.update();
    }
    // `element` is a walk index from TorvaneElement.
    const ph::Outcome& at(std::size_t element) const { return host.outcome(element); }
};

// ---------------------------------------------------------------- records

TEST(TorvaneRecords, TreeIsFaceNeedleTextMarkWithTheirFieldsAndTable)
{
    Torvane gauge;
    const std::vector<ph::Element>& e = gauge.host.elements();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(gauge.host.header().name, "torvane");

    struct Expected {
        std::int32_t kind, resourceId, x, y, offsetX, offsetY;
        std::uint32_t flags;
        int parent;
    };
    // Each element is the only child of the one before it: face, then needle, then text, then
    // mark. The parent column holds those walk indices, with -1 for the root.
    const Expected expected[] = {
        {0, 0x1000, 0, 0, 0, 0, 0x4001, -1},
        {1, 0x3000, 62, 62, 46, 46, 0x7, background},
        {2, -1, 15, 83, 0, 0, 0x6, needle},
        {0, 0x2000, 60, 0, 0, 0, 0x5, text},
    };
    for (std::size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE("element #" + std::to_string(i));
        EXPECT_EQ(e[i].kind, expected[i].kind);
        EXPECT_EQ(e[i].resourceId, expected[i].resourceId);
        EXPECT_EQ(e[i].x, expected[i].x);
        EXPECT_EQ(e[i].y, expected[i].y);
        EXPECT_EQ(e[i].offsetX, expected[i].offsetX);
        EXPECT_EQ(e[i].offsetY, expected[i].offsetY);
        EXPECT_EQ(e[i].imageFlags, expected[i].flags);
        EXPECT_EQ(e[i].parent, expected[i].parent);
        // Every record points back at the one gauge header.
        EXPECT_EQ(e[i].gaugeHeader, gauge.host.header().address);
    }

    const ph::Element& n = e[needle];
    EXPECT_EQ(n.variables.at(0).token, bearingToken);
    // A non-zero address shows the needle has its callback, which is the one that computes the
    // relative bearing.
    EXPECT_NE(n.callbacks.at(0), 0u);
    EXPECT_EQ(n.degreeLimit, 360);
    // Value 0 is at the top (62, 0), 90 at the right edge (124 is the last pixel of the 125-wide
    // dial), 180 at the bottom and 270 at the left. The row for 359 sits two pixels left of the
    // top, and 360 is back at the top.
    const ph::TableRow rows[] = {{62, 0, 0.0, 0.0},   {124, 62, 90.0, 0.0}, {62, 124, 180.0, 0.0},
                                 {0, 62, 270.0, 0.0}, {60, 0, 359.0, 0.0},  {62, 0, 360.0, 0.0}};
    ASSERT_EQ(n.rows.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("table row " + std::to_string(i + 1));
        EXPECT_EQ(n.rows[i].x, rows[i].x);
        EXPECT_EQ(n.rows[i].y, rows[i].y);
        EXPECT_EQ(n.rows[i].value, rows[i].value);
        EXPECT_EQ(n.rows[i].angle, 0.0);
    }

    const ph::Element& t = e[text];
    // The three variables are the distance, token 0 and token 1.
    ASSERT_EQ(t.variables.size(), 3u);
    EXPECT_EQ(t.variables[0].token, distanceToken);
    EXPECT_EQ(t.variables[1].token, 0u);
    EXPECT_EQ(t.variables[2].token, 1u);
    EXPECT_EQ(t.boxWidth, 95);
    EXPECT_EQ(t.boxHeight, 34);
    // This is a COLORREF, laid out 0x00BBGGRR: 0x00616575 is barColour 0x756561, so the text is
    // drawn in the needle bar's colour.
    EXPECT_EQ(t.textColour, 0x00616575u);
    EXPECT_EQ(t.backgroundColour, 0u);
    EXPECT_EQ(t.thirdColour, 0x0000FFFFu);
    EXPECT_EQ(t.fontFace, "Courier New Bold");
    EXPECT_EQ(t.fontWeight, 400);
    EXPECT_EQ(t.characterSet, 1);
    EXPECT_EQ(t.textFlags, 0x25u);
    // The same four-character limit that the hostile-distance cases check the text against.
    EXPECT_EQ(t.maximumCharacters, 4);
    EXPECT_EQ(t.trailing, 0u);
}

TEST(TorvaneRegions, HelpOverTheWholeFaceAndNothingToClick)
{
    Torvane gauge;
    const auto& records = gauge.host.regions().records;
    ASSERT_EQ(records.size(), 5u);
    const std::int32_t kinds[] = {1, 1, 3, 3, 0};
    // The two end-of-parent records and the end-of-list record carry an all-zero box.
    const ph::Rect boxes[] = {{0, 0, 0, 0}, {0, 0, 125, 125}, {}, {}, {}};
    const std::uint32_t helpIds[] = {0, 0xF861, 0, 0, 0};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("region record " + std::to_string(i + 1));
        EXPECT_EQ(records[i].kind, kinds[i]);
        EXPECT_EQ(records[i].stored.x, boxes[i].x);
        EXPECT_EQ(records[i].stored.y, boxes[i].y);
        EXPECT_EQ(records[i].stored.width, boxes[i].width);
        EXPECT_EQ(records[i].stored.height, boxes[i].height);
        EXPECT_EQ(records[i].cursor, -1);
        EXPECT_EQ(records[i].helpId, helpIds[i]);
        EXPECT_EQ(records[i].mouseFlags, 0u);
        EXPECT_EQ(records[i].eventId, 0u);
        EXPECT_EQ(records[i].handler, 0u);
    }
    // The two corners and the centre all hit the help region. No child is hit and no events come
    // back, because every record has handler 0.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {62, 62}, {124, 124}}) {
        const ph::ClickResult click = gauge.host.click(x, y);
        EXPECT_EQ(click.hit.helpId, 0xF861u) << "at " << x << "," << y;
        EXPECT_EQ(click.hit.child, nullptr) << "at " << x << "," << y;
        EXPECT_TRUE(click.events.empty()) << "at " << x << "," << y;
    }
}

// ---------------------------------------------------------------- distance text

struct DistanceCase {
    const char* behaviour;
    // Set when a case depends on text kept from before: from 9.95 up to below 10 miles the gauge
    // writes nothing.
    std::optional<double> shownBefore; // metres displayed by an earlier update, if any
    double metres;
    const char* text;
    // The callback's result: the distance in miles, capped at 9999.
    double returned;
};

TEST(TorvaneDistance, TextAndResultFollowTheRangesOfTheDistanceInMiles)
{
    // Traced with the divisor: 100 m is 0.054 mi and rounds to " 0.1". 20000 m is 10.80 mi and
    // truncates to "  10". 18500 m is 9.988 mi, which writes nothing, so the earlier text stays.
    // 18428 m is 9.9494 mi, but 9.9503 by 1852. 18521 m is 9.99960 mi, but 10.0005 by 1852.
    const DistanceCase cases[] = {
        {"zero shows 0.0", {}, 0.0, " 0.0", 0.0},
        {"tenths round half up", {}, 100.0, " 0.1", 100.0 / metresPerMile},
        {"tenths below 9.95", {}, 18400.0, " 9.9", 18400.0 / metresPerMile},
        {"whole miles from 10", {}, 20000.0, "  10", 20000.0 / metresPerMile},
        {"whole miles truncate", {}, 229000.0, " 123", 229000.0 / metresPerMile},
        {"truncate, not round, below the limit", {}, 9998.9 * metresPerMile, "9998", 9998.9},
        {"past 9999 is 9999", {}, 20000000.0, "9999", 9999.0},
        {"9.95 to 10 keeps whole miles", 20000.0, 18500.0, "  10", 18500.0 / metresPerMile},
        {"9.95 to 10 keeps tenths", 18400.0, 18500.0, " 9.9", 18500.0 / metresPerMile},
        // These two tell the divisor apart from 1852: by 1852 they would fall in
        // the kept range and in whole miles.
        {"divisor: 18428 m is below 9.95", {}, 18428.0, " 9.9", 18428.0 / metresPerMile},
        {"divisor: 18521 m is below 10", 18400.0, 18521.0, " 9.9", 18521.0 / metresPerMile},
        {"10.0 exactly is whole miles", 18400.0, 10.0 * metresPerMile, "  10", 10.0},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(std::string(c.behaviour) + ": " + checks::describe(c.metres) + " m");
        // A fresh gauge for each case, so a kept text can only come from `shownBefore`.
        Torvane gauge;
        if (c.shownBefore)
            gauge.show(*c.shownBefore);
        gauge.show(c.metres);
        EXPECT_EQ(gauge.at(text).text, c.text);
        // The expected value is an exact equality, which holds because the same constant divides
        // the same metres.
        EXPECT_EQ(gauge.at(text).value, c.returned);
        EXPECT_TRUE(gauge.host.violations().empty()) << checks::joined(gauge.host.violations());
    }
}

// Negative and non-finite distances, which four characters of " %1.1f" cannot
// show: "----" for a negative distance, -infinity and NaN, " 0.0" for -0.0,
// "9999" for +infinity.
TEST(TorvaneDistance, HostileDistancesStayWithinFourCharactersAndTheBuffer)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        double metres;
        const char* text;
    };
    // -92.6 m is -0.04999 mi, which is negative rather than zero, so it shows "----". 92.6 m is
    // 0.049995 mi and rounds down to " 0.0", while 92.7 m is 0.05005 mi and rounds up to " 0.1".
    // The denormals underflow to ±0.0 miles, and -0.0 passes the `>= 0.0` test. NaN fails every
    // comparison and falls through to "----".
    const Case cases[] = {
        {nan, "----"},        {-nan, "----"},       {-infinity, "----"},   {-1.0, "----"},
        {-18400.0, "----"},   {-92.6, "----"},      {-largest, "----"},    {-0.0, " 0.0"},
        // So small that the distance in miles is zero, of either sign.
        {-tiny, " 0.0"},      {tiny, " 0.0"},       {infinity, "9999"},    {largest, "9999"},
        {1e300, "9999"},      {92.6, " 0.0"},       {92.7, " 0.1"},        {9.949 * metresPerMile, " 9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(checks::describe(c.metres) + " m");
        Torvane gauge;
        // After a whole-mile text, so that a value that wrote nothing would show.
        gauge.show(20000.0);
        gauge.show(c.metres, 0.0, 0.0, 2);
        const ph::Outcome& shown = gauge.at(text);
        EXPECT_EQ(shown.text, c.text);
        // Four characters plus the NUL is all the gauge passes to its writers.
        EXPECT_LE(shown.text.size(), 4u);
        EXPECT_TRUE(gauge.host.violations().empty()) << checks::joined(gauge.host.violations());
    }
}

TEST(TorvaneDistance, TextKeptFromBeforeTheFirstWriteIsTheHostsEmptyBuffer)
{
    Torvane gauge;
    // 18500 m is 9.988 mi, in the band that writes nothing. With no earlier write, the text is the
    // buffer as the host allocated it.
    gauge.show(18500.0);
    EXPECT_EQ(gauge.at(text).text, "");
    EXPECT_TRUE(gauge.host.violations().empty()) << checks::joined(gauge.host.violations());
}

// ---------------------------------------------------------------- hide bits

TEST(TorvaneHiding, ZeroDistanceHidesNeedleAndTextEachAtItsNextCall)
{
    Torvane gauge;
    gauge.show(20000.0, 90.0, 0.0, 2);
    EXPECT_FALSE(gauge.at(needle).hidden);
    EXPECT_FALSE(gauge.at(text).hidden);

    // The host refreshes the whole tree before the callbacks run, so both
    // callbacks see the zero distance in the same update.
    gauge.show(0.0, 90.0);
    EXPECT_TRUE(gauge.at(needle).hidden);
    EXPECT_TRUE(gauge.at(text).hidden);
    // The text is still written while it is hidden.
    EXPECT_EQ(gauge.at(text).text, " 0.0");
    // 90 is the bearing less a reference of 0.
    EXPECT_EQ(gauge.at(needle).value, 90.0); // still computed while hidden

    // A distance that returns clears each bit only when that element's callback
    // runs: with the text's callback alone, the needle stays hidden.
    gauge.host.set(0x343, 20000.0);
    gauge.host.updateElement(text);
    EXPECT_TRUE(gauge.at(needle).hidden);
    EXPECT_FALSE(gauge.at(text).hidden);
    gauge.host.update();
    EXPECT_FALSE(gauge.at(needle).hidden);
    EXPECT_FALSE(gauge.at(text).hidden);

    // Only the hide bit ever changes, and face and mark stay shown.
    EXPECT_EQ(gauge.at(needle).imageFlags, 0x7u);
    EXPECT_EQ(gauge.at(text).imageFlags, 0x6u);
    EXPECT_FALSE(gauge.at(background).hidden);
    EXPECT_FALSE(gauge.at(topMark).hidden);
    EXPECT_TRUE(gauge.host.violations().empty()) << checks::joined(gauge.host.violations());
}

TEST(TorvaneHiding, OnlyExactZeroHides)
{
    // -0.0 == 0.0 holds, so -0.0 hides too. The tiny values and NaN compare unequal to zero, so
    // they stay shown.
    for (const double metres : {0.0, -0.0, 1e-300, -1e-300, nan}) {
        SCOPED_TRACE(checks::describe(metres) + " m");
        Torvane gauge;
        gauge.show(metres, 0.0, 0.0, 2);
        const bool zero = metres == 0.0;
        EXPECT_EQ(gauge.at(needle).hidden, zero);
        EXPECT_EQ(gauge.at(text).hidden, zero);
    }
}

// ---------------------------------------------------------------- bearing

TEST(TorvaneBearing, NeedleShowsBearingLessReferenceWrappedOnceIntoTheCircle)
{
    struct Case {
        double bearing, reference, value;
    };
    // The wrap is applied once in each direction. 10 less 350 is -340, plus 360 gives 20. 360 less
    // 0 is not above 360, so it stays 360. 720 less 0 loses 360 only once, giving 360. -400 gains
    // 360 only once, giving -40. 0 less 720 gives -360.
    const Case cases[] = {
        {10, 350, 20},   {350, 10, 340},  {123.5, 123.5, 0}, {90, 0, 90},     {0, 0, 0},
        {0, 1, 359},     {0, 0.5, 359.5}, {359, 0, 359},     {360, 0, 360},   {0, 360, 0},
        {360, 360, 0},   {360.5, 0, 0.5}, {720, 0, 360},     {-400, 0, -40},  {0, 720, -360},
        {1, 359, 2},
    };
    Torvane gauge;
    // The needle hides at a zero distance, and every case below expects it shown.
    gauge.show(20000.0); // so that the needle's zero test sees a distance
    for (const Case& c : cases) {
        // One gauge serves all cases. Each case still sees its own reference, because the needle
        // reads it at every call.
        gauge.show(20000.0, c.bearing, c.reference);
        EXPECT_EQ(gauge.at(needle).value, c.value)
            << "bearing " << checks::describe(c.bearing) << " less reference " << checks::describe(c.reference);
        EXPECT_FALSE(gauge.at(needle).hidden);
    }
    EXPECT_TRUE(gauge.host.violations().empty()) << checks::joined(gauge.host.violations());
}

TEST(TorvaneBearing, ReferenceIsReadAfreshAtEveryNeedleCall)
{
    Torvane gauge;
    const ph::ImageView& image = gauge.host.module().image();
    // 30 appears twice so that an unchanged reference must still be read again.
    for (const double reference : {0.0, 30.0, 30.0, 300.0}) {
        gauge.host.clearServiceCalls();
        gauge.show(20000.0, 90.0, reference);
        std::vector<std::uint32_t> records;
        for (const ph::ServiceCall& call : gauge.host.serviceCalls())
            if (call.slot == readVariableSlot)
                records.push_back(call.arguments.at(0));
        // Exactly one read per update: the needle's callback reads the reference each time it
        // runs.
        ASSERT_EQ(records.size(), 1u) << "readVariable calls in one update, reference " << checks::describe(reference);
        // The call's first argument is the address of the record in the module image. The token is
        // read at that address and the value 12 bytes in.
        EXPECT_EQ(image.u32(records[0], "reference token"), referenceToken);
        EXPECT_EQ(image.f64(records[0] + 12, "reference value"), reference);
        // For example, a reference of 300 gives 90 - 300 = -210, and adding 360 gives 150.
        const double expected = reference > 90.0 ? 90.0 - reference + 360.0 : 90.0 - reference;
        EXPECT_EQ(gauge.at(needle).value, expected) << "reference " << checks::describe(reference);
    }
}

// ---------------------------------------------------------------- bitmaps

const ph::Bitmap& bitmap(const ph::Host& host, std::int32_t id)
{
    // A missing bitmap throws with its id, rather than dereferencing null.
    const ph::Bitmap* found = host.module().bitmap(id);
    if (!found)
        throw std::runtime_error("no bitmap " + std::to_string(id));
    return *found;
}

void expectPixel(const ph::Bitmap& b, int x, int y, std::uint32_t colour)
{
    // Colours are compared as hex text, so a failure prints both colours in a readable form.
    EXPECT_EQ(checks::hexColour(b.pixel(x, y)), checks::hexColour(colour)) << "bitmap " << b.name.text() << " at " << x << "," << y;
}

TEST(TorvaneBitmaps, SizesAndFormat)
{
    Torvane gauge;
    const struct {
        std::int32_t id, size;
    } expected[] = {{0x1000, 125}, {0x2000, 5}, {0x3000, 93}};
    // There are exactly three bitmaps: the dial, the mark and the needle disc.
    EXPECT_EQ(gauge.host.module().bitmaps().size(), 3u);
    for (const auto& e : expected) {
        const ph::Bitmap& b = bitmap(gauge.host, e.id);
        SCOPED_TRACE("bitmap " + std::to_string(e.id));
        EXPECT_EQ(b.width, e.size);
        EXPECT_EQ(b.height, e.size);
        EXPECT_EQ(b.bitsPerPixel, 8);
        EXPECT_EQ(b.compression, 0u);
        EXPECT_EQ(b.paletteSize, 256u);
        EXPECT_EQ(b.language, 1033);
    }
}

TEST(TorvaneBitmaps, DialIsAFlatFaceInAGreyBrownFrameWithCutCorners)
{
    Torvane gauge;
    const ph::Bitmap& dial = bitmap(gauge.host, 0x1000);
    // The face is flat wherever the needle disc may turn, so the disc never shows.
    for (int y = 16; y <= 108; ++y)
        for (int x = 16; x <= 108; ++x)
            if (dial.pixel(x, y) != face)
                return expectPixel(dial, x, y, face);
    // Black beyond each diagonal cut, frame on the edges' middles.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {0, 0}, {3, 3}, {7, 0}, {0, 7}, {124, 0}, {121, 3}, {0, 124}, {3, 121}, {124, 124}, {121, 121}})
        expectPixel(dial, x, y, black);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {62, 0}, {62, 2}, {0, 62}, {2, 62}, {124, 62}, {122, 62}, {62, 124}, {62, 122}, {7, 7}, {117, 117}}) {
        const std::uint32_t c = dial.pixel(x, y);
        // The channels of 0xRRGGBB. "Grey-brown" means red ≥ green ≥ blue, red above blue by at
        // most 40, and red at least 40.
        const int r = c >> 16, g = c >> 8 & 0xFF, b = c & 0xFF;
        EXPECT_TRUE(r >= g && g >= b && r > b && r >= 40 && r - b <= 40)
            << "frame at " << x << "," << y << " is " << checks::hexColour(c) << ", not grey-brown";
    }
}

// Black is transparent: where a picture meets it, the edge must be crisp, not a
// dark fringe between the picture and what lies under it.
TEST(TorvaneBitmaps, EdgesAgainstTransparentBlackHaveNoDarkFringe)
{
    Torvane gauge;
    const ph::Bitmap& dial = bitmap(gauge.host, 0x1000);
    // Each non-black pixel whose 3 x 3 neighbourhood holds a black pixel must have a brightest
    // channel of at least 48.
    for (int y = 0; y < dial.height; ++y)
        for (int x = 0; x < dial.width; ++x) {
            const std::uint32_t c = dial.pixel(x, y);
            if (c == black)
                continue;
            bool touchesBlack = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < dial.width && ny < dial.height && dial.pixel(nx, ny) == black)
                        touchesBlack = true;
                }
            const int brightest = std::max({c >> 16, c >> 8 & 0xFF, c & 0xFF});
            if (touchesBlack)
                EXPECT_GE(brightest, 48) << "dark fringe " << checks::hexColour(c) << " at " << x << "," << y;
        }
    // The needle's rim is crisp: only the disc's and the bar's colours and black.
    const ph::Bitmap& disc = bitmap(gauge.host, 0x3000);
    // The disc may hold only face, bar and black. A blended rim colour fails at its first pixel.
    for (int y = 0; y < disc.height; ++y)
        for (int x = 0; x < disc.width; ++x) {
            const std::uint32_t c = disc.pixel(x, y);
            if (c != black && c != face && c != barColour)
                return expectPixel(disc, x, y, face);
        }
}

TEST(TorvaneBitmaps, NeedleIsADiscWithABarFromItsCentreToTheRightEdge)
{
    Torvane gauge;
    const ph::Bitmap& disc = bitmap(gauge.host, 0x3000);
    for (int y = 0; y < 93; ++y)
        for (int x = 0; x < 93; ++x) {
            // The bar is five rows, 43 to 47 (centre 46 plus or minus 2), from the centre column
            // to the right edge.
            const bool onBar = y >= 43 && y <= 47 && x >= 46;
            const double distance = std::hypot(x - 46.0, y - 46.0);
            // Between radius 45.5 and 47 the rim is left unchecked.
            if (onBar)
                expectPixel(disc, x, y, barColour);
            else if (distance <= 45.5)
                expectPixel(disc, x, y, face);
            else if (distance >= 47.0)
                expectPixel(disc, x, y, black);
            // The scan stops at the first failure, so a wrong disc reports once.
            if (::testing::Test::HasFailure())
                return;
        }
    // The disc fills the bitmap: it reaches the middle of each edge.
    expectPixel(disc, 0, 46, face);
    expectPixel(disc, 46, 0, face);
    expectPixel(disc, 46, 92, face);
}

TEST(TorvaneBitmaps, TopMarkIsASolidLightGreySquare)
{
    Torvane gauge;
    const ph::Bitmap& mark = bitmap(gauge.host, 0x2000);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            expectPixel(mark, x, y, markGrey);
}

} // namespace
