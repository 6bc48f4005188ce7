// What the host shows: pixel facts of rendered gauges (the needle along its table,
// hidden elements, icon images, slider rows, black as transparent), the font
// mapping, panel scenarios and their errors, and the event-to-variable model.
#include "checks.h"
#include "cli/cli.h"
#include "base/error.h"
#include "base/text.h"
#include "run/host.h"
#include "draw/bench.h"
#include "draw/dead_plate.h"
#include "draw/fonts.h"
#include "draw/geometry.h"
#include "draw/panel.h"
#include "draw/render.h"
#include "draw/scenario.h"
#include "read/layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>

namespace {

constexpr std::uint32_t grey = 0x5A5A5A, white = 0xFFFFFF, red = 0xC80000, green = 0x00A000;
constexpr std::uint32_t needleBar = 0x756561; // torvane's bar and text colour (117, 101, 97)

// What a gauge showed: installed with variables set, updated once (as render
// does), drawn, and unloaded again (a module is loaded once per process at a time).
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<ph::Outcome> outcomes;
    std::map<std::int32_t, ph::Bitmap> bitmaps;

    Shot(const std::string& path, std::initializer_list<std::pair<std::uint32_t, double>> values, double scale = 1,
         std::uint32_t fill = 0, bool regions = false)
    {
        ph::LocalGauge gauge(path);
        ph::Host& host = gauge.host();
        for (const auto& [token, value] : values)
            host.set(token, value);
        host.install();
        host.initialize();
        host.update();
        ph::GaugeRenderer renderer(gauge);
        ph::Canvas canvas(renderer.width(scale), renderer.height(scale));
        canvas.fill(fill);
        renderer.draw(canvas, 0, 0, scale);
        if (regions)
            renderer.drawRegions(canvas, 0, 0, scale);
        width = canvas.width();
        height = canvas.height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(canvas.pixel(x, y));
        for (std::size_t i = 0; i < host.elements().size(); ++i)
            outcomes.push_back(host.outcome(i));
        bitmaps = host.module().bitmaps();
    }
    std::uint32_t at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

struct PixelFact {
    int x, y;
    std::uint32_t expected;
    bool equal; // false: the pixel must differ from `expected`
};

void expectPixels(const Shot& r, const std::vector<PixelFact>& facts, const std::string& state)
{
    for (const PixelFact& f : facts) {
        const std::uint32_t found = r.at(f.x, f.y);
        if (f.equal)
            EXPECT_EQ(found, f.expected) << state << ": pixel (" << f.x << ", " << f.y << ") is " << checks::hexColour(found)
                                         << ", expected " << checks::hexColour(f.expected);
        else
            EXPECT_NE(found, f.expected) << state << ": pixel (" << f.x << ", " << f.y << ") is "
                                         << checks::hexColour(found) << ", expected anything else";
    }
}

// ---------------------------------------------------------------- fixture

// The fixture's needle is a white 9 x 9 square turning about its centre at
// (20, 15); its callback doubles token 0x100, and its table points up at 0 and
// right at 90. A square looks the same at 0 and 90 but turns into a diamond at 45.
TEST(RenderFixture, NeedleTurnsAboutItsOffsetPointTowardTheTablePoint)
{
    Shot square(fixturePath(), {{0x100, 45}, {0x103, 1}});          // value 90: right
    expectPixels(square, {{16, 11, white, true}, {24, 19, white, true}, {25, 15, grey, true}, {20, 10, grey, true}},
                 "needle at 90");
    Shot diamond(fixturePath(), {{0x100, 22.5}, {0x103, 1}});       // value 45: up and right
    expectPixels(diamond, {{25, 15, white, true}, {20, 10, white, true}, {24, 11, grey, true}, {16, 19, grey, true}},
                 "needle at 45");
}

TEST(RenderFixture, IconShowsTheImageItsCallbackChose)
{
    // Image 0 (0x4000) is red, image 1 (0x4003) green; the icon sits at (0, 20).
    expectPixels(Shot(fixturePath(), {{0x103, 1}}), {{3, 23, green, true}, {7, 27, green, true}}, "index 1");
    expectPixels(Shot(fixturePath(), {{0x103, -1}}), {{3, 23, red, true}, {7, 27, red, true}}, "index 0");
}

TEST(RenderFixture, SliderMovesByValueTimesScaleAndHiddenElementsAreLeftOut)
{
    // The red 5 x 5 slider at (30, 5) moves by (0x102 / 2) x 0.5 rows.
    struct Case {
        double value;
        int firstRow;
    };
    for (const Case& c : {Case{0, 5}, Case{20, 10}, Case{3, 6} /* 5.75 rounds to 6 */, Case{-20, 0}}) {
        Shot r(fixturePath(), {{0x102, c.value}, {0x103, 1}});
        const std::string state = "slider value " + std::to_string(c.value);
        expectPixels(r, {{32, c.firstRow, red, true}, {34, c.firstRow + 4, red, true}, {32, c.firstRow + 5, red, false}},
                     state);
        if (c.firstRow > 0)
            expectPixels(r, {{32, c.firstRow - 1, red, false}}, state);
    }
    // At scale 2 every background pixel covers 2 x 2 canvas pixels.
    Shot scaled(fixturePath(), {{0x102, 20}, {0x103, 1}}, 2);
    expectPixels(scaled, {{64, 20, red, true}, {69, 29, red, true}, {64, 19, red, false}, {64, 30, red, false}},
                 "scale 2");
    // Token 0x103 at 0 makes the icon's callback set the slider's hide bit.
    Shot hidden(fixturePath(), {{0x102, 20}, {0x103, 0}});
    ASSERT_TRUE(hidden.outcomes.at(4).hidden);
    expectPixels(hidden, {{32, 10, grey, true}, {34, 14, grey, true}}, "slider hidden");
}

TEST(RenderFixture, RootIsOpaqueOverlaysKeepWhatIsUnderTheirBlackAndStringsTheirBoxes)
{
    // The fixture's string has a black background colour and flags 0x6: no box is
    // filled, so the grey background shows around the text.
    Shot r(fixturePath(), {{0x101, 7}, {0x103, 1}}, 1, 0x123456);
    expectPixels(r, {{0, 0, grey, true}, {39, 29, grey, true}, {2, 2, grey, true}, {31, 13, grey, true}}, "fixture");
    EXPECT_EQ(r.outcomes.at(2).text, "  7");
    // The text is drawn in its colour (green for a positive value) inside its box.
    int greenish = 0;
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 32; ++x)
            greenish += (r.at(x, y) >> 8 & 0xFF) > 150 && (r.at(x, y) >> 16 & 0xFF) < 100;
    EXPECT_GT(greenish, 4) << "no text pixels in the string's box";
}

