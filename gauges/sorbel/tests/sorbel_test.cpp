// The text windows panel as the host sees it: the nested windows and their
// settings, the texts and colours each window shows for a value, the texts that
// do not fit, the click zones, and the bitmap of the three boxes.
#include "gauge_checks.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using checks::joined;
using checks::sameBits;

// Walk order: the background, then the windows as they nest.
enum TextPanelElement : std::size_t { background = 0, rightWindow = 1, middleWindow = 2, leftWindow = 3 };

constexpr std::uint32_t leftToken = 3;
constexpr std::uint32_t middleToken = 0x151;
constexpr std::uint32_t rightToken = 0x150;

constexpr std::uint32_t paleTan = 0x0090BDE1;
constexpr std::uint32_t green = 0x0000FF00;
constexpr std::uint32_t orange = 0x000080FF;
constexpr std::uint32_t yellow = 0x0000FFFF;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// Builds the host and then installs it. The records and bitmap tests at 616 and 857 build a bare
// host instead, because they only read what the module declares.
struct InstalledPanel {
    ph::Host host{modulePath("sorbel")};
    InstalledPanel() { host.install(); }
};

// Reads the module's static records without installing or updating, so every value here is what
// the module declares, before any callback has run.
TEST(TextPanelRecords, WindowsNestRightMiddleLeftWithTheirSettings)
{
    ph::Host host(modulePath("sorbel"));
    EXPECT_EQ(host.header().name, "sorbel");
    EXPECT_EQ(host.header().version, 610);
    const auto& elements = host.elements();
    // One background plus three windows, in the walk order given by TextPanelElement: the windows
    // nest right, middle, left, each the only child of the one before.
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[background].resourceId, 0x1000);
    EXPECT_EQ(elements[background].imageFlags, 0x1u);
    EXPECT_EQ(elements[background].x, 0);
    EXPECT_EQ(elements[background].y, 0);

    struct Window {
        std::size_t index;
        std::size_t parent;
        std::int32_t x, y;
        std::uint32_t token;
        std::vector<std::int32_t> trailing;
    };
    // The trailing words are those of the module's middleWindowTrailer and rightWindowTrailer. The
    // left window is built with a null trailing reference, so it expects no words.
    const Window windows[] = {
        {rightWindow, background, 66, 2, rightToken, {0x17, 0, 1, 0, 0, 0}},
        {middleWindow, rightWindow, 34, 2, middleToken, {2, 0, 1, 0, 0, 0}},
        {leftWindow, middleWindow, 2, 2, leftToken, {}},
    };
    // All three windows come from the module's textWindow, so only index, parent, position, token,
    // children and trailing words vary from one to the next.
    for (const Window& w : windows) {
        SCOPED_TRACE("element #" + std::to_string(w.index));
        const ph::Element& e = elements[w.index];
        EXPECT_EQ(e.kind, 2);
        EXPECT_EQ(e.parent, static_cast<int>(w.parent));
        // The left window is built with null children, and each of the others has exactly the next
        // window as its child.
        EXPECT_EQ(e.children.size(), w.index == leftWindow ? 0u : 1u);
        EXPECT_EQ(e.resourceId, -1);
        EXPECT_EQ(e.x, w.x);
        EXPECT_EQ(e.y, w.y);
        EXPECT_EQ(e.offsetX, 0);
        EXPECT_EQ(e.offsetY, 0);
        EXPECT_EQ(e.gaugeHeader, host.header().address);
        EXPECT_EQ(e.reservedPointer, 0u);
        EXPECT_EQ(e.imageFlags, 0x6u);
        ASSERT_EQ(e.variables.size(), 3u);
        EXPECT_EQ(e.variables[0].token, w.token);
        EXPECT_EQ(e.variables[1].token, 0u);
        EXPECT_EQ(e.variables[2].token, 0u);
        EXPECT_NE(e.callbacks.at(0), 0u);
        EXPECT_EQ(e.boxWidth, 27);
        EXPECT_EQ(e.boxHeight, 24);
        EXPECT_EQ(e.textColour, paleTan);
        EXPECT_EQ(e.backgroundColour, 0x00080808u);
        EXPECT_EQ(e.thirdColour, yellow);
        EXPECT_EQ(e.fontFace, "Courier New");
        EXPECT_EQ(e.fontWeight, 400);
        EXPECT_EQ(e.characterSet, 1);
        EXPECT_EQ(e.textFlags, 0x25u);
        EXPECT_EQ(e.maximumCharacters, 2);
        // A trailing reference is present exactly when words are expected, which here means the
        // right and middle windows.
        EXPECT_EQ(e.trailing != 0, !w.trailing.empty());
        EXPECT_EQ(e.trailingWords, w.trailing);
    }
}

