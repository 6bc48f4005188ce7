// The control quadrant against the stand-in host: its element tree and region
// list as the host reads them, the lever values the power-lever handlers post for
// every face height, the parking-brake handler, the icons' pictures, where the
// levers are drawn, what a press anywhere on the face posts, and the bitmaps.
#include "base/error.h"
#include "base/text.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Walk order of the quadrant's elements: the face, the brake handle and its four
// sliders, then the gear lever and the three lights.
enum Element : std::size_t {
    // Each value is an index into host->elements(), so the tree test reads elements[row.element]
    // directly and the children lists compare against these same numbers.
    face = 0,
    brakeHandle = 1,
    leftLever = 2,
    rightLever = 3,
    flapLever = 4,
    spoilerLever = 5,
    gearLever = 6,
    lightTop = 7,
    lightLeft = 8,
    lightRight = 9,
};

// Region records (0-based) of the three power-lever handlers.
constexpr std::size_t leftLeverZone = 2;
constexpr std::size_t rightLeverZone = 3;
// records[4] is the 11-pixel strip between the two lever zones, face columns 149-159, and posts
// bothLeversEvent; records[2] and records[3] post the single-lever events.
constexpr std::size_t bothLeversZone = 4;

// The event each power-lever zone posts, in the same order as the zone constants above; the
// handler supplies the posted value.
constexpr std::uint32_t leftLeverEvent = 0x1011C;
constexpr std::uint32_t rightLeverEvent = 0x1011D;
constexpr std::uint32_t bothLeversEvent = 0x100A1;

// Fed to the brake handle, the icons and nothing else, to pin which branch a NaN takes: the brake
// posts nothing, the top light shows image 2 and the gear lever shows image 0.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds "{ id=value id=value }" for failure messages, giving "{ }" when nothing was posted.
std::string describe(const std::vector<ph::PostedEvent>& events)
{
    std::string text = "{";
    for (const ph::PostedEvent& e : events)
        text += " " + ph::hex(e.eventId) + "=" + std::to_string(e.value);
    return text + " }";
}

// One installed, updated quadrant per test; no test may break a host guard.
class Quadrant : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override
    {
        // Each recorded guard violation becomes a non-fatal failure, so a test that passes all its
        // own checks still fails if the host saw a broken guard.
        for (const std::string& line : host->violations())
            ADD_FAILURE() << line;
    }
    void start(ph::HostOptions options = {})
    {
        // A test that restarts with other options already holds the SetUp host; reporting its
        // violations first keeps them from being lost when emplace replaces it.
        if (host)
            TearDown();
        // emplace destroys any previous host before building the new one from the module and the
        // options, such as reportedHeight.
        host.emplace(modulePath("mardusk"), options);
        // Install comes before update, so every test starts from a quadrant whose records have
        // been refreshed once.
        host->install();
        host->update();
    }
    // The single event that calling a power-lever handler at row y posts.
    ph::PostedEvent handlerEvent(std::size_t zone, std::int32_t y)
    {
        host->clearEvents();
        // x is fixed at 100; the expected values depend only on y, and the handler must return 0.
        EXPECT_EQ(host->callHandler(zone, 100, y), 0);
        const auto events = host->events();
        EXPECT_EQ(events.size(), 1u) << "zone " << zone << " y " << y << ": " << describe(events);
        // On an empty list a default event is returned so the value checks fail normally instead
        // of calling front() on an empty vector.
        return events.empty() ? ph::PostedEvent{} : events.front();
    }
    // Optional so start() can rebuild the host with different options inside one test.
    std::optional<ph::Host> host;
};

// ---------------------------------------------------------------- records