// The fixture's gauge with its string drawn under other image flags and another
// background colour: the records no module of ours combines that way.
class RestyledString : public ph::GaugeView {
public:
    RestyledString(const ph::GaugeView& gauge, std::uint32_t imageFlags, std::uint32_t backgroundColour)
        : gauge_(gauge), elements_(gauge.elements())
    {
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            outcomes_.push_back(gauge.outcome(i));
            if (elements_[i].kind == ph::layout::kind::string) {
                elements_[i].backgroundColour = backgroundColour;
                outcomes_[i].imageFlags = imageFlags;
            }
        }
    }
    const std::string& path() const override { return gauge_.path(); }
    const std::string& name() const override { return gauge_.name(); }
    std::uint32_t imageBase() const override { return gauge_.imageBase(); }
    const ph::Bitmap* bitmap(std::int32_t id) const override { return gauge_.bitmap(id); }
    const std::vector<ph::Element>& elements() const override { return elements_; }
    const ph::Outcome& outcome(std::size_t element) const override { return outcomes_.at(element); }
    const ph::RegionList& regions() const override { return gauge_.regions(); }

private:
    const ph::GaugeView& gauge_;
    std::vector<ph::Element> elements_;
    std::vector<ph::Outcome> outcomes_;
};

TEST(RenderFixture, AStringsBoxIsLeftUnfilledOnlyWhenItsBlackBackgroundIsTransparent)
{
    struct Case {
        const char* what;
        std::uint32_t imageFlags, backgroundColour; // the colour as GDI takes it: 0x00BBGGRR
        bool filled;
    };
    const Case cases[] = {
        {"transparent black", 0x6, 0x000000, false},
        {"transparent through bit 0x2 alone, black", 0x2, 0x000000, false},
        {"opaque black", 0x1, 0x000000, true},
        {"transparent, blue", 0x6, 0xC81E0A, true},
        {"opaque, blue", 0x1, 0xC81E0A, true},
    };
    ph::LocalGauge gauge(fixturePath());
    ph::Host& host = gauge.host();
    host.set(0x101, 7);
    host.set(0x103, 1);
    host.install();
    host.initialize();
    host.update();
    for (const Case& c : cases) {
        const RestyledString restyled(gauge, c.imageFlags, c.backgroundColour);
        ph::GaugeRenderer renderer(restyled);
        ph::Canvas canvas(renderer.width(1), renderer.height(1));
        canvas.fill(0);
        renderer.draw(canvas, 0, 0, 1);
        const std::uint32_t fill =
            (c.backgroundColour & 0xFF) << 16 | (c.backgroundColour & 0xFF00) | (c.backgroundColour >> 16 & 0xFF);
        // The box's corners (2, 2) and (31, 13) are clear of the right-aligned text.
        for (const auto& [x, y] : {std::pair{2, 2}, std::pair{31, 13}})
            EXPECT_EQ(canvas.pixel(x, y), c.filled ? fill : grey)
                << c.what << ": pixel (" << x << ", " << y << ") is " << checks::hexColour(canvas.pixel(x, y));
    }
}

// The fixture's gauge as drawn with its records edited: what no module of ours
// draws (an opaque needle with black in it, a string changing colour alone).
class EditedView : public ph::GaugeView {
public:
    explicit EditedView(const ph::GaugeView& gauge) : gauge_(gauge), records(gauge.elements())
    {
        for (std::size_t i = 0; i < records.size(); ++i)
            outcomes.push_back(gauge.outcome(i));
    }
    const std::string& path() const override { return gauge_.path(); }
    const std::string& name() const override { return gauge_.name(); }
    std::uint32_t imageBase() const override { return gauge_.imageBase(); }
    const ph::Bitmap* bitmap(std::int32_t id) const override
    {
        const auto it = bitmaps.find(id);
        return it != bitmaps.end() ? &it->second : gauge_.bitmap(id);
    }
    const std::vector<ph::Element>& elements() const override { return records; }
    const ph::Outcome& outcome(std::size_t element) const override { return outcomes.at(element); }
    const ph::RegionList& regions() const override { return gauge_.regions(); }

    std::size_t index(std::int32_t kind) const
    {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].kind == kind)
                return i;
        throw ph::Error("the fixture has no element of kind " + std::to_string(kind));
    }

private:
    const ph::GaugeView& gauge_;

public:
    std::vector<ph::Element> records;
    std::vector<ph::Outcome> outcomes;
    std::map<std::int32_t, ph::Bitmap> bitmaps;
};

// The fixture installed with its string at "  7" and its needle at 90 (pointing right).
struct FixtureGauge {
    ph::LocalGauge gauge{fixturePath()};
    FixtureGauge()
    {
        ph::Host& host = gauge.host();
        host.set(0x100, 45);
        host.set(0x101, 7);
        host.set(0x103, 1);
        host.install();
        host.initialize();
        host.update();
    }
};

// An opaque element draws its black pixels; only one drawn with black as
// transparent leaves what lies under them. The needle's bitmap is swapped for a
// 9 x 9 one whose left four columns are black (the rest white); at 90 it points
// right, so they land left of the pivot (20, 15) at columns 16 to 19. At 45 the
// needle's rows cross the bitmap's edges part way.
TEST(RenderFixture, AnOpaqueNeedleDrawsItsBlackPixels)
{
    FixtureGauge fixture;
    struct Case {
        const char* what;
        std::uint32_t imageFlags;
        double value; // the needle's value (its table points up at 0, right at 90)
        int x, y;     // a pixel of the bitmap's black part
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"opaque, at 90", 0x1, 90, 17, 15, 0x000000},
        {"opaque, at 90, another row", 0x1, 90, 16, 12, 0x000000},
        {"black as transparent, at 90", 0x7, 90, 17, 15, grey},
        {"opaque, at 45", 0x1, 45, 17, 17, 0x000000},
        {"black as transparent, at 45", 0x7, 45, 17, 17, grey},
    };
    for (const Case& c : cases) {
        EditedView view(fixture.gauge);
        const std::size_t needle = view.index(ph::layout::kind::needle);
        ph::Bitmap art = *fixture.gauge.bitmap(view.records[needle].resourceId);
        art.palette.assign(256, 0);
        art.palette[1] = white;
        for (int y = 0; y < art.height; ++y)
            for (int x = 0; x < art.width; ++x)
                art.indices.at(static_cast<std::size_t>(y * art.width + x)) = x < 4 ? 0 : 1;
        view.bitmaps[view.records[needle].resourceId] = art;
        view.outcomes[needle].imageFlags = c.imageFlags;
        view.outcomes[needle].value = c.value;
        ph::GaugeRenderer renderer(view);
        ph::Canvas canvas(renderer.width(1), renderer.height(1));
        renderer.draw(canvas, 0, 0, 1);
        EXPECT_EQ(canvas.pixel(c.x, c.y), c.expected)
            << c.what << ": pixel (" << c.x << ", " << c.y << ") is " << checks::hexColour(canvas.pixel(c.x, c.y));
        EXPECT_EQ(canvas.pixel(22, 15), white) << c.what << ": the needle's white part";
    }
}

