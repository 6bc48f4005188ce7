// The control quadrant: the face, the parking-brake handle carrying the four lever
// sliders (spoiler, two power levers, flaps), the gear lever and three gear lights,
// and the mouse areas that post the quadrant's events.
#include "gauge.h"

namespace {

// ---------------------------------------------------------------- numbers of this gauge

// Variables read, by token.
constexpr std::uint32_t leftPowerLeverToken = 0x80;
constexpr std::uint32_t rightPowerLeverToken = 0xA3;
constexpr std::uint32_t flapLeverToken = 0x149;
constexpr std::uint32_t spoilerLeverToken = 0x145;
constexpr std::uint32_t parkingBrakeToken = 0x143;
constexpr std::uint32_t gearLeverToken = 0x14B;
constexpr std::uint32_t gearLightTopToken = 0x14C;
constexpr std::uint32_t gearLightLeftToken = 0x14D;
constexpr std::uint32_t gearLightRightToken = 0x14E;

// Events posted by the handlers.
constexpr std::uint32_t leftPowerLeverEvent = 0x1011C;
constexpr std::uint32_t rightPowerLeverEvent = 0x1011D;
constexpr std::uint32_t bothPowerLeversEvent = 0x100A1;
constexpr std::uint32_t parkingBrakeSetEvent = 0x100D8;     // posted while the brake is released
constexpr std::uint32_t parkingBrakeReleaseEvent = 0x10034; // posted while it is set
// Events the host posts by itself for the event-only zones.
constexpr std::uint32_t flapsUpEvent = 0x100DF;
constexpr std::uint32_t flapsDownEvent = 0x100DE;
constexpr std::uint32_t spoilerRetractEvent = 0x10211;
constexpr std::uint32_t spoilerArmEvent = 0x10212;
constexpr std::uint32_t spoilerExtendEvent = 0x10210;
constexpr std::uint32_t gearToggleEvent = 0x10022;

// Lever travel in pixels per unit of value: each a whole number over a power of
// two, so the doubles are exact. Power levers rise 110 pixels for 16384 units,
// the flap lever falls 116, the spoiler lever falls 105.
constexpr double powerLeverScale = -55.0 / 8192.0;  // -0.0067138671875
constexpr double flapLeverScale = 29.0 / 4096.0;    // 0.007080078125
constexpr double spoilerLeverScale = 105.0 / 16384.0; // 0.00640869140625
static_assert(powerLeverScale == -0.0067138671875);
static_assert(flapLeverScale == 0.007080078125);
static_assert(spoilerLeverScale == 0.00640869140625);

// The spoiler's ARM value, and where the handle is drawn for it: halfway down.
constexpr double spoilerArmValue = 4800.0;
constexpr double spoilerArmPosition = 8192.0;

// Power lever values: full forward, and the furthest reverse the handlers post.
constexpr std::int32_t powerLeverMaximum = 16384;
constexpr std::int32_t powerLeverMinimum = -4096;
// Idle lies at this fraction of the face's height from its top.
constexpr double idleFraction = 0.8;

// Gear lever and light values: fully down and fully up.
constexpr double gearDownValue = 16383.0;
constexpr double gearUpValue = 0.0;
// Halfway between the two ends (see gearLeverImage).
constexpr double gearLeverMidpoint = 8191.5;

// Image indices.
constexpr double brakeReleasedImage = 0.0; // the handle lying level
constexpr double brakeSetImage = 1.0;      // the handle turned
constexpr double gearKnobDownImage = 0.0;  // 0x7000
constexpr double gearKnobUpImage = 1.0;    // 0x7003
constexpr double gearLightDownImage = 0.0; // green DN
constexpr double gearLightUpImage = 1.0;   // unlit
constexpr double gearLightTransitImage = 2.0; // red hatching

// Image flags of the static records.
constexpr std::uint32_t backgroundFlags = 0x00000001;
constexpr std::uint32_t leverFlags = 0x00004003; // brake handle, gear lever, the four sliders
constexpr std::uint32_t lightFlags = 0x00000007;

// Mouse region values.
constexpr std::int32_t upperZoneCursor = 2;
constexpr std::int32_t lowerZoneCursor = 1;
constexpr std::int32_t controlCursor = 5;
constexpr std::uint32_t pointerFlags = 0x00800000; // the power-lever zones read y
constexpr std::uint32_t clickFlags = 0x20000000;

// ---------------------------------------------------------------- records

extern StaticImageElement quadrantBackground;
extern IconElement parkingBrakeHandle;
extern SliderElement leftPowerLever;
extern SliderElement rightPowerLever;
extern SliderElement flapLever;
extern SliderElement spoilerLever;
extern IconElement gearLever;
extern IconElement gearLightTop;
extern IconElement gearLightLeft;
extern IconElement gearLightRight;

// ---------------------------------------------------------------- value callbacks

// Host calls this for spoilerLever's y axis during update. The ARM value is drawn
// halfway down the slot; only the exact value is mapped, every other value moves
// the handle in proportion. Writes nothing.
double __stdcall spoilerLeverPosition(VariableRecord* variable)
{
    const double value = variable->value;
    return value == spoilerArmValue ? spoilerArmPosition : value;
}

// Host calls this for parkingBrakeHandle during update. Writes nothing.
double __stdcall parkingBrakeImage(VariableRecord* variable)
{
    return variable->value > 0.0 ? brakeSetImage : brakeReleasedImage;
}

// Host calls this for gearLever during update. Writes nothing.
// 0 shows the knob up and 16383 the knob down. Any other value (a lever in
// transit, or beyond either end) shows the end it lies nearer to: below the
// midpoint 8191.5 the knob is up, from the midpoint on it is down. NaN fails the
// comparison and shows the knob down, so the result is always one of the two
// images.
double __stdcall gearLeverImage(VariableRecord* variable)
{
    return variable->value < gearLeverMidpoint ? gearKnobUpImage : gearKnobDownImage;
}

// Host calls this for each gear light during update. Writes nothing.
double __stdcall gearLightImage(VariableRecord* variable)
{
    const double value = variable->value;
    if (value == gearUpValue)
        return gearLightUpImage;
    if (value == gearDownValue)
        return gearLightDownImage;
    return gearLightTransitImage;
}

// ---------------------------------------------------------------- mouse handlers

// The lever value for a pointer at row y: idle at 80 % of the face's height, full
// forward just above the top, linear in between and beyond, clamped to the range
// the simulator accepts. H is the height the host reports for the face, read from
// its image record at every call because the host may show the gauge at any size.
std::int32_t powerLeverValue(std::int32_t y)
{
    const std::int32_t height = quadrantBackground.imageWord->height;
    const double limit = static_cast<double>(height) * idleFraction;
    const std::int32_t idle = gauge::truncateToInt32(limit);
    // d * 16384 wraps in 32 bits for far-off rows: unsigned arithmetic, then the
    // bits read back as signed.
    const std::uint32_t d = static_cast<std::uint32_t>(idle) - static_cast<std::uint32_t>(y);
    const std::int32_t n = static_cast<std::int32_t>(d * 16384u);
    // A reported height of 0 gives limit 0: the quotient would be an infinity
    // (n != 0) or NaN (n == 0), both of which truncate to 0. The division is not
    // made then, and the value is that 0.
    const std::int32_t quotient = limit != 0.0 ? gauge::truncateToInt32(static_cast<double>(n) / limit) : 0;
    std::int32_t value = quotient;
    if (value > powerLeverMaximum)
        value = powerLeverMaximum;
    if (value < powerLeverMinimum)
        value = powerLeverMinimum;
    return value;
}

// Host calls these for a press in their zone; they read only the position's y.
std::int32_t __stdcall leftPowerLeverMouse(MousePosition* position, std::uint32_t)
{
    host::sendEvent(leftPowerLeverEvent, powerLeverValue(position->y));
    return 0;
}

std::int32_t __stdcall rightPowerLeverMouse(MousePosition* position, std::uint32_t)
{
    host::sendEvent(rightPowerLeverEvent, powerLeverValue(position->y));
    return 0;
}

std::int32_t __stdcall bothPowerLeversMouse(MousePosition* position, std::uint32_t)
{
    host::sendEvent(bothPowerLeversEvent, powerLeverValue(position->y));
    return 0;
}

// Host calls this for a press on the brake handle. It reads the handle's variable
// as the host last refreshed it (no readVariable): released (0) sets the brake,
// set (positive) releases it; a negative value or NaN posts nothing.
std::int32_t __stdcall parkingBrakeClick(MousePosition*, std::uint32_t)
{
    if (parkingBrakeHandle.variable.value == 0.0)
        host::sendEvent(parkingBrakeSetEvent, 0);
    if (parkingBrakeHandle.variable.value > 0.0)
        host::sendEvent(parkingBrakeReleaseEvent, 0);
    return 0;
}

// ---------------------------------------------------------------- element tree

ElementList backgroundChildren[] = {
    &parkingBrakeHandle.header, &gearLever.header, &gearLightTop.header, &gearLightLeft.header,
    &gearLightRight.header, nullptr,
};

// The levers are drawn over the brake handle, not the face.
ElementList brakeHandleChildren[] = {
    &leftPowerLever.header, &rightPowerLever.header, &flapLever.header, &spoilerLever.header, nullptr,
};

StaticImageElement quadrantBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = backgroundFlags},
};