TEST_F(Quadrant, ElementTreeCarriesTheSlidersUnderTheBrakeHandle)
{
    struct Row {
        Element element;
        std::int32_t kind, resourceId, x, y;
        std::uint32_t flags;
        int parent;
        std::uint32_t token;
        std::int32_t imageCount;
    };
    // Kind 4 rows are icons with an image count and a value token; kind 3 rows are sliders whose
    // token sits in the second variable; the face has no parent (-1).
    const Row rows[] = {
        {face, 0, 0x1000, 0, 0, 0x1, -1, 0, 0},
        {brakeHandle, 4, 0x6000, 0, 262, 0x4003, face, 0x143, 2},
        {leftLever, 3, 0x2000, 66, 170, 0x4003, brakeHandle, 0x80, 0},
        {rightLever, 3, 0x3000, 160, 170, 0x4003, brakeHandle, 0xA3, 0},
        {flapLever, 3, 0x4000, 250, 170, 0x4003, brakeHandle, 0x149, 0},
        {spoilerLever, 3, 0x5000, 1, 14, 0x4003, brakeHandle, 0x145, 0},
        {gearLever, 4, 0x7000, 248, 70, 0x4003, face, 0x14B, 2},
        {lightTop, 4, 0x7100, 266, 4, 0x7, face, 0x14C, 3},
        {lightLeft, 4, 0x7100, 248, 30, 0x7, face, 0x14D, 3},
        {lightRight, 4, 0x7100, 284, 30, 0x7, face, 0x14E, 3},
    };
    const auto& elements = host->elements();
    // Asserting the count first keeps the indexing below in range.
    ASSERT_EQ(elements.size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE("element " + std::to_string(row.element));
        const ph::Element& e = elements[row.element];
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.resourceId, row.resourceId);
        EXPECT_EQ(e.x, row.x);
        EXPECT_EQ(e.y, row.y);
        EXPECT_EQ(e.offsetX, 0);
        EXPECT_EQ(e.offsetY, 0);
        EXPECT_EQ(e.imageFlags, row.flags);
        EXPECT_EQ(e.parent, row.parent);
        EXPECT_EQ(e.gaugeHeader, host->header().address);
        EXPECT_EQ(e.reservedPointer, 0u);
        // Icons read their token from the first variable and must have an image callback.
        if (row.kind == 4) {
            EXPECT_EQ(e.imageCount, row.imageCount);
            EXPECT_EQ(e.variables.at(0).token, row.token);
            EXPECT_NE(e.callbacks.at(0), 0u);
        }
        // Sliders move only vertically: the x variable, x callback and x scale stay empty or zero,
        // and the y token is in the second variable.
        if (row.kind == 3) {
            EXPECT_EQ(e.variables.at(0).token, 0u);
            EXPECT_EQ(e.callbacks.at(0), 0u);
            EXPECT_EQ(e.xScale, 0.0);
            EXPECT_EQ(e.variables.at(1).token, row.token);
        }
    }
    EXPECT_EQ(elements[brakeHandle].children, (std::vector<std::size_t>{leftLever, rightLever, flapLever, spoilerLever}));
    EXPECT_EQ(elements[face].children, (std::vector<std::size_t>{brakeHandle, gearLever, lightTop, lightLeft, lightRight}));
    // Exact scales; only the spoiler has a y callback.
    EXPECT_EQ(elements[leftLever].yScale, -0.0067138671875);
    EXPECT_EQ(elements[rightLever].yScale, -0.0067138671875);
    EXPECT_EQ(elements[flapLever].yScale, 0.007080078125);
    EXPECT_EQ(elements[spoilerLever].yScale, 0.00640869140625);
    EXPECT_EQ(elements[leftLever].callbacks.at(1), 0u);
    EXPECT_EQ(elements[rightLever].callbacks.at(1), 0u);
    EXPECT_EQ(elements[flapLever].callbacks.at(1), 0u);
    // The spoiler's y callback is what turns the exact ARM value 4800 into 8192.
    EXPECT_NE(elements[spoilerLever].callbacks.at(1), 0u);
    EXPECT_EQ(host->header().name, "mardusk");
}