// A renderer keeps each string's drawing between frames; a string that changes
// only its colour is drawn again in the new one, whether its box is filled or
// shows what lies under it.
TEST(RenderFixture, AStringDrawnAgainInAnotherColourShowsTheNewColour)
{
    FixtureGauge fixture;
    struct Case {
        const char* what;
        std::uint32_t imageFlags, backgroundColour;
    };
    const Case cases[] = {{"box unfilled", 0x6, 0x000000}, {"box filled", 0x1, 0x000000}};
    // Colours as GDI takes them (0x00BBGGRR): red, then blue.
    constexpr std::uint32_t first = 0x0000FF, second = 0xFF0000;
    for (const Case& c : cases) {
        EditedView view(fixture.gauge);
        const std::size_t string = view.index(ph::layout::kind::string);
        view.records[string].backgroundColour = c.backgroundColour;
        view.outcomes[string].imageFlags = c.imageFlags;
        // The red slider's first columns lie in the string's box.
        view.outcomes[view.index(ph::layout::kind::slider)].hidden = true;
        ph::GaugeRenderer renderer(view);
        ph::Canvas canvas(renderer.width(1), renderer.height(1));
        auto count = [&](int shift) { // text pixels strong in the channel at `shift` of 0xRRGGBB
            int n = 0;
            for (int y = 2; y < 14; ++y)
                for (int x = 2; x < 32; ++x)
                    n += (canvas.pixel(x, y) >> shift & 0xFF) > 150 && (canvas.pixel(x, y) >> (16 - shift) & 0xFF) < 100;
            return n;
        };
        view.outcomes[string].textColour = first;
        renderer.draw(canvas, 0, 0, 1);
        ASSERT_GT(count(16), 4) << c.what << ": no red text pixels";
        view.outcomes[string].textColour = second;
        renderer.draw(canvas, 0, 0, 1);
        EXPECT_GT(count(0), 4) << c.what << ": no blue text pixels after the colour changed";
        EXPECT_EQ(count(16), 0) << c.what << ": red text pixels left after the colour changed";
    }
}

TEST(RenderFixture, RegionOverlayOutlinesGroupsAndChildren)
{
    Shot r(fixturePath(), {{0x103, 1}}, 4, 0, true);
    // Child #3 (0, 0, 10, 30): its right edge is canvas column 39, solid yellow.
    EXPECT_EQ(r.at(39, 100), 0xFFD200u);
    // Inside it the art is tinted, not replaced.
    EXPECT_NE(r.at(20, 100), 0xFFD200u);
    // The help-only group (20, 0, 20, 30) is dashed along its edge.
    int dashes = 0;
    for (int y = 40; y < 100; ++y)
        dashes += r.at(80, y) == 0x00C8FFu;
    EXPECT_GT(dashes, 10);
    EXPECT_LT(dashes, 60);
}

// ---------------------------------------------------------------- geometry

ph::Element needleWithRows(std::vector<ph::TableRow> rows)
{
    ph::Element e;
    e.kind = 1;
    e.x = 62;
    e.y = 62;
    e.rows = std::move(rows);
    return e;
}

TEST(NeedleDirection, InterpolatesTheTurnBetweenRowsTheShorterWay)
{
    // torvane's table: up, right, down, left, two pixels left of up, up.
    const ph::Element e = needleWithRows(
        {{62, 0, 0, 0}, {124, 62, 90, 0}, {62, 124, 180, 0}, {0, 62, 270, 0}, {60, 0, 359, 0}, {62, 0, 360, 0}});
    const double degree = std::numbers::pi / 180;
    struct Case {
        double value, degrees;
    };
    const double nearlyUp = std::atan2(-62.0, -2.0) / degree; // -91.85
    for (const Case& c : {Case{0, -90}, Case{45, -45}, Case{90, 0}, Case{30, -60}, Case{180, 90}, Case{270, 180},
                          Case{314.5, 180 + (nearlyUp + 360 - 180) / 2}, Case{360, -90}, Case{-5, -90},
                          Case{400, -90}, Case{std::numeric_limits<double>::quiet_NaN(), -90}}) {
        double found = ph::needleDirection(e, c.value) / degree;
        while (found - c.degrees > 180)
            found -= 360;
        while (c.degrees - found > 180)
            found += 360;
        EXPECT_NEAR(found, c.degrees, 1e-9) << "value " << c.value;
    }
}

TEST(NeedleDirection, CrossesTheBackOfTheDialTheShortWayAndSendsNaNToTheFirstRow)
{
    // Two rows either side of straight left, 19 degrees apart across the angle
    // where atan2 wraps: from a little below left up to a little above it, and back.
    const double degree = std::numbers::pi / 180;
    const double below = std::atan2(10.0, -60.0) / degree; // 170.54
    const double gap = 360 - 2 * below;                    // 18.92
    const ph::Element upward = needleWithRows({{2, 72, 0, 0}, {2, 52, 100, 0}});
    const ph::Element downward = needleWithRows({{2, 52, 0, 0}, {2, 72, 100, 0}});
    struct Case {
        const char* what;
        const ph::Element& needle;
        double value, degrees;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"upward, a quarter of the way", upward, 25, below + gap / 4},
        {"upward, three quarters", upward, 75, below + 3 * gap / 4},
        {"downward, a quarter of the way", downward, 25, -below - gap / 4},
        {"downward, three quarters", downward, 75, -below - 3 * gap / 4},
        {"upward, NaN", upward, nan, below},
        {"downward, NaN", downward, nan, -below},
    };
    for (const Case& c : cases) {
        double found = ph::needleDirection(c.needle, c.value) / degree;
        while (found - c.degrees > 180)
            found -= 360;
        while (c.degrees - found > 180)
            found += 360;
        EXPECT_NEAR(found, c.degrees, 1e-9) << c.what;
    }
}