IconElement parkingBrakeHandle = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x6000, .position = {0, 262}, .gauge = &gaugeHeader,
               .children = brakeHandleChildren, .imageFlags = leverFlags},
    .variable = {.token = parkingBrakeToken},
    .callback = parkingBrakeImage,
    .imageCount = 2,
};

SliderElement leftPowerLever = {
    .header = {.kind = ElementKind::slider, .resourceId = 0x2000, .position = {66, 170}, .gauge = &gaugeHeader,
               .imageFlags = leverFlags},
    .xVariable = {.token = 0},
    .xCallback = nullptr,
    .xScale = 0.0,
    .yVariable = {.token = leftPowerLeverToken},
    .yCallback = nullptr,
    .yScale = powerLeverScale,
};

SliderElement rightPowerLever = {
    .header = {.kind = ElementKind::slider, .resourceId = 0x3000, .position = {160, 170}, .gauge = &gaugeHeader,
               .imageFlags = leverFlags},
    .xVariable = {.token = 0},
    .xCallback = nullptr,
    .xScale = 0.0,
    .yVariable = {.token = rightPowerLeverToken},
    .yCallback = nullptr,
    .yScale = powerLeverScale,
};

SliderElement flapLever = {
    .header = {.kind = ElementKind::slider, .resourceId = 0x4000, .position = {250, 170}, .gauge = &gaugeHeader,
               .imageFlags = leverFlags},
    .xVariable = {.token = 0},
    .xCallback = nullptr,
    .xScale = 0.0,
    .yVariable = {.token = flapLeverToken},
    .yCallback = nullptr,
    .yScale = flapLeverScale,
};