TEST_F(Quadrant, RegionListHoldsTheSixAreasInOrder)
{
    struct Row {
        std::int32_t kind;
        ph::Rect stored;
        ph::Rect area; // face pixels, parents and children
        std::int32_t cursor;
        std::uint32_t help, flags, event;
        bool handler;
    };
    // Lever zones are drag areas with a handler and no fixed event; the other clickable zones are
    // press areas, each posting a fixed event, except the brake, whose handler chooses it.
    constexpr std::uint32_t drag = 0x00800000, press = 0x20000000;
    // The list nests: a zero-sized outer parent that the host widens to the whole 320 × 329 face,
    // then six parents with their children, each closed by a kind 3 record; the second-to-last
    // kind 3 closes the outer parent and kind 0 ends the list.
    const Row rows[] = {
        {1, {0, 0, 0, 0}, {0, 0, 320, 329}, -1, 0, 0, 0, false},
        {1, {66, 60, 177, 207}, {66, 60, 177, 207}, -1, 0xAB6E, 0, 0, false},
        {2, {0, 0, 83, 207}, {66, 60, 83, 207}, 5, 0, drag, 0, true},
        {2, {94, 0, 83, 207}, {160, 60, 83, 207}, 5, 0, drag, 0, true},
        {2, {83, 0, 11, 207}, {149, 60, 11, 207}, 5, 0, drag, 0, true},
        {3, {}, {}, -1, 0, 0, 0, false},
        {1, {250, 170, 44, 142}, {250, 170, 44, 142}, -1, 0xAB7D, 0, 0, false},
        {2, {0, 0, 44, 60}, {250, 170, 44, 60}, 2, 0, press, 0x100DF, false},
        {2, {0, 82, 44, 60}, {250, 252, 44, 60}, 1, 0, press, 0x100DE, false},
        {3, {}, {}, -1, 0, 0, 0, false},
        {1, {0, 262, 91, 65}, {0, 262, 91, 65}, -1, 0xAB51, 0, 0, false},
        {2, {0, 0, 91, 65}, {0, 262, 91, 65}, 5, 0, press, 0, true},
        {3, {}, {}, -1, 0, 0, 0, false},
        {1, {1, 14, 54, 166}, {1, 14, 54, 166}, -1, 0xAB62, 0, 0, false},
        {2, {0, 12, 54, 34}, {1, 26, 54, 34}, 2, 0, press, 0x10211, false},
        {2, {0, 80, 54, 26}, {1, 94, 54, 26}, 5, 0, press, 0x10212, false},
        {2, {0, 132, 54, 34}, {1, 146, 54, 34}, 1, 0, press, 0x10210, false},
        {3, {}, {}, -1, 0, 0, 0, false},
        {1, {248, 68, 52, 75}, {248, 68, 52, 75}, -1, 0xAB30, 0, 0, false},
        {2, {0, 0, 52, 75}, {248, 68, 52, 75}, 5, 0, press, 0x10022, false},
        {3, {}, {}, -1, 0, 0, 0, false},
        {1, {248, 4, 64, 50}, {248, 4, 64, 50}, -1, 0xAB31, 0, 0, false},
        {3, {}, {}, -1, 0, 0, 0, false},
        {3, {}, {}, -1, 0, 0, 0, false},
        {0, {}, {}, -1, 0, 0, 0, false},
    };
    const auto& records = host->regions().records;
    ASSERT_EQ(records.size(), std::size(rows));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The trace counts from 1, so "region record 3" is records[2], the left-lever zone.
        SCOPED_TRACE("region record " + std::to_string(i + 1));
        const ph::Region& r = records[i];
        const Row& row = rows[i];
        EXPECT_EQ(r.kind, row.kind);
        EXPECT_EQ(r.stored.x, row.stored.x);
        EXPECT_EQ(r.stored.y, row.stored.y);
        EXPECT_EQ(r.stored.width, row.stored.width);
        EXPECT_EQ(r.stored.height, row.stored.height);
        // Only parents and children have an area; the end records leave it unset. A child's area
        // is its stored box moved by its parent's origin, e.g. {83, 0} under {66, 60} gives {149,
        // 60}.
        if (row.kind == 1 || row.kind == 2) {
            EXPECT_EQ(r.area.x, row.area.x);
            EXPECT_EQ(r.area.y, row.area.y);
            EXPECT_EQ(r.area.width, row.area.width);
            EXPECT_EQ(r.area.height, row.area.height);
        }
        EXPECT_EQ(r.cursor, row.cursor);
        EXPECT_EQ(r.helpId, row.help);
        EXPECT_EQ(r.mouseFlags, row.flags);
        EXPECT_EQ(r.eventId, row.event);
        // Only whether a handler exists is compared here; the checks below make sure the four
        // handlers differ.
        EXPECT_EQ(r.handler != 0, row.handler);
        EXPECT_EQ(r.reserved, 0u);
    }
    // The three power-lever zones and the brake zone each have their own handler.
    EXPECT_NE(records[2].handler, records[3].handler);
    EXPECT_NE(records[2].handler, records[4].handler);
    EXPECT_NE(records[3].handler, records[4].handler);
    EXPECT_NE(records[11].handler, records[2].handler);
}

// ---------------------------------------------------------------- power levers

TEST_F(Quadrant, PowerLeverValueAtTheFacesOwnHeight)
{
    // H = 329: limit 263.2, idle 263. Above the top and from H down the value is
    // clamped.
    const struct {
        std::int32_t y, value;
    } cases[] = {
        {-1, 16384}, {0, 16371}, {60, 12636}, {120, 8901}, {262, 62}, {263, 0},
        {264, -62}, {328, -4046}, {329, -4096}, {5000, -4096},
    };
    // Values agree with trunc((263 − y) × 16384 / 263.2) clamped to -4096..16384, where 263.2 is
    // 0.8 × 329; e.g. y 60: 203 × 16384 / 263.2 = 12636.4, so 12636; y -1 gives 16433.8, clamped
    // to 16384.
    for (const auto& c : cases)
        for (const auto& [zone, event] : {std::pair{leftLeverZone, leftLeverEvent},
                                          std::pair{rightLeverZone, rightLeverEvent},
                                          std::pair{bothLeversZone, bothLeversEvent}}) {
            // Every case runs through all three zones because they share the same scale and differ
            // only in the event they post.
            const ph::PostedEvent posted = handlerEvent(zone, c.y);
            EXPECT_EQ(posted.eventId, event) << "zone " << zone << " y " << c.y;
            EXPECT_EQ(posted.value, c.value) << "zone " << zone << " y " << c.y;
        }
}