TEST(Geometry, HalfPixelsRoundTowardLargerCoordinates)
{
    for (const auto& [value, expected] :
         {std::pair{66.5, 67}, {66.49, 66}, {-0.5, 0}, {-0.51, -1}, {52.5, 53}, {1e300, 536870912},
          {-1e300, -536870912}, {std::numeric_limits<double>::quiet_NaN(), 0}})
        EXPECT_EQ(ph::roundPixel(value), expected) << value;
}

// ---------------------------------------------------------------- fonts

// A dead gauge's reason is shown whole: wrapped at spaces, a word too wide broken
// inside it, and in a font small enough that every line fits the plate.
TEST(DeadPlate, TheReasonIsWrappedWholeIntoThePlate)
{
    const auto sixEach = [](std::string_view text) { return 6 * static_cast<int>(text.size()); };
    const struct {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"died in update", 60, {"died in", "update"}},
        {"died in update", 200, {"died in update"}},
        {"at gantrel.gau+0x1234 now", 60, {"at", "gantrel.ga", "u+0x1234", "now"}},
        {"two\nlines", 200, {"two", "lines"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ph::wrapText(c.text, c.width, sixEach), c.lines) << c.text;

    const std::string reason = "C:/Tools/panelhost/modules/gantrel.gau: the update callback raised an access violation "
                               "reading 0x00000000 at gantrel.gau+0x1234 (.text+0x234); the gauge is shown dead";
    for (const auto& [width, height] : {std::pair{160, 90}, std::pair{240, 80}, std::pair{80, 160}}) {
        ph::Canvas canvas(width, height);
        const ph::DeadPlateText text = ph::layoutDeadPlate(canvas.dc(), reason, width, height);
        const std::string where = std::to_string(width) + " x " + std::to_string(height);
        EXPECT_LE(static_cast<int>(text.lines.size()) * text.lineHeight, height) << where << ": the lines overrun the plate";
        std::string joined, words;
        for (const std::string& line : text.lines)
            joined += line;
        for (const char ch : reason)
            if (ch != ' ')
                words += ch;
        std::erase(joined, ' ');
        EXPECT_EQ(joined, words) << where << ": the lines do not hold the reason whole";
    }
}

TEST(Fonts, MissingFacesMapToMetricCompatibleOnes)
{
    static std::set<std::string> present;
    present = {"Liberation Mono", "Liberation Sans"};
    auto installed = [](const std::string& face) { return present.count(face) > 0; };
    struct Case {
        const char* face;
        int weight;
        const char* expectedFace;
        int expectedWeight;
    };
    for (const Case& c : {Case{"Courier New", 400, "Liberation Mono", 400},
                          Case{"Courier New Bold", 400, "Liberation Mono", 700}, Case{"Arial", 700, "Liberation Sans", 700},
                          Case{"Liberation Mono", 400, "Liberation Mono", 400}, Case{"Nonesuch", 400, "Nonesuch", 400}}) {
        const ph::FontChoice choice = ph::chooseFont(c.face, c.weight, installed);
        EXPECT_EQ(choice.face, c.expectedFace) << c.face;
        EXPECT_EQ(choice.weight, c.expectedWeight) << c.face;
    }
    present = {"Courier New"};
    EXPECT_EQ(ph::chooseFont("Courier New", 400, installed).face, "Courier New") << "an installed face is kept";
    // The faces the mapping relies on are the ones Wine finds here.
    EXPECT_TRUE(ph::fontInstalled("Liberation Mono"));
    EXPECT_TRUE(ph::fontInstalled("Liberation Sans"));
}

// ---------------------------------------------------------------- real gauges

bool built(const std::string& gauge)
{
    const DWORD attributes = GetFileAttributesA(modulePath(gauge).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

TEST(RenderTorvane, NeedleBarLiesWhereTheBearingPutsIt)
{
    if (!built("torvane"))
        GTEST_SKIP() << "torvane is not built";
    // Pivot (62, 62); the bar runs 46 pixels from the pivot, rows -3 to +1 of it.
    struct Case {
        double bearing;
        std::vector<PixelFact> facts;
    };
    for (const Case& c : {Case{90, {{100, 61, needleBar, true}, {70, 59, needleBar, true}, {61, 30, needleBar, false}}},
                          Case{0, {{61, 30, needleBar, true}, {59, 20, needleBar, true}, {100, 61, needleBar, false}}},
                          Case{45, {{83, 41, needleBar, true}, {100, 61, needleBar, false}, {61, 30, needleBar, false}}}}) {
        Shot r(modulePath("torvane"), {{0x343, 229000}, {0x34E, c.bearing}, {86, 0}});
        expectPixels(r, c.facts, "bearing " + std::to_string(c.bearing));
    }
    // Distance 0 hides needle and text: no bar anywhere on the dial.
    Shot hidden(modulePath("torvane"), {{0x343, 0}, {0x34E, 90}, {86, 0}});
    int bar = 0;
    for (int y = 6; y < 119; ++y)
        for (int x = 6; x < 119; ++x)
            bar += hidden.at(x, y) == needleBar;
    EXPECT_EQ(bar, 0) << "pixels of the needle bar or the text with the distance at 0";
    // The root background is opaque (0x4001): its black corners are drawn black
    // over a white canvas; the top mark (0x5) is drawn at (60, 0).
    Shot onWhite(modulePath("torvane"), {{0x343, 229000}}, 1, 0xFFFFFF);
    EXPECT_EQ(onWhite.at(0, 0), 0u);
    EXPECT_EQ(onWhite.at(62, 2), 0xA29696u);
}

TEST(RenderMardusk, SlidersAndIconsFollowTheirTokens)
{
    if (!built("mardusk"))
        GTEST_SKIP() << "mardusk is not built";
    const std::initializer_list<std::pair<std::uint32_t, double>> base = {{0x14B, 16383}, {0x14C, 16383}};
    // The spoiler's ARM value 4800 is drawn where 8192 is; 4800.5 is not.
    Shot armed(modulePath("mardusk"), {{0x145, 4800}});
    Shot half(modulePath("mardusk"), {{0x145, 8192}});
    Shot offArm(modulePath("mardusk"), {{0x145, 4800.5}});
    int differences = 0, nearDifferences = 0;
    for (int y = 0; y < armed.height; ++y)
        for (int x = 0; x < armed.width; ++x) {
            differences += armed.at(x, y) != half.at(x, y);
            nearDifferences += armed.at(x, y) != offArm.at(x, y);
        }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(nearDifferences, 0);
    // The knob's black surround is transparent (0x4003): the face shows through at
    // the bitmap's corner, here the left lever's top-left at (66, 170).
    Shot idle(modulePath("mardusk"), base);
    const ph::Bitmap* face = &idle.bitmaps.at(0x1000);
    ASSERT_NE(face->pixel(66, 170), 0u);
    EXPECT_EQ(idle.at(66, 170), face->pixel(66, 170));
    // Gear lever: image 0x7003 (knob up) at 0, 0x7000 at 16383, placed at (248, 70).
    for (const auto& [gear, image] : {std::pair{0.0, 0x7003}, std::pair{16383.0, 0x7000}}) {
        Shot r(modulePath("mardusk"), {{0x14B, gear}});
        const ph::Bitmap* picture = &r.bitmaps.at(image);
        int matching = 0, drawn = 0;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                if (picture->pixel(x, y) != 0) {
                    ++drawn;
                    matching += r.at(248 + x, 70 + y) == picture->pixel(x, y);
                }
        EXPECT_EQ(matching, drawn) << "gear " << gear << ": image " << image;
    }
}

// ---------------------------------------------------------------- scenarios

std::string testFolder()
{
    return PANEL_TEST_DIR;
}

// Each mark says its region's record number (the number info lists and run,
// check and the bench use), and the legend gives each line by the same number.
// With room around the gauge every mark lies outside the gauge's box, clear of
// what it is told to avoid (a label band above) and of the other marks; with no
// room, every mark is still drawn inside the picture, also when the canvas is
// larger (a legend beside and below).
TEST(RegionMarks, NumberedByRecordAndPlacedOutsideTheGauge)
{
    if (!built("mardusk"))
        GTEST_SKIP() << "mardusk is not built";
    ph::LocalGauge gauge(modulePath("mardusk"));
    gauge.host().install();
    gauge.host().initialize();
    gauge.host().update();
    ph::GaugeRenderer renderer(gauge);
    const std::vector<std::string> legend = renderer.regionLegend();
    std::vector<std::size_t> marked;
    for (const ph::Region& r : gauge.regions().records)
        if (r.kind == ph::layout::region::child || (r.kind == ph::layout::region::parent && r.helpId))
            marked.push_back(r.index + 1);
    ASSERT_EQ(legend.size(), marked.size());
    for (std::size_t i = 0; i < legend.size(); ++i)
        EXPECT_EQ(legend[i].rfind(std::to_string(marked[i]) + "  ", 0), 0u) << legend[i];
    EXPECT_NE(std::find(legend.begin(), legend.end(), "20  child, cursor 5 hand, event 0x10022"), legend.end());

    const int w = renderer.width(1), h = renderer.height(1), m = ph::GaugeRenderer::regionMargin;
    const struct {
        const char* what;
        int margin;
        std::vector<RECT> avoid;
        int beside = 0; // canvas columns and rows beyond the picture (a legend's room)
    } cases[] = {
        {"room around, a label band above", m, {RECT{0, 0, w + 2 * m, m - 20}}},
        {"no room around", 0, {}},
        {"no room around, a legend's room beside and below", 0, {}, 160},
    };
    auto meets = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    for (const auto& c : cases) {
        const RECT picture{0, 0, w + 2 * c.margin, h + 2 * c.margin};
        ph::Canvas canvas(picture.right + c.beside, picture.bottom + c.beside);
        renderer.draw(canvas, c.margin, c.margin, 1);
        std::vector<RECT> placed;
        renderer.drawRegions(canvas, c.margin, c.margin, 1, c.avoid, &placed, &picture);
        ASSERT_EQ(placed.size(), marked.size()) << c.what;
        const RECT box{c.margin, c.margin, c.margin + w, c.margin + h};
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const RECT& at = placed[i];
            const std::string where = std::string(c.what) + ": mark of record " + std::to_string(marked[i]) + " at (" +
                                      std::to_string(at.left) + "," + std::to_string(at.top) + ")";
            EXPECT_TRUE(at.left >= 0 && at.top >= 0 && at.right <= picture.right && at.bottom <= picture.bottom)
                << where << " leaves the picture";
            if (c.margin == 0)
                continue;
            EXPECT_FALSE(meets(at, box)) << where << " lies on the gauge";
            for (const RECT& other : c.avoid)
                EXPECT_FALSE(meets(at, other)) << where << " lies on what it should avoid";
            for (std::size_t k = 0; k < i; ++k)
                EXPECT_FALSE(meets(at, placed[k])) << where << " lies on the mark of record " << marked[k];
        }
    }
}

// The bench window fits the room it is given: the default panel's size beside a
// side panel narrowed to fit a 1366 x 768 laptop screen, a panel too large for it
// shown smaller, a small panel at full size beside the widest side panel.
TEST(BenchLayout, FitsTheWorkArea)
{
    const struct {
        int panelWidth, panelHeight, roomWidth, roomHeight;
        double scale;        // expected; 0: below 1
        int sideWidth;       // expected; 0: any from the least to the most
    } cases[] = {
        {900, 410, 1358, 740, 1, 448},   // the default panel, a 1366 x 768 screen less a frame
        {420, 345, 1272, 772, 1, 470},   // the bench test's panel on 1280 x 800
        {900, 410, 1920, 1050, 1, 470},
        {1700, 900, 1358, 740, 0, 300},  // too large both ways: shown smaller
        {2400, 300, 1358, 740, 0, 300},  // too wide only
        {900, 410, 800, 400, 0, 300},    // a small screen
    };
    for (const auto& c : cases) {
        const ph::BenchLayout l = ph::benchLayout(c.panelWidth, c.panelHeight, c.roomWidth, c.roomHeight);
        const std::string what = std::to_string(c.panelWidth) + " x " + std::to_string(c.panelHeight) + " in " +
                                 std::to_string(c.roomWidth) + " x " + std::to_string(c.roomHeight);
        EXPECT_LE(l.width, c.roomWidth) << what;
        EXPECT_LE(l.height, c.roomHeight) << what;
        if (c.scale == 1)
            EXPECT_EQ(l.scale, 1) << what;
        else
            EXPECT_LT(l.scale, 1) << what;
        EXPECT_NEAR(l.panelWidth, c.panelWidth * l.scale, 1) << what;
        EXPECT_NEAR(l.panelHeight, c.panelHeight * l.scale, 1) << what;
        EXPECT_EQ(l.sideWidth, c.sideWidth) << what;
        EXPECT_EQ(l.sideX, l.panelWidth + ph::BenchLayout::gap) << what;
        EXPECT_EQ(l.width, l.sideX + l.sideWidth) << what;
        EXPECT_GE(l.bodyHeight, l.panelHeight) << what;
        EXPECT_EQ(l.height, l.bodyHeight + ph::BenchLayout::statusHeight) << what;
    }
}

TEST(Scenario, ParsesPlacementsScalesLabelsAndVariables)
{
    const ph::Scenario s = ph::parseScenario("# comment\npanel 200 100\n\nplate 0 0 200 100 \"TOP PLATE\"\n"
                                             "gauge fixture 10 20 scale 2.5 label \"A B\"  # trailing\nset 0x100 -4.5\n",
                                             "s.panel", ".", testFolder());
    EXPECT_EQ(s.width, 200);
    EXPECT_EQ(s.height, 100);
    ASSERT_EQ(s.plates.size(), 1u);
    EXPECT_EQ(s.plates[0].title, "TOP PLATE");
    ASSERT_EQ(s.gauges.size(), 1u);
    EXPECT_EQ(s.gauges[0].x, 10);
    EXPECT_EQ(s.gauges[0].y, 20);
    EXPECT_EQ(s.gauges[0].scale, 2.5);
    EXPECT_EQ(s.gauges[0].label, "A B");
    EXPECT_EQ(s.gauges[0].line, 5);
    EXPECT_EQ(s.gauges[0].path, testFolder() + "/fixture.gau");
    ASSERT_EQ(s.variables.size(), 1u);
    EXPECT_EQ(s.variables[0], (std::pair<std::uint32_t, double>{0x100, -4.5}));
}

TEST(Scenario, ErrorsNameTheFileTheLineAndTheProblem)
{
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : {
             Case{"gauge fixture 0 0\n", "s.panel:1: the first line must be \"panel WIDTH HEIGHT\""},
             Case{"", "s.panel: the file is empty; a scenario starts with \"panel WIDTH HEIGHT\""},
             Case{"\n# only a comment\n", "s.panel: holds only comments and blank lines"},
             Case{"panel 100 x\n", "s.panel:1: height \"x\" is not a whole number of pixels"},
             Case{"panel 100 100\npanel 1 1\n", "s.panel:2: a second \"panel\" line"},
             Case{"panel 100 100\n\ngauge fixture 0 0 scale 0\n", "s.panel:3: scale \"0\" must be a number above 0"},
             Case{"panel 100 100\ngauge fixture 0 0 colour red\n", "s.panel:2: unknown gauge option \"colour\""},
             Case{"panel 100 100\ngauge fixture 0 0 label\n", "s.panel:2: \"label\" needs a value"},
             Case{"panel 100 100\ngauge nowhere 0 0\n", "s.panel:2: module \"nowhere\" not found"},
             Case{"panel 100 100\ngauge fixture 0 0\ngauge fixture 50 0\n",
                  "s.panel:3: module \"fixture\" is already on the panel"},
             Case{"panel 100 100\nset 0x100\n", "s.panel:2: expected \"set TOKEN VALUE\""},
             Case{"panel 100 100\nset -1 5\n", "s.panel:2: token \"-1\" is not a number"},
             Case{"panel 100 100\nset 5 five\n", "s.panel:2: value \"five\" is not a number"},
             Case{"panel 100 100\nplate 0 0 10 10 \"OPEN\n", "s.panel:2: a quoted text has no closing quote"},
             Case{"panel 100 100\nwindow 0 0\n", "s.panel:2: unknown keyword \"window\""},
         }) {
        try {
            ph::parseScenario(c.text, "s.panel", ".", testFolder());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ph::Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << "for:\n" << c.text << "got: " << error.what() << "\nexpected: " << c.message;
        }
    }
}

TEST(Scenario, PanelCommandReportsAFileErrorAndExits1)
{
    const std::string path = testFolder() + "/render_broken.panel";
    std::ofstream(path) << "panel 300 200\n# the next line is wrong\ngauge fixture ten 0\n";
    std::ostringstream out, err;
    const int code = ph::runCommandLine({"panel", path, "-o", testFolder() + "/unused.png"}, out, err);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.str(), "panelhost: " + path + ":3: x \"ten\" is not a whole number of pixels\n");
}

