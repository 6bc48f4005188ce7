// @name@ as the host sees it: its records placed where art.py drew, the needle held
// on its scale, the button's event, hostile values, and the picture drawn.
#include "@name@_art.h"
#include "gauge_checks.h"
#include "gauge_picture.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using checks::joined;

// Indices into host.elements(), which lists the background first and its needle after it; the
// needle's parent index of 0 below depends on that order.
enum DialElement : std::size_t { background = 0, needle = 1 };

// These two must equal the gauge's own constants. Both are filled from the same template
// placeholders, so a generated gauge and its test agree.
constexpr std::uint32_t dialToken = @TOKEN@;
constexpr std::uint32_t buttonEvent = @EVENT@;
// The non-finite inputs the clamp must handle. NaN fails every comparison, so dialNeedleValue's
// first test, !(value >= low), sends it to the low end.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Checks that install yields exactly the background and its needle, placed and sized as the
// generated art header says.
TEST(@Name@Records, TheNeedleTurnsOnTheDialCentreOverTheTableArtDrew)
{
    ph::Host host(modulePath("@name@"));
    host.install();
    EXPECT_EQ(host.header().name, "@name@");
    const auto& elements = host.elements();
    ASSERT_EQ(elements.size(), 2u);
    // The background's resource id is looked up as a bitmap in the module itself. The picture's
    // size must match art's width and height, or the needle's placement means nothing.
    const ph::Bitmap* face = host.module().bitmap(elements[background].resourceId);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->width, art::width);
    EXPECT_EQ(face->height, art::height);

    const ph::Element& n = elements[needle];
    EXPECT_EQ(n.kind, 1);
    // The parent is the background, element 0.
    EXPECT_EQ(n.parent, 0);
    EXPECT_EQ(n.x, art::centre.x);
    EXPECT_EQ(n.y, art::centre.y);
    EXPECT_EQ(n.offsetX, art::needlePivot.x);
    EXPECT_EQ(n.offsetY, art::needlePivot.y);
    EXPECT_EQ(n.variables.at(0).token, dialToken);
    // The needle's table must reach the host row for row, unchanged, so the drawn needle points
    // where art.py put each mark.
    ASSERT_EQ(n.rows.size(), art::needleTable.size());
    for (std::size_t i = 0; i < n.rows.size(); ++i) {
        EXPECT_EQ(n.rows[i].x, art::needleTable[i].x) << "row " << i;
        EXPECT_EQ(n.rows[i].y, art::needleTable[i].y) << "row " << i;
        EXPECT_EQ(n.rows[i].value, art::needleTable[i].value) << "row " << i;
    }
}