TEST_F(Quadrant, PowerLeverValueWrapsInThirtyTwoBitsFarOffTheFace)
{
    // d x 16384 is kept to 32 bits: d = 2^17 wraps to -2^31 (reverse), one row
    // less stays positive (full forward). Rows at the ends of int32 do not fault.
    const struct {
        std::int32_t y, value;
    } cases[] = {
        {263 - 131071, 16384},
        {263 - 131072, -4096},
        {263 + 131072, -4096},
        {std::numeric_limits<std::int32_t>::min(), 16371}, // d = 2^31 + 263 wraps; n = 263 x 16384
        {std::numeric_limits<std::int32_t>::max(), 16384}, // d = 264 - 2^31 wraps; n = 264 x 16384 - 2^45
    };
    // One zone is enough here, since the three zones compute the value the same way.
    for (const auto& c : cases)
        EXPECT_EQ(handlerEvent(leftLeverZone, c.y).value, c.value) << "y " << c.y;
}

TEST_F(Quadrant, PowerLeverValueFollowsTheReportedHeight)
{
    // H = 331: limit 264.8, so idle is row 264 (truncated, not rounded to 265).
    start({.reportedHeight = 331});
    const struct {
        std::int32_t y, value;
    } rows331[] = {{0, 16334}, {263, 61}, {264, 0}, {265, -61}, {331, -4096}};
    // With limit 264.8 the same rule gives y 0: 264 × 16384 / 264.8 = 16334.5, so 16334.
    for (const auto& c : rows331)
        EXPECT_EQ(handlerEvent(bothLeversZone, c.y).value, c.value) << "H 331, y " << c.y;
    start({.reportedHeight = 658});
    // H 658 gives limit 526.4 and idle 526, so y 0 again gives 16371, as at H 329.
    EXPECT_EQ(handlerEvent(leftLeverZone, 0).value, 16371);
    EXPECT_EQ(handlerEvent(leftLeverZone, 526).value, 0);
    EXPECT_EQ(handlerEvent(rightLeverZone, 658).value, -4096);
    // A press is passed on in the host's units: face row 263 is y 526.
    host->clearEvents();
    const ph::ClickResult press = host->click(100, 263);
    ASSERT_EQ(press.events.size(), 1u) << describe(press.events);
    // x 100 lies inside the left-lever zone, columns 66-148.
    EXPECT_EQ(press.events[0].eventId, leftLeverEvent);
    EXPECT_EQ(press.events[0].value, 0);
}

TEST_F(Quadrant, PowerLeverValueIsZeroWhenTheHostReportsNoHeight)
{
    // H = 0: limit 0, so the quotient is an infinity or NaN, whose truncation is 0.
    start({.reportedHeight = 0});
    // Rows far above and below the face are included so that no branch of the clamp turns the zero
    // into a limit value.
    for (std::int32_t y : {-1000, -1, 0, 1, 263, 329, 100000})
        for (std::size_t zone : {leftLeverZone, rightLeverZone, bothLeversZone})
            EXPECT_EQ(handlerEvent(zone, y).value, 0) << "zone " << zone << " y " << y;
}

// ---------------------------------------------------------------- parking brake

TEST_F(Quadrant, ParkingBrakeClickPostsByTheHandlesValue)
{
    const struct {
        double value;
        std::vector<std::uint32_t> events;
    } cases[] = {
        {0.0, {0x100D8}}, {-0.0, {0x100D8}}, {1.0, {0x10034}}, {0.5, {0x10034}},
        {-1.0, {}}, {nan, {}},
    };
    for (const auto& c : cases) {
        host->set(0x143, c.value);
        // The update is needed because the click reads the value the handle's record last held,
        // not the token itself.
        host->update();
        host->clearEvents();
        // Face point 45,300 lies inside the brake area {0, 262, 91, 65}.
        const ph::ClickResult press = host->click(45, 300);
        ASSERT_NE(press.hit.child, nullptr);
        EXPECT_EQ(press.hit.helpId, 0xAB51u);
        // The handler returns 0 even when it posts nothing.
        EXPECT_EQ(press.handlerResult, 0);
        std::vector<std::uint32_t> ids;
        for (const ph::PostedEvent& e : press.events) {
            ids.push_back(e.eventId);
            // Every brake event carries the value 0.
            EXPECT_EQ(e.value, 0);
        }
        EXPECT_EQ(ids, c.events) << "brake value " << c.value << ": " << describe(press.events);
    }
}