// ---------------------------------------------------------------- the panel

// Every event the built-in model knows, as the host did it when the model was code.
TEST(EventModel, PostedEventsMoveTheVariablesTheyName)
{
    struct Case {
        std::uint32_t event;
        std::int32_t value;
        std::map<std::uint32_t, double> before;
        std::vector<std::pair<std::uint32_t, double>> changes;
    };
    for (const Case& c : std::vector<Case>{
             {0x1011C, 9000, {}, {{0x80, 9000}}},
             {0x1011D, -4096, {}, {{0xA3, -4096}}},
             {0x100A1, 12636, {}, {{0x80, 12636}, {0xA3, 12636}}},
             {0x100DE, 0, {{0x149, 0}}, {{0x149, 5461}}},
             {0x100DE, 0, {{0x149, 10923}}, {{0x149, 16384}}},
             {0x100DE, 0, {{0x149, 16384}}, {{0x149, 16384}}},
             {0x100DF, 0, {{0x149, 5461}}, {{0x149, 0}}},
             {0x100DF, 0, {{0x149, 7000}}, {{0x149, 5461}}},
             {0x100DF, 0, {{0x149, 0}}, {{0x149, 0}}},
             {0x10211, 0, {{0x145, 4800}}, {{0x145, 0}}},
             {0x10212, 0, {}, {{0x145, 4800}}},
             {0x10210, 0, {}, {{0x145, 16384}}},
             {0x10022, 0, {{0x14B, 16383}}, {{0x14B, 0}, {0x14C, 0}, {0x14D, 0}, {0x14E, 0}}},
             {0x10022, 0, {{0x14B, 0}}, {{0x14B, 16383}, {0x14C, 16383}, {0x14D, 16383}, {0x14E, 16383}}},
             {0x100D8, 0, {}, {{0x143, 1}}},
             {0x10034, 0, {{0x143, 1}}, {{0x143, 0}}},
             {0x101FC, 12, {}, {{3, 12}}},
             {0x1000E, 0, {{0x151, 1}}, {{0x151, 0}}},
             {0x1000E, 0, {{0x151, 0.5}}, {{0x151, 1}}},
             {0x100FD, 0, {{0x150, 4}}, {{0x150, 8}}},
             {0x100FD, 0, {{0x150, 16}}, {{0x150, 16}}},
             {0x100FE, 0, {{0x150, 0.5}}, {{0x150, 0.25}}},
             // Between detents and at both ends of each list; a missing value is 0.
             {0x100DE, 0, {{0x149, 3000}}, {{0x149, 5461}}},
             {0x100DE, 0, {}, {{0x149, 5461}}},
             {0x100DF, 0, {{0x149, 16384}}, {{0x149, 10923}}},
             {0x100DF, 0, {{0x149, 20000}}, {{0x149, 16384}}},
             {0x100FE, 0, {{0x150, 0.25}}, {{0x150, 0.25}}},
             {0x100FE, 0, {{0x150, 3}}, {{0x150, 2}}},
             {0x100FE, 0, {}, {{0x150, 0.25}}},
             {0x100FD, 0, {}, {{0x150, 0.25}}},
             {0x100FD, 0, {{0x150, 0.1}}, {{0x150, 0.25}}},
             {0x1000E, 0, {}, {{0x151, 1}}},
             {0x10022, 0, {{0x14B, 5}}, {{0x14B, 0}, {0x14C, 0}, {0x14D, 0}, {0x14E, 0}}},
             {0x10022, 0, {}, {{0x14B, 16383}, {0x14C, 16383}, {0x14D, 16383}, {0x14E, 16383}}},
             {0x100A1, -4096, {{0x80, 10}}, {{0x80, -4096}, {0xA3, -4096}}},
             {0x10211, 0, {}, {{0x145, 0}}},
             {0x10212, 0, {{0x145, 16384}}, {{0x145, 4800}}},
             {0x10210, 0, {{0x145, 4800}}, {{0x145, 16384}}},
             {0x100D8, 0, {{0x143, 1}}, {{0x143, 1}}},
             {0x10034, 0, {}, {{0x143, 0}}},
             {0x101FC, -7, {{3, 12}}, {{3, -7}}},
             {0x1011C, 0, {{0x80, 6000}}, {{0x80, 0}}},
             {0x1011D, 16384, {}, {{0xA3, 16384}}},
             // Events the model does not know change nothing.
             {0x9001, 0, {}, {}},
             {0x10023, 5, {{0x14B, 0}}, {}},
         }) {
        std::map<std::uint32_t, double> store = c.before;
        EXPECT_EQ(ph::applyEvent(ph::builtInModel(), store, c.event, c.value), c.changes) << "event " << ph::hex(c.event);
        for (const auto& [token, value] : c.changes)
            EXPECT_EQ(store[token], value) << "event " << ph::hex(c.event) << " token " << ph::hex(token);
    }
}