// For each value set on the token, the value the needle callback returned after an update is the
// value clamped to the scale.
TEST(@Name@, TheNeedleStaysOnTheScale)
{
    ph::Host host(modulePath("@name@"));
    host.install();
    struct Case {
        double value;
        double shown;
    };
    const double middle = (art::scaleLow + art::scaleHigh) / 2;
    // The ends pass unchanged and values just past them stop at the nearer end. Negative infinity
    // rests low, infinity rests high, and NaN rests low.
    const Case cases[] = {
        {art::scaleLow, art::scaleLow},   {middle, middle},     {art::scaleHigh, art::scaleHigh},
        {art::scaleLow - 1, art::scaleLow}, {art::scaleHigh + 1, art::scaleHigh},
        {-inf, art::scaleLow},            {inf, art::scaleHigh}, {nan, art::scaleLow},
    };
    for (const Case& c : cases) {
        host.set(dialToken, c.value);
        host.update();
        EXPECT_EQ(host.outcome(needle).value, c.shown) << "value " << c.value;
    }
    // violations() gathers every rule the host saw broken over all the cases, so one check at the
    // end covers them all.
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

// The button region posts exactly one event with value 1 inside its box and none outside it.
TEST(@Name@, APressOnTheButtonPostsItsEventAndNowhereElse)
{
    ph::Host host(modulePath("@name@"));
    host.install();
    struct Case {
        std::int32_t x, y;
        bool posts;
    };
    const Box b = art::buttonBox;
    // The box's near edges are inside and its far edges outside. For a box at 10,20 of 30 by 15,
    // (10,20) and (39,34) post, while (9,20) and (10,35) do not. The dial centre lies only in the
    // parent group, which has no handler.
    const Case cases[] = {
        {b.x + b.width / 2, b.y + b.height / 2, true},
        {b.x, b.y, true},
        {b.x + b.width - 1, b.y + b.height - 1, true},
        {b.x - 1, b.y, false},
        {b.x, b.y + b.height, false},
        {art::centre.x, art::centre.y, false},
    };
    for (const Case& c : cases) {
        const ph::ClickResult click = host.click(c.x, c.y);
        // This is ASSERT, not EXPECT, so events[0] is never read when no event came.
        ASSERT_EQ(click.events.size(), c.posts ? 1u : 0u) << "at " << c.x << "," << c.y;
        if (c.posts) {
            EXPECT_EQ(click.events[0].eventId, buttonEvent);
            EXPECT_EQ(click.events[0].value, 1);
        }
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

// Fed with hostile values, the needle's value stays a number on the scale and no
// guard breaks.
TEST(HostileValues, @Name@NeedleStaysOnTheScale)
{
    ph::Host host(modulePath("@name@"));
    host.install();
    // checks::hostileValues() supplies the inputs. Whatever they are, the shown value must land
    // within the closed scale.
    for (const double value : checks::hostileValues()) {
        host.set(dialToken, value);
        host.update();
        const double shown = host.outcome(needle).value;
        EXPECT_TRUE(shown >= art::scaleLow && shown <= art::scaleHigh) << checks::describe(value) << " shows " << shown;
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

// The picture: the needle lies along the table's first row at the low end and its
// last at the high end, and the button keeps its colour under both.
TEST(@Name@Picture, TheNeedlePointsWhereTheTableSays)
{
    // Returns a pixel two thirds of the way from the dial centre toward a table row's point, which
    // is on the needle's shaft and not its tip. For centre (100,100) and row point (160,40), it
    // returns (140,60).
    const auto alongRow = [](std::size_t row) {
        // Two thirds of the way from the centre to the row's point: on the needle.
        const auto& r = art::needleTable[row];
        return std::pair{static_cast<int>(std::lround(art::centre.x + (r.x - art::centre.x) * 2.0 / 3)),
                         static_cast<int>(std::lround(art::centre.y + (r.y - art::centre.y) * 2.0 / 3))};
    };
    const std::size_t last = art::needleTable.size() - 1;
    const Box b = art::buttonBox;
    // Draws the gauge once at each end of the scale. The low end's probe must be needle coloured
    // only in the low picture, and the high end's only in the high one.
    for (const bool low : {true, false}) {
        const checks::GaugePicture picture =
            checks::drawGauge(modulePath("@name@"), {{dialToken, low ? art::scaleLow : art::scaleHigh}});
        ASSERT_EQ(picture.width, art::width);
        ASSERT_EQ(picture.height, art::height);
        const auto [lowX, lowY] = alongRow(0);
        const auto [highX, highY] = alongRow(last);
        EXPECT_EQ(picture.pixel(lowX, lowY) == art::needleColour, low) << "at " << lowX << "," << lowY;
        EXPECT_EQ(picture.pixel(highX, highY) == art::needleColour, !low) << "at " << highX << "," << highY;
        // The button's centre keeps its colour in both pictures, so the needle never covers it.
        EXPECT_EQ(picture.pixel(b.x + b.width / 2, b.y + b.height / 2), art::buttonColour);
        EXPECT_TRUE(picture.violations.empty()) << joined(picture.violations);
    }
}

} // namespace