TEST_F(Quadrant, ParkingBrakeClickReadsTheValueAsLastRefreshed)
{
    host->set(0x143, 0.0);
    host->update();
    // So the click still sees 0.0 and posts the zero-value event.
    host->set(0x143, 1.0); // not yet refreshed into the handle's record
    host->clearEvents();
    // Cleared so that only the service calls made by the click are counted.
    host->clearServiceCalls();
    const ph::ClickResult press = host->click(10, 263);
    ASSERT_EQ(press.events.size(), 1u) << describe(press.events);
    EXPECT_EQ(press.events[0].eventId, 0x100D8u);
    // Its only service call is sendEvent (slot 36): it never asks for a refresh.
    ASSERT_EQ(host->serviceCalls().size(), 1u);
    EXPECT_EQ(host->serviceCalls()[0].slot, 36u);
}

// ---------------------------------------------------------------- icons

TEST_F(Quadrant, IconsShowTheImageOfTheirValue)
{
    struct Case {
        std::uint32_t token;
        Element element;
        double value;
        double image;
    };
    // Brake: any positive value shows image 1, everything else image 0. Top light: exactly 16383
    // shows 0, zero of either sign shows 1, anything else shows 2. Gear lever: the nearer end
    // wins, and 8191.5, exactly half of 16383, goes to image 0.
    const Case cases[] = {
        {0x143, brakeHandle, 0.0, 0}, {0x143, brakeHandle, 0.5, 1}, {0x143, brakeHandle, -1.0, 0},
        {0x143, brakeHandle, nan, 0},
        {0x14C, lightTop, 16383.0, 0}, {0x14C, lightTop, 16384.0, 2}, {0x14C, lightTop, 16382.9, 2},
        {0x14C, lightTop, 0.0, 1}, {0x14C, lightTop, -0.0, 1}, {0x14C, lightTop, 1.0, 2},
        {0x14C, lightTop, nan, 2},
        // The lever's two ends, then the nearer-end rule for everything else.
        {0x14B, gearLever, 0.0, 1}, {0x14B, gearLever, 16383.0, 0}, {0x14B, gearLever, 8191.0, 1},
        {0x14B, gearLever, 8191.5, 0}, {0x14B, gearLever, 16384.0, 0}, {0x14B, gearLever, -5.0, 1},
        {0x14B, gearLever, nan, 0},
    };
    for (const Case& c : cases) {
        host->set(c.token, c.value);
        host->update();
        const ph::Outcome& shown = host->outcome(c.element);
        const std::int32_t base = host->elements()[c.element].resourceId;
        EXPECT_EQ(shown.value, c.image) << "token " << ph::hex(c.token) << " value " << c.value;
        // Image n is drawn from resource base + 3 × n, e.g. 0x7100, 0x7103 and 0x7106 for the
        // lights.
        EXPECT_EQ(shown.imageResource, base + 3 * static_cast<std::int32_t>(c.image))
            << "token " << ph::hex(c.token) << " value " << c.value;
    }
}

TEST_F(Quadrant, EachGearLightFollowsItsOwnToken)
{
    // All three lights share resource 0x7100, so only the three different values, giving images 0,
    // 1 and 2, show whether each light reads its own token.
    host->set(0x14C, 16383.0);
    host->set(0x14D, 0.0);
    host->set(0x14E, 100.0);
    host->update();
    EXPECT_EQ(host->outcome(lightTop).imageResource, 0x7100);
    EXPECT_EQ(host->outcome(lightLeft).imageResource, 0x7103);
    EXPECT_EQ(host->outcome(lightRight).imageResource, 0x7106);
}

// ---------------------------------------------------------------- sliders

TEST_F(Quadrant, LeversAreDrawnOnTheRowsOfTheirTravel)
{
    struct Case {
        std::uint32_t token;
        Element element;
        double value;
        double top; // the bitmap's top row
    };
    const Case cases[] = {
        {0x80, leftLever, 16384, 60},   {0x80, leftLever, 0, 170},   {0x80, leftLever, -4096, 197.5},
        {0xA3, rightLever, 16384, 60},  {0xA3, rightLever, 0, 170},  {0xA3, rightLever, -4096, 197.5},
        {0x149, flapLever, 0, 170},     {0x149, flapLever, 16384, 286},
        {0x145, spoilerLever, 0, 14},   {0x145, spoilerLever, 16384, 119},
        {0x145, spoilerLever, 8192, 66.5},
        {0x145, spoilerLever, 4800, 66.5}, // ARM: drawn halfway
    };
    for (const Case& c : cases) {
        host->set(c.token, c.value);
        host->update();
        const ph::Outcome& shown = host->outcome(c.element);
        EXPECT_EQ(host->elements()[c.element].y + shown.yOffset, c.top) << "token " << ph::hex(c.token) << " value " << c.value;
        EXPECT_EQ(shown.xOffset, 0.0);
    }
    // Bottom edges at the bottoms of the mouse areas: flap 312, spoiler 180.
    EXPECT_EQ(286 + host->module().bitmap(0x4000)->height, 312);
    EXPECT_EQ(119 + host->module().bitmap(0x5000)->height, 180);
}