SliderElement spoilerLever = {
    .header = {.kind = ElementKind::slider, .resourceId = 0x5000, .position = {1, 14}, .gauge = &gaugeHeader,
               .imageFlags = leverFlags},
    .xVariable = {.token = 0},
    .xCallback = nullptr,
    .xScale = 0.0,
    .yVariable = {.token = spoilerLeverToken},
    .yCallback = spoilerLeverPosition,
    .yScale = spoilerLeverScale,
};

IconElement gearLever = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x7000, .position = {248, 70}, .gauge = &gaugeHeader,
               .imageFlags = leverFlags},
    .variable = {.token = gearLeverToken},
    .callback = gearLeverImage,
    .imageCount = 2,
};

IconElement gearLightTop = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x7100, .position = {266, 4}, .gauge = &gaugeHeader,
               .imageFlags = lightFlags},
    .variable = {.token = gearLightTopToken},
    .callback = gearLightImage,
    .imageCount = 3,
};

IconElement gearLightLeft = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x7100, .position = {248, 30}, .gauge = &gaugeHeader,
               .imageFlags = lightFlags},
    .variable = {.token = gearLightLeftToken},
    .callback = gearLightImage,
    .imageCount = 3,
};

IconElement gearLightRight = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x7100, .position = {284, 30}, .gauge = &gaugeHeader,
               .imageFlags = lightFlags},
    .variable = {.token = gearLightRightToken},
    .callback = gearLightImage,
    .imageCount = 3,
};