struct TextCase {
    double value;
    const char* text;
};

// Texts of more than two characters never reach the buffer: the window shows
// "##" for values of 100 and above and of -10 and below.
TEST(LeftWindow, ShowsTheTruncatedValueInTwoCharactersOrTheOverflowMark)
{
    // One host serves every case, which is sound because the left callback rewrites its text on
    // every call, whatever the value.
    InstalledPanel panel;
    // Worked cases: -3.9 truncates toward zero to -3. 4294967301.0 is 2^32 + 5 and is caught by
    // the value test before any truncation. -2147483648.0 is at or below -10, so it shows the
    // mark.
    const TextCase cases[] = {
        {5.0, " 5"},  {12.7, "12"},       {0.4, " 0"},         {-3.9, "-3"},   {-0.0, " 0"},  {tiny, " 0"},
        {99.9, "99"}, {-9.9, "-9"},        {100.0, "##"},       {-10.0, "##"},  {1e300, "##"}, {inf, "##"},
        {-inf, "##"}, {nan, " 0"},         {4294967301.0, "##"}, // truncates to 5 in 32 bits: still too big
        {-2147483648.0, "##"},
    };
    for (const TextCase& c : cases) {
        panel.host.set(leftToken, c.value);
        panel.host.update();
        const ph::Outcome& out = panel.host.outcome(leftWindow);
        EXPECT_EQ(out.text, c.text) << "value " << c.value;
        // The callback returns the value it is given, so -0.0 and the denormal must come back bit
        // for bit. A NaN only has to stay a NaN.
        EXPECT_TRUE(sameBits(out.value, c.value) || (std::isnan(c.value) && std::isnan(out.value)))
            << "value " << c.value << " came back as " << out.value;
    }
    EXPECT_TRUE(panel.host.violations().empty()) << joined(panel.host.violations());
}