TEST_F(Quadrant, SpoilerMapsOnlyTheExactArmValue)
{
    const struct {
        double value, shown;
    } cases[] = {{4800.0, 8192.0}, {4800.5, 4800.5}, {4799.999, 4799.999}, {8192.0, 8192.0}, {-4800.0, -4800.0}};
    for (const auto& c : cases) {
        host->set(0x145, c.value);
        host->update();
        EXPECT_EQ(host->outcome(spoilerLever).yValue, c.shown) << "value " << c.value;
    }
    host->set(0x145, 4800.5);
    host->update();
    // 4800.5 × 0.00640869140625 = 30.765, so the top row is 44.765.
    EXPECT_NEAR(14 + host->outcome(spoilerLever).yOffset, 44.76, 0.01);
}

TEST_F(Quadrant, EachPowerLeverFollowsOnlyItsOwnToken)
{
    // The two tokens are set to opposite ends, so swapped wiring would show in both checks.
    host->set(0x80, 16384);
    host->set(0xA3, -4096);
    host->update();
    EXPECT_EQ(host->outcome(leftLever).yValue, 16384);
    EXPECT_EQ(host->outcome(rightLever).yValue, -4096);
}

// ---------------------------------------------------------------- presses on the face

TEST_F(Quadrant, APressPostsTheEventOfItsZoneAndGapsPostNothing)
{
    struct Case {
        std::int32_t x, y;
        std::optional<std::uint32_t> event; // the one event posted, if any
        std::uint32_t help;
    };
    const Case cases[] = {
        // Power levers: left zone x 66-148, strip 149-159, right zone 160-242.
        {66, 60, leftLeverEvent, 0xAB6E}, {148, 266, leftLeverEvent, 0xAB6E},
        {149, 120, bothLeversEvent, 0xAB6E}, {159, 120, bothLeversEvent, 0xAB6E},
        {160, 120, rightLeverEvent, 0xAB6E}, {242, 266, rightLeverEvent, 0xAB6E},
        {100, 267, std::nullopt, 0}, {65, 120, std::nullopt, 0},
        // Flaps: upper rows 170-229, gap 230-251, lower 252-311.
        {250, 170, 0x100DF, 0xAB7D}, {293, 229, 0x100DF, 0xAB7D},
        {270, 230, std::nullopt, 0xAB7D}, {270, 240, std::nullopt, 0xAB7D}, {270, 251, std::nullopt, 0xAB7D},
        {270, 252, 0x100DE, 0xAB7D}, {293, 311, 0x100DE, 0xAB7D}, {270, 312, std::nullopt, 0},
        // Spoiler: RET rows 26-59, ARM 94-119, EXT 146-179; the rest only help.
        {20, 14, std::nullopt, 0xAB62}, {20, 25, std::nullopt, 0xAB62},
        {1, 26, 0x10211, 0xAB62}, {54, 59, 0x10211, 0xAB62},
        {20, 60, std::nullopt, 0xAB62}, {20, 93, std::nullopt, 0xAB62},
        {20, 94, 0x10212, 0xAB62}, {20, 119, 0x10212, 0xAB62},
        {20, 120, std::nullopt, 0xAB62}, {20, 145, std::nullopt, 0xAB62},
        {20, 146, 0x10210, 0xAB62}, {54, 179, 0x10210, 0xAB62}, {20, 180, std::nullopt, 0},
        // Gear lever, and the lights' help-only area.
        {248, 68, 0x10022, 0xAB30}, {299, 142, 0x10022, 0xAB30}, {270, 143, std::nullopt, 0},
        {280, 20, std::nullopt, 0xAB31}, {311, 53, std::nullopt, 0xAB31},
        // Bare panel.
        {200, 20, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        host->clearEvents();
        const ph::ClickResult press = host->click(c.x, c.y);
        const std::string where = "press at " + std::to_string(c.x) + "," + std::to_string(c.y);
        // A press outside every inner parent reports help 0, since the outer parent carries none;
        // the flap gap keeps the flap help but posts no event.
        EXPECT_EQ(press.hit.helpId, c.help) << where;
        if (c.event) {
            ASSERT_EQ(press.events.size(), 1u) << where << ": " << describe(press.events);
            EXPECT_EQ(press.events[0].eventId, *c.event) << where;
        } else {
            EXPECT_TRUE(press.events.empty()) << where << ": " << describe(press.events);
        }
    }
    // A press at face row 120 on the left lever posts the value of y 120.
    host->clearEvents();
    const ph::ClickResult press = host->click(100, 120);
    ASSERT_EQ(press.events.size(), 1u);
    // That matches the handler: (263 − 120) × 16384 / 263.2 = 8901.6, truncated to 8901.
    EXPECT_EQ(press.events[0].value, 8901);
}

// ---------------------------------------------------------------- bitmaps

struct BitmapFacts {
    std::int32_t id, width, height;
};

// The ids with 3 added are the second and third pictures of the icons, spaced as the
// image-resource rule above requires.
const BitmapFacts bitmaps[] = {
    {0x1000, 320, 329}, {0x2000, 83, 97}, {0x3000, 83, 97}, {0x4000, 44, 26}, {0x5000, 54, 61},
    {0x6000, 91, 65},   {0x6003, 91, 65}, {0x7000, 52, 75}, {0x7003, 52, 75}, {0x7100, 28, 24},
    {0x7103, 28, 24},   {0x7106, 28, 24},
};

constexpr std::uint32_t black = 0x000000;

// The channels are read as 0xRRGGBB.
int red(std::uint32_t c) { return static_cast<int>(c >> 16 & 0xFF); }
int green(std::uint32_t c) { return static_cast<int>(c >> 8 & 0xFF); }
int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }
// A pixel counts as light only if all three channels are high, so coloured pixels are not mistaken
// for lettering.
int lowest(std::uint32_t c) { return std::min({red(c), green(c), blue(c)}); }
int highest(std::uint32_t c) { return std::max({red(c), green(c), blue(c)}); }