TEST(Panel, PressesGoThroughTheGaugeUnderThePointerAtItsScale)
{
    ph::Panel panel(ph::parseScenario("panel 200 100\ngauge fixture 10 20 scale 2\nset 0x103 1\n", "p", ".",
                                      testFolder()));
    // Fixture child #3 (event 0x9001) covers background x 0-9: panel x 10-29.
    auto events = panel.press(15, 30);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.eventId, 0x9001u);
    EXPECT_EQ(events[0].gauge, "fixture");
    // Child #4 (handler posts 0x9002 with y) at background (15, 7): panel (40, 34).
    events = panel.press(40, 34);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.eventId, 0x9002u);
    EXPECT_EQ(events[0].event.value, 7);
    // Outside the gauge, and on column 10 of the background (between the two
    // children: help only), nothing is posted.
    EXPECT_TRUE(panel.press(5, 5).empty());
    EXPECT_TRUE(panel.press(10 + 2 * 10, 30).empty());
    EXPECT_EQ(panel.log().size(), 2u);
    const auto spot = panel.locate(10 + 2 * 39 + 1, 20 + 2 * 29 + 1);
    ASSERT_TRUE(spot.has_value());
    EXPECT_EQ(spot->x, 39);
    EXPECT_EQ(spot->y, 29);
    EXPECT_FALSE(panel.locate(10 + 80, 20).has_value());
    // The token list holds the element variables and the stand-alone record.
    for (std::uint32_t token : {0x100u, 0x101u, 0x102u, 0x103u, 0x7Fu})
        EXPECT_EQ(panel.tokensRead().count(token), 1u) << ph::hex(token);
}