TEST(MiddleWindow, IsGreenAtExactlyOneAndOrangeOtherwiseWithADashBelowOne)
{
    ph::Host host(modulePath("sorbel"));
    host.install();
    // The static record's colours hold until the first call.
    EXPECT_EQ(host.elements()[middleWindow].textColour, paleTan);
    struct Case {
        double value;
        const char* text;
        std::uint32_t textColour, thirdColour;
    };
    // Green and orange alternate: both colours are written on every call.
    const Case cases[] = {
        {1.0, " 1", green, green},    {1.5, " 1", orange, yellow},  {1.0, " 1", green, green},
        {0.999, " -", orange, yellow}, {0.0, " -", orange, yellow},  {2.0, " 2", orange, yellow},
        {-5.0, " -", orange, yellow},  {-0.0, " -", orange, yellow}, {99.5, "99", orange, yellow},
        {100.0, "##", orange, yellow}, {inf, "##", orange, yellow},  {-inf, " -", orange, yellow},
        {nan, " 0", orange, yellow},   {1.0 + 1e-15, " 1", orange, yellow},
    };
    // NaN fails value < 1.0, so it takes the number path and truncates to " 0". -inf is below 1.0
    // and gets the dash, while inf is at or above 100 and gets the mark. 1.0 + 1e-15 is not
    // exactly 1.0, so it shows orange text with a yellow third colour.
    for (const Case& c : cases) {
        host.set(middleToken, c.value);
        host.update();
        const ph::Outcome& out = host.outcome(middleWindow);
        EXPECT_EQ(out.text, c.text) << "value " << c.value;
        EXPECT_EQ(out.textColour, c.textColour) << "value " << c.value;
        EXPECT_EQ(out.thirdColour, c.thirdColour) << "value " << c.value;
    }
    // The other windows' colours are never touched.
    EXPECT_EQ(host.outcome(leftWindow).textColour, paleTan);
    EXPECT_EQ(host.outcome(rightWindow).textColour, paleTan);
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(RightWindow, ShowsHalfQuarterAndWholeValuesAndOtherwiseKeepsItsText)
{
    // The order of the sequence matters because the right window keeps its text across updates.
    // Each expected text depends on the values fed before it.
    InstalledPanel panel;
    // In order: a value below 1.0 other than 0.5 and 0.25 leaves the last text.
    const TextCase sequence[] = {
        {4.0, " 4"},  {0.125, " 4"}, {0.0, " 4"},   {0.5, ".5"}, {0.25, ".2"}, {1.0, " 1"}, {16.0, "16"},
        {1.9, " 1"},  {-3.0, " 1"},  {nan, " 1"},   {0.999, " 1"}, {-inf, " 1"}, {100.0, "##"}, {0.5, ".5"},
        {-0.0, ".5"}, {inf, "##"},   {0.25, ".2"},  {99.0, "99"},
    };
    // Trace: 4.0 writes " 4", then 0.125 and 0.0 write nothing, so " 4" stays. 1.9 truncates to "
    // 1". -3.0, NaN, 0.999 and -inf are all not at or above 1.0, so " 1" holds. Later, -0.0 keeps
    // ".5".
    for (const TextCase& c : sequence) {
        panel.host.set(rightToken, c.value);
        panel.host.update();
        EXPECT_EQ(panel.host.outcome(rightWindow).text, c.text) << "value " << c.value;
    }
    EXPECT_TRUE(panel.host.violations().empty()) << joined(panel.host.violations());
}

TEST(TextPanelRegions, FourteenRecordsWithThreeZonesOverTheBoxes)
{
    InstalledPanel panel;
    struct Record {
        std::int32_t kind;
        ph::Rect box;
        std::int32_t cursor;
        std::uint32_t helpId, flags, eventId;
        bool handler;
    };
    // Matched against the module's list, kind 1 is a parent, 2 a child, 3 an end of parent and 0
    // the end of list, and cursor -1 is noCursor. The second end of parent in a row closes the
    // outer parent that the first record opens.
    const Record expected[] = {
        {1, {0, 0, 0, 0}, -1, 0, 0, 0, false},
        {1, {0, 0, 31, 29}, -1, 0xA106, 0, 0, false},
        {2, {0, 0, 15, 29}, 2, 0, 0x20000000, 0, true},
        {2, {16, 0, 15, 29}, 1, 0, 0x20000000, 0, true},
        {3, {0, 0, 0, 0}, -1, 0, 0, 0, false},
        {1, {32, 0, 31, 29}, -1, 0xA11A, 0, 0, false},
        {2, {0, 0, 31, 29}, 5, 0, 0x20000000, 0, true},
        {3, {0, 0, 0, 0}, -1, 0, 0, 0, false},
        {1, {64, 0, 31, 29}, -1, 0xA107, 0, 0, false},
        {2, {0, 0, 15, 29}, 2, 0, 0x20000000, 0x100FE, false},
        {2, {16, 0, 15, 29}, 1, 0, 0x20000000, 0x100FD, false},
        {3, {0, 0, 0, 0}, -1, 0, 0, 0, false},
        {3, {0, 0, 0, 0}, -1, 0, 0, 0, false},
        {0, {0, 0, 0, 0}, -1, 0, 0, 0, false},
    };
    // Children of the left and middle zones carry a handler and no event id. The right zone's
    // children carry an event id and no handler, so the host posts their events itself.
    const auto& records = panel.host.regions().records;
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("region record " + std::to_string(i + 1));
        const ph::Region& r = records[i];
        const Record& e = expected[i];
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.stored.x, e.box.x);
        EXPECT_EQ(r.stored.y, e.box.y);
        EXPECT_EQ(r.stored.width, e.box.width);
        EXPECT_EQ(r.stored.height, e.box.height);
        EXPECT_EQ(r.cursor, e.cursor);
        EXPECT_EQ(r.helpId, e.helpId);
        EXPECT_EQ(r.mouseFlags, e.flags);
        EXPECT_EQ(r.eventId, e.eventId);
        EXPECT_EQ(r.handler != 0, e.handler);
        EXPECT_EQ(r.reserved, 0u);
    }
}