// First and last row of a bitmap that hold any non-black pixel in columns x0..x1-1.
std::pair<int, int> drawnRows(const ph::Bitmap& b, int x0, int x1)
{
    // Both rows stay -1 when the columns hold only black.
    int first = -1, last = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = x0; x < x1; ++x)
            if (b.pixel(x, y) != black) {
                if (first < 0)
                    first = y;
                last = y;
            }
    return {first, last};
}

TEST_F(Quadrant, BitmapsHaveTheirSizesAndBlackSurrounds)
{
    for (const BitmapFacts& facts : bitmaps) {
        SCOPED_TRACE("bitmap " + ph::hex(static_cast<std::uint32_t>(facts.id)));
        const ph::Bitmap* b = host->module().bitmap(facts.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, facts.width);
        EXPECT_EQ(b->height, facts.height);
        EXPECT_EQ(b->bitsPerPixel, 8);
        // Every bitmap must be 8 bits per pixel with language 1033.
        EXPECT_EQ(b->language, 1033);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{b->width - 1, 0}, std::pair{0, b->height - 1},
                            std::pair{b->width - 1, b->height - 1}})
            EXPECT_EQ(b->pixel(x, y), black) << "corner " << x << "," << y;
        // No dark fringe: a pixel of the picture next to the transparent surround
        // is never near-black (its rim blends toward the face grey instead).
        if (facts.id == 0x1000)
            continue;
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x) {
                const std::uint32_t c = b->pixel(x, y);
                if (c == black)
                    continue;
                // The edge tests come first, so the || short-circuit stops the neighbour reads
                // from leaving the bitmap.
                const bool rim = x == 0 || y == 0 || x == b->width - 1 || y == b->height - 1 ||
                                 b->pixel(x - 1, y) == black || b->pixel(x + 1, y) == black ||
                                 b->pixel(x, y - 1) == black || b->pixel(x, y + 1) == black;
                // A rim pixel with every channel below 36 counts as dark.
                if (rim && highest(c) < 36)
                    ADD_FAILURE() << "dark rim pixel " << ph::hex(c) << " at " << x << "," << y;
            }
    }
}