// The gauges the default panel places, from its own `gauge` lines.
std::vector<std::string> defaultPanelGauges()
{
    std::ifstream file(DEFAULT_PANEL_FILE);
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string keyword, name;
        if (words >> keyword >> name && keyword == "gauge")
            names.push_back(name);
    }
    return names;
}

TEST(Panel, DefaultPanelShowsEveryGaugeItPlacesAndAClickOnTheGearLeverRaisesTheGear)
{
    const std::vector<std::string> gauges = defaultPanelGauges();
    ASSERT_FALSE(gauges.empty()) << DEFAULT_PANEL_FILE;
    for (const std::string& gauge : gauges)
        if (!built(gauge))
            GTEST_SKIP() << gauge << " is not built";
    ph::Panel panel(ph::loadScenario(DEFAULT_PANEL_FILE, PANEL_MODULE_DIR));
    ASSERT_EQ(panel.size(), gauges.size());
    // Gauges lie inside the panel and do not overlap.
    for (std::size_t i = 0; i < panel.size(); ++i) {
        const ph::ScenarioGauge& a = panel.placement(i);
        const int aw = panel.renderer(i).width(a.scale), ah = panel.renderer(i).height(a.scale);
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + aw <= panel.width() && a.y + ah <= panel.height()) << a.module;
        for (std::size_t j = i + 1; j < panel.size(); ++j) {
            const ph::ScenarioGauge& b = panel.placement(j);
            const int bw = panel.renderer(j).width(b.scale), bh = panel.renderer(j).height(b.scale);
            EXPECT_TRUE(a.x + aw <= b.x || b.x + bw <= a.x || a.y + ah <= b.y || b.y + bh <= a.y)
                << a.module << " overlaps " << b.module;
        }
    }
    ph::Canvas canvas(panel.width(), panel.height());
    panel.draw(canvas);
    EXPECT_TRUE(panel.violations().empty()) << panel.violations().front();
    // The gear indicator's G (green 0, 129, 0) is lit with the gear down.
    std::size_t obrisk = 0, mardusk = 0;
    for (std::size_t i = 0; i < panel.size(); ++i) {
        obrisk = panel.placement(i).module == "obrisk" ? i : obrisk;
        mardusk = panel.placement(i).module == "mardusk" ? i : mardusk;
    }
    auto greenPixels = [&] {
        const ph::ScenarioGauge& p = panel.placement(obrisk);
        int count = 0;
        for (int y = p.y; y < p.y + panel.renderer(obrisk).height(p.scale); ++y)
            for (int x = p.x; x < p.x + panel.renderer(obrisk).width(p.scale); ++x)
                count += canvas.pixel(x, y) == 0x008100;
        return count;
    };
    EXPECT_GT(greenPixels(), 20);
    // The gear lever (region 20: x 248-300, y 68-143) posts 0x10022; the model
    // raises the gear and the next frame shows the G dark.
    const ph::ScenarioGauge& q = panel.placement(mardusk);
    const auto events = panel.press(q.x + 270, q.y + 100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.eventId, 0x10022u);
    EXPECT_EQ(panel.get(0x14B), 0);
    panel.update();
    panel.draw(canvas);
    EXPECT_EQ(greenPixels(), 0);
}