TEST(TextPanelClicks, EachZonePostsItsEventAndTheGapsPostNothing)
{
    InstalledPanel panel;
    struct Case {
        std::int32_t x, y;
        std::optional<ph::PostedEvent> event; // source says whether a handler ran
        std::uint32_t helpId;
    };
    const ph::PostedEvent low{0x101FC, 0, "handler of region 3"};
    const ph::PostedEvent high{0x101FC, 12, "handler of region 4"};
    const ph::PostedEvent middle{0x1000E, 0, "handler of region 7"};
    const ph::PostedEvent rightLow{0x100FE, 0, "region 10 (event)"};
    const ph::PostedEvent rightHigh{0x100FD, 0, "region 11 (event)"};
    // Column 15 of the left zone (x 15) and of the right zone (x 79 = 64 + 15) gives help but no
    // event. Columns 31 and 63 fall between zones, and y 29 and x 95 lie outside every box, so
    // none of them has a help id.
    const Case cases[] = {
        {0, 0, low, 0xA106},         {14, 28, low, 0xA106},       {15, 0, {}, 0xA106},
        {15, 28, {}, 0xA106},        {16, 0, high, 0xA106},       {30, 28, high, 0xA106},
        {31, 0, {}, 0},              {31, 28, {}, 0},             {32, 0, middle, 0xA11A},
        {47, 14, middle, 0xA11A},    {62, 28, middle, 0xA11A},    {63, 14, {}, 0},
        {64, 0, rightLow, 0xA107},   {78, 28, rightLow, 0xA107},  {79, 0, {}, 0xA107},
        {79, 28, {}, 0xA107},        {80, 0, rightHigh, 0xA107},  {94, 28, rightHigh, 0xA107},
        {10, 29, {}, 0},             {95, 10, {}, 0},
    };
    for (const Case& c : cases) {
        // A click returns the hit region's help id, the events it posted, and the handler's return
        // value when a handler ran.
        const ph::ClickResult result = panel.host.click(c.x, c.y);
        SCOPED_TRACE("click at " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(result.hit.helpId, c.helpId);
        if (!c.event) {
            EXPECT_TRUE(result.events.empty()) << "posted " << result.events.front().eventId;
            continue;
        }
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].eventId, c.event->eventId);
        EXPECT_EQ(result.events[0].value, c.event->value);
        EXPECT_EQ(result.events[0].source, c.event->source);
        // Event-only children run no module code.
        EXPECT_EQ(result.handlerResult.has_value(), c.event->source.starts_with("handler"));
        if (result.handlerResult)
            EXPECT_EQ(*result.handlerResult, 0);
    }
    EXPECT_TRUE(panel.host.violations().empty()) << joined(panel.host.violations());
}