TEST_F(Quadrant, IconPicturesAreDrawnOnTheirRows)
{
    const ph::Module& m = host->module();
    // The brake handle's second picture reaches up to row 1, while the first one starts at row 25.
    EXPECT_EQ(drawnRows(*m.bitmap(0x6000), 0, 91), (std::pair{25, 63}));
    EXPECT_EQ(drawnRows(*m.bitmap(0x6003), 0, 91), (std::pair{1, 63}));
    // The gear knob fills columns 19-48 only, 8 rows higher in the up picture.
    EXPECT_EQ(drawnRows(*m.bitmap(0x7000), 19, 49), (std::pair{8, 74}));
    EXPECT_EQ(drawnRows(*m.bitmap(0x7003), 19, 49), (std::pair{0, 66}));
    for (std::int32_t id : {0x7000, 0x7003}) {
        // Outside the knob columns both gear pictures are wholly black.
        EXPECT_EQ(drawnRows(*m.bitmap(id), 0, 19), (std::pair{-1, -1})) << ph::hex(id);
        EXPECT_EQ(drawnRows(*m.bitmap(id), 49, 52), (std::pair{-1, -1})) << ph::hex(id);
    }
    // Gear lights: lower half lit green (down), all dark (up), upper half red (transit).
    const ph::Bitmap& down = *m.bitmap(0x7100);
    const ph::Bitmap& up = *m.bitmap(0x7103);
    const ph::Bitmap& transit = *m.bitmap(0x7106);
    // Green means a high green channel at the lower sample point; dark means every channel is low
    // at the upper one.
    EXPECT_GT(green(down.pixel(6, 17)), 180);
    EXPECT_LT(highest(down.pixel(6, 7)), 80);
    EXPECT_LT(highest(up.pixel(6, 17)), 120);
    EXPECT_LT(highest(up.pixel(6, 7)), 80);
    int redPixels = 0;
    // The window covers 7 rows of 20 columns, 140 pixels, in the upper half; more than 40 must be
    // strongly red with little green.
    for (int y = 4; y < 11; ++y)
        for (int x = 4; x < 24; ++x)
            redPixels += red(transit.pixel(x, y)) > 180 && green(transit.pixel(x, y)) < 80;
    EXPECT_GT(redPixels, 40);
    EXPECT_LT(highest(transit.pixel(6, 17)), 120);
}

TEST_F(Quadrant, FaceMarksLieOnTheirRows)
{
    // Lettering is light on the grey panel: every given row of a mark holds a
    // light pixel at its first and last row, and the rows just outside hold none.
    struct Mark {
        const char* text;
        int top, bottom, x0, x1;
    };
    const Mark marks[] = {
        {"RET", 52, 60, 10, 43},       {"ARM", 105, 113, 10, 43},     {"EXT", 159, 167, 10, 43},
        {"APR", 90, 98, 88, 119},      {"T/O", 110, 119, 88, 119},    {"MCT", 132, 141, 88, 119},
        {"MCR", 154, 162, 88, 119},    {"IDLE", 197, 206, 88, 119},   {"CUT OFF", 222, 243, 88, 119},
        {"APR", 90, 98, 197, 222},     {"T/O", 110, 119, 197, 222},   {"MCT", 132, 141, 197, 222},
        {"MCR", 154, 162, 197, 222},   {"IDLE", 197, 206, 197, 222},  {"CUT OFF", 222, 243, 197, 222},
        {"UP", 180, 205, 299, 316},    {"8", 220, 230, 299, 316},     {"20", 244, 269, 299, 316},
        {"DN", 281, 305, 299, 316},
    };
    const ph::Bitmap& f = *host->module().bitmap(0x1000);
    // Returns on the first light pixel in columns x0..x1-1 of row y.
    auto lightInRow = [&](int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            if (lowest(f.pixel(x, y)) >= 150)
                return true;
        return false;
    };
    for (const Mark& mark : marks) {
        const std::string where = std::string(mark.text) + " at columns " + std::to_string(mark.x0);
        EXPECT_TRUE(lightInRow(mark.top, mark.x0, mark.x1)) << where << " row " << mark.top;
        EXPECT_TRUE(lightInRow(mark.bottom, mark.x0, mark.x1)) << where << " row " << mark.bottom;
        // The rows just above and below must hold no light pixel, so the mark cannot spread past
        // its given rows.
        EXPECT_FALSE(lightInRow(mark.top - 1, mark.x0, mark.x1)) << where << " row " << mark.top - 1;
        EXPECT_FALSE(lightInRow(mark.bottom + 1, mark.x0, mark.x1)) << where << " row " << mark.bottom + 1;
    }
    // The panel itself is grey and its corners are rounded off in black.
    EXPECT_EQ(f.pixel(2, 2), black);
    EXPECT_EQ(f.pixel(318, 327), black);
    const std::uint32_t panel = f.pixel(160, 300);
    EXPECT_NE(panel, black);
    // Red and blue within 24 of each other keeps the panel from being tinted toward either.
    EXPECT_LT(std::abs(red(panel) - blue(panel)), 24);
}

} // namespace