// The panel keeps its last frame and redraws only what changed: every frame must
// still equal one drawn afresh. torvane's text lies over its needle, and gantrel
// overlaps torvane's corner, so a change to either redraws the other too.
TEST(Panel, AFrameAfterAChangeEqualsOneDrawnAfresh)
{
    for (const char* gauge : {"torvane", "gantrel"})
        if (!built(gauge))
            GTEST_SKIP() << gauge << " is not built";
    const std::string scenario = "panel 220 200\ngauge torvane 10 10 scale 1.3\ngauge gantrel 120 110\n"
                                 "set 0x343 22965\nset 0x34E 47\nset 0x149 0\n";
    auto pixels = [](const ph::Canvas& canvas) {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                out.push_back(canvas.pixel(x, y));
        return out;
    };
    struct Change {
        std::uint32_t token;
        double value;
    };
    const Change changes[] = {
        {0x34E, 150},   // torvane's needle turns under its text, and under gantrel's corner
        {0x343, 3000},  // torvane's distance text alone
        {0x149, 16384}, // gantrel, drawn over torvane's corner
        {0x34E, 150},   // nothing changes
    };
    std::vector<std::uint32_t> last;
    {
        ph::Panel panel(ph::parseScenario(scenario, "cached", ".", PANEL_MODULE_DIR));
        ph::Canvas canvas(panel.width(), panel.height());
        panel.draw(canvas);
        std::vector<std::uint32_t> before = pixels(canvas);
        for (const Change& c : changes) {
            const std::string what = ph::hex(c.token) + " := " + std::to_string(c.value);
            const bool changes = panel.get(c.token) != c.value;
            panel.set(c.token, c.value);
            panel.update();
            canvas.fill(0x00FF00FF); // whatever the canvas held, the frame replaces it
            panel.draw(canvas);
            const std::vector<std::uint32_t> cached = pixels(canvas);
            EXPECT_EQ(cached != before, changes) << what;
            panel.redrawAll();
            panel.draw(canvas);
            EXPECT_TRUE(pixels(canvas) == cached) << what << ": the frame differs from every gauge redrawn";
            before = cached;
        }
        EXPECT_TRUE(panel.violations().empty());
        last = before;
    }
    // A panel loaded with the final state and drawn once, from nothing.
    std::string fresh = scenario;
    for (const Change& c : changes)
        fresh += "set " + ph::hex(c.token) + " " + std::to_string(c.value) + "\n";
    ph::Panel panel(ph::parseScenario(fresh, "fresh", ".", PANEL_MODULE_DIR));
    ph::Canvas canvas(panel.width(), panel.height());
    panel.draw(canvas);
    EXPECT_TRUE(pixels(canvas) == last) << "the cached frames ended on a picture a fresh panel does not draw";
}

// The one PNG encoder, for a file and for standard output: every pixel back as it
// was drawn, red, green and blue in their places, rows top first.
TEST(Png, DecodesToEveryPixelOfTheCanvas)
{
    ph::Canvas canvas(3, 2);
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFEDCBA, 0x000001};
    for (int i = 0; i < 6; ++i)
        canvas.pixels()[i] = colours[i];
    const std::string png = ph::encodePng(canvas, "test");
    int width = 0, height = 0, channels = 0;
    unsigned char* rgb = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                               static_cast<int>(png.size()), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    for (int i = 0; i < 6 && width * height == 6; ++i)
        EXPECT_EQ(std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2], colours[i])
            << "pixel " << i;
    stbi_image_free(rgb);

    const std::string path = testFolder() + "/png_pixels.png";
    ph::writePng(canvas, path);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), png);
}

TEST(RenderCommand, WritesAPngOfTheScaledGauge)
{
    const std::string path = testFolder() + "/render_fixture.png";
    std::remove(path.c_str());
    std::ostringstream out, err;
    ASSERT_EQ(ph::runCommandLine({"render", fixturePath(), "--set", "0x103=1", "--scale", "2", "--regions", "-o", path},
                                 out, err),
              0)
        << err.str();
    std::ifstream png(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    // The 40 x 30 fixture at scale 2, widened by the legend of its numbered regions.
    EXPECT_GT(be32(16), 80u + 100u); // IHDR width
    EXPECT_GE(be32(20), 60u);        // IHDR height
    std::ostringstream out2, err2;
    EXPECT_EQ(ph::runCommandLine({"render", fixturePath(), "--scale", "0", "-o", path}, out2, err2), 1);
    EXPECT_NE(err2.str().find("--scale: expected a number of canvas pixels per background pixel above 0 and at most 16, got \"0\""), std::string::npos) << err2.str();
}

} // namespace