TEST(TextPanelClicks, HandlersIgnoreThePositionTheyAreGiven)
{
    InstalledPanel panel;
    // Region records 3, 4 and 7 (0-based 2, 3, 6), called with positions far outside.
    EXPECT_EQ(panel.host.callHandler(2, -100000, 7000), 0);
    EXPECT_EQ(panel.host.callHandler(3, 1 << 30, -1), 0);
    EXPECT_EQ(panel.host.callHandler(6, 0, 0), 0);
    // Events accumulate in the host in call order, so the three handler calls appear as three
    // entries in the same sequence.
    const auto& events = panel.host.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].eventId, 0x101FCu);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(events[1].eventId, 0x101FCu);
    EXPECT_EQ(events[1].value, 12);
    EXPECT_EQ(events[2].eventId, 0x1000Eu);
    EXPECT_EQ(events[2].value, 0);
    EXPECT_TRUE(panel.host.violations().empty()) << joined(panel.host.violations());
}

// Reads only the module's bitmap resource 0x1000, with no install. Its three 31 x 29 boxes match
// the 31 x 29 boxes of the click zones.
TEST(TextPanelBitmap, ThreeFramedBoxesWithBlackColumnsBetween)
{
    ph::Host host(modulePath("sorbel"));
    const ph::Bitmap* bitmap = host.module().bitmap(0x1000);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 95);
    EXPECT_EQ(bitmap->height, 29);
    EXPECT_EQ(bitmap->bitsPerPixel, 8);
    EXPECT_EQ(bitmap->paletteSize, 256u);
    constexpr std::uint32_t frame = 0x595959, interior = 0x080808, black = 0x000000;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 95; ++x) {
            // Worked cases: x 47 gives inBox 15, so at y 14 it is interior. x 63 gives inBox 31, a
            // black gap column. x 94 gives inBox 30, the right frame edge of the third box.
            const int inBox = x % 32; // boxes start at 0, 32, 64; column 31 of each 32 is the gap
            const std::uint32_t expected = inBox == 31                                       ? black
                                           : inBox == 0 || inBox == 30 || y == 0 || y == 28 ? frame
                                                                                             : interior;
            ASSERT_EQ(bitmap->pixel(x, y), expected) << "pixel " << x << "," << y;
        }
}

// ---------------------------------------------------------------- hostile values

// What a window may show: "%2d" of a number from -9 to 99, the overflow mark, the
// dash, or the two fractions.
bool isWindowText(const std::string& text)
{
    // These four texts are the only non-numeric ones the callbacks write: the overflow mark, the
    // middle window's dash and the right window's two fractions.
    if (text == "##" || text == " -" || text == ".5" || text == ".2")
        return true;
    // A numeric text has to be exactly two characters and end in a digit, which is all that "%2d"
    // can produce for values from -9 to 99.
    if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[1])))
        return false;
    if (text[0] == ' ')
        return true;
    // "-0" is refused because a value between -1 and 0 truncates to 0 and prints as " 0", never
    // with a sign.
    if (text[0] == '-')
        return text[1] != '0';
    // A two-digit number starts with 1 to 9, so a text such as "05" is refused.
    return text[0] >= '1' && text[0] <= '9';
}

// Fed with NaNs, infinities, signed zeros, denormals, huge values and random bit
// patterns, no window shows more than two characters and no guard breaks.
TEST(HostileValues, TextWindowsNeverShowMoreThanTwoCharacters)
{
    ph::Host host(modulePath("sorbel"));
    host.install();
    for (const double value : checks::hostileValues()) {
        // All three tokens get the same value, so one update runs every window's callback on it.
        for (const std::uint32_t token : {3u, 0x151u, 0x150u})
            host.set(token, value);
        host.update();
        // Indices 1 to 3 are the right, middle and left windows. The first hostile value is a NaN,
        // which is not at or above 1.0, so the right window can still be empty on the first pass.
        for (const std::size_t window : {1u, 2u, 3u}) {
            const std::string& text = host.outcome(window).text;
            // The right window keeps its old text below 1.0, and has none before its first.
            if (window == 1 && text.empty())
                continue;
            EXPECT_TRUE(isWindowText(text)) << "element #" << window << " shows \"" << text << "\" for "
                                            << checks::describe(value);
        }
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

} // namespace
