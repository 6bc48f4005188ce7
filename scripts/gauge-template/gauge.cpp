// @name@: a dial whose needle shows token @TOKEN@ over its scale, and a button that
// posts event @EVENT@ when pressed. Every size, position and colour comes from
// art.py through @name@_art.h, so the pictures and these records agree.
#include "gauge.h"
#include "@name@_art.h"

namespace {

extern StaticImageElement dialBackground;
extern NeedleElement dialNeedle;

// The variable the needle shows and the event the button posts (the host learns
// their names and what the event does from the model lines of @name@.panel).
constexpr std::uint32_t dialToken = @TOKEN@;
constexpr std::uint32_t buttonEvent = @EVENT@;
constexpr std::int32_t buttonValue = 1;
constexpr std::uint32_t dialHelpId = @HELP@;
constexpr std::uint32_t pressFlags = 0x20000000; // the handler runs on a left-button press
constexpr std::int32_t handCursor = 5;

// Host calls this during update; writes nothing. Holds the needle on the scale: a
// value past either end stops there, and one that is not a number rests at the
// low end.
double __stdcall dialNeedleValue(VariableRecord* needle)
{
    const double value = needle->value;
    if (!(value >= art::scaleLow))
        return art::scaleLow;
    if (value > art::scaleHigh)
        return art::scaleHigh;
    return value;
}

// Host calls this on a press on the button; posts one event.
std::int32_t __stdcall buttonPress(MousePosition*, std::uint32_t)
{
    host::sendEvent(buttonEvent, buttonValue);
    return 0;
}

ElementList backgroundChildren[] = {&dialNeedle.header, nullptr};

// Each row's value points the needle toward its mark on the scale.
std::array<NonlinearityPoint, art::needleTable.size()> needleTable = art::needleTable;

StaticImageElement dialBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

// The needle's bitmap points along +x; its pivot pixel lies over the dial's centre.
NeedleElement dialNeedle = {
    .header = {.kind = ElementKind::needle, .resourceId = 0x2000, .position = art::centre,
               .offset = art::needlePivot, .gauge = &gaugeHeader, .imageFlags = 0x7},
    .variable = {.token = dialToken},
    .callback = dialNeedleValue,
    .table = needleTable.data(),
    .rowCount = static_cast<std::int32_t>(needleTable.size()),
    .degreeLimit = 360,
};

// One group, the whole dial (an all-zero box), carries the help id; the button is
// its one clickable child, its box in background pixels as the group starts at 0,0.
MouseRegion dialMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = dialHelpId},
    {.kind = RegionKind::child, .box = art::buttonBox, .cursor = handCursor, .mouseFlags = pressFlags,
     .handler = buttonPress},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("@name@", dialBackground, dialMouseRegions);