// ---------------------------------------------------------------- mouse regions

// Boxes are (x, y, width, height); children are relative to their group.
MouseRegion quadrantMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor},
    // Power levers: x 66-243, y 60-267, the knobs' travel plus their height.
    {.kind = RegionKind::parent, .box = {66, 60, 177, 207}, .cursor = noCursor, .helpId = 0xAB6E},
    {.kind = RegionKind::child, .box = {0, 0, 83, 207}, .cursor = controlCursor, .mouseFlags = pointerFlags,
     .handler = leftPowerLeverMouse},
    {.kind = RegionKind::child, .box = {94, 0, 83, 207}, .cursor = controlCursor, .mouseFlags = pointerFlags,
     .handler = rightPowerLeverMouse},
    {.kind = RegionKind::child, .box = {83, 0, 11, 207}, .cursor = controlCursor, .mouseFlags = pointerFlags,
     .handler = bothPowerLeversMouse},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    // Flaps: x 250-294, y 170-312; the 22 rows between the zones only carry help.
    {.kind = RegionKind::parent, .box = {250, 170, 44, 142}, .cursor = noCursor, .helpId = 0xAB7D},
    {.kind = RegionKind::child, .box = {0, 0, 44, 60}, .cursor = upperZoneCursor, .mouseFlags = clickFlags,
     .eventId = flapsUpEvent},
    {.kind = RegionKind::child, .box = {0, 82, 44, 60}, .cursor = lowerZoneCursor, .mouseFlags = clickFlags,
     .eventId = flapsDownEvent},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    // Parking brake: x 0-91, y 262-327.
    {.kind = RegionKind::parent, .box = {0, 262, 91, 65}, .cursor = noCursor, .helpId = 0xAB51},
    {.kind = RegionKind::child, .box = {0, 0, 91, 65}, .cursor = controlCursor, .mouseFlags = clickFlags,
     .handler = parkingBrakeClick},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    // Spoiler: x 1-55, y 14-180; one zone over each of RET, ARM and EXT.
    {.kind = RegionKind::parent, .box = {1, 14, 54, 166}, .cursor = noCursor, .helpId = 0xAB62},
    {.kind = RegionKind::child, .box = {0, 12, 54, 34}, .cursor = upperZoneCursor, .mouseFlags = clickFlags,
     .eventId = spoilerRetractEvent},
    {.kind = RegionKind::child, .box = {0, 80, 54, 26}, .cursor = controlCursor, .mouseFlags = clickFlags,
     .eventId = spoilerArmEvent},
    {.kind = RegionKind::child, .box = {0, 132, 54, 34}, .cursor = lowerZoneCursor, .mouseFlags = clickFlags,
     .eventId = spoilerExtendEvent},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    // Gear lever: x 248-300, y 68-143.
    {.kind = RegionKind::parent, .box = {248, 68, 52, 75}, .cursor = noCursor, .helpId = 0xAB30},
    {.kind = RegionKind::child, .box = {0, 0, 52, 75}, .cursor = controlCursor, .mouseFlags = clickFlags,
     .eventId = gearToggleEvent},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    // Gear lights: help only.
    {.kind = RegionKind::parent, .box = {248, 4, 64, 50}, .cursor = noCursor, .helpId = 0xAB31},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};
static_assert(sizeof(quadrantMouseRegions) / sizeof(quadrantMouseRegions[0]) == 25);

} // namespace

GAUGE_MODULE("mardusk", quadrantBackground, quadrantMouseRegions);
