// The navigation display: a dial whose needle shows the difference of two
// simulator angles, clockwise from the top, and whose four-character text shows a
// distance in nautical miles. A distance of exactly zero takes needle and text off
// the display, leaving the face and its top mark.
#include "gauge.h"
#include "torvane_art.h"

#include <cmath>
#include <cstdio>
#include <windows.h>

namespace {

constexpr std::uint32_t distanceToken = 0x343;   // metres
constexpr std::uint32_t bearingToken = 0x34E;    // degrees
constexpr std::uint32_t referenceToken = 86;     // degrees, subtracted from the bearing
constexpr std::uint32_t thirdTextToken = 1;

constexpr double metresPerNauticalMile = 1852.17592592593;
constexpr double largestDistance = 9999.0;       // the most that four digits show
constexpr double wholeMilesFrom = 10.0;          // from here on, whole miles
constexpr double tenthsBelow = 9.95;             // below this, tenths; in between the text is kept
constexpr double fullCircle = 360.0;
constexpr int textCharacters = 4;

extern StaticImageElement navDisplayBackground;
extern NeedleElement bearingNeedle;
extern StringElement distanceText;
extern StaticImageElement topMark;

VariableRecord bearingReferenceRecord = {.token = referenceToken};

// The zero test both callbacks begin with: the distance as the host last stored
// it in the text's own record (the needle reads another element's record here).
bool distanceIsZero()
{
    return distanceText.variable.value == 0.0;
}

void setHidden(ElementHeader& element, bool hidden)
{
    if (hidden)
        element.imageFlags |= hideBit;
    else
        element.imageFlags &= ~hideBit;
}

// Host calls this during an update; writes the hide bit of distanceText and its
// text buffer, at most four characters and the NUL.
//
// Tenths are written as " 9.9", which is four characters only for a distance from
// 0 to below 9.95 miles. A distance in miles that is not such a number keeps to
// four characters by this rule:
//   - negative (its minus sign would make five characters), negative infinity and
//     NaN (which none of the ranges selects) show "----": no distance;
//   - -0.0 is zero and shows " 0.0", like 0.0 (a distance so small and negative
//     that it becomes -0.0 miles included);
//   - positive infinity is past 9999 like any other distance there: "9999".
// The returned value stays d as computed, NaN and negatives included.
double __stdcall formatDistance(double metres)
{
    setHidden(distanceText.header, distanceIsZero());
    double miles = metres / metresPerNauticalMile;
    if (miles > largestDistance)
        miles = largestDistance;
    char* text = distanceText.text;
    if (miles >= wholeMilesFrom) {
        wsprintfA(text, "%4d", gauge::truncateToInt32(miles));
    } else if (miles >= 0.0 && miles < tenthsBelow) {
        // msvcrt's own _snprintf, not a replacement printf of the compiler's
        // runtime; the count keeps any text within the buffer. The magnitude, so
        // that -0.0 is printed without its sign, like 0.0.
        _snprintf(text, textCharacters + 1, " %1.1f", std::fabs(miles));
    } else if (!(miles >= tenthsBelow)) {
        // Negative, negative infinity or NaN.
        lstrcpynA(text, "----", textCharacters + 1);
    }
    // From 9.95 up to below 10.0 nothing is written: the text keeps its last value.
    return miles;
}

// Host calls this during an update; reads bearingReferenceRecord afresh and writes
// only the hide bit of bearingNeedle.
double __stdcall relativeBearing(VariableRecord* variable)
{
    const double bearing = variable->value;
    host::readVariable(bearingReferenceRecord);
    const double reference = bearingReferenceRecord.value;
    setHidden(bearingNeedle.header, distanceIsZero());
    double relative = bearing - reference;
    if (relative < 0.0)
        relative += fullCircle;
    if (relative > fullCircle)
        relative -= fullCircle;
    return relative;
}

// Value 0 points up, 90 right, 180 down, 270 left (the dial's edges level with its
// centre, 62 here); the row at 359, two pixels left of the top, brings the upper
// left quarter back round to the top at 360.
constexpr Point centre = art::dialCentre;
constexpr std::int32_t lastPixel = art::dialSize - 1;
NonlinearityPoint bearingNeedleTable[] = {
    {.x = centre.x, .y = 0, .value = 0.0},
    {.x = lastPixel, .y = centre.y, .value = 90.0},
    {.x = centre.x, .y = lastPixel, .value = 180.0},
    {.x = 0, .y = centre.y, .value = 270.0},
    {.x = centre.x - 2, .y = 0, .value = 359.0},
    {.x = centre.x, .y = 0, .value = 360.0},
};
static_assert(sizeof bearingNeedleTable / sizeof bearingNeedleTable[0] == 6);

ElementList backgroundChildren[] = {&bearingNeedle.header, nullptr};
ElementList needleChildren[] = {&distanceText.header, nullptr};
ElementList textChildren[] = {&topMark.header, nullptr};

StaticImageElement navDisplayBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0}, .offset = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x4001},
};

// The needle disc turns about its centre pixel (46, 46), placed on the dial's
// centre (62, 62).
NeedleElement bearingNeedle = {
    .header = {.kind = ElementKind::needle, .resourceId = 0x3000, .position = art::dialCentre,
               .offset = art::needlePivot,
               .gauge = &gaugeHeader, .children = needleChildren, .imageFlags = 0x7},
    .variable = {.token = bearingToken},
    .callback = relativeBearing,
    .table = bearingNeedleTable,
    .rowCount = 6,
    .degreeLimit = 360,
};

// Over the lower half of the needle disc: x 15 to 109, y 83 to 116.
StringElement distanceText = {
    .header = {.kind = ElementKind::string, .resourceId = -1, .position = {15, 83}, .offset = {0, 0},
               .gauge = &gaugeHeader, .children = textChildren, .imageFlags = 0x6},
    .variable = {.token = distanceToken},
    .second = {.token = 0},
    .third = {.token = thirdTextToken},
    .callback = formatDistance,
    .box = {95, 34},
    .textColour = 0x00616575, // the needle bar's (117, 101, 97)
    .backgroundColour = 0x00000000,
    .thirdColour = 0x0000FFFF,
    .fontFace = "Courier New Bold",
    .fontWeight = 400,
    .characterSet = 1,
    .textFlags = 0x25, // centred, vertically centred, single line
    .maximumCharacters = textCharacters,
    .trailing = nullptr,
};

// The 5 x 5 mark at the top centre of the frame: x 60 to 64, y 0 to 4.
StaticImageElement topMark = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x2000, .position = art::topMarkPosition,
               .offset = {0, 0},
               .gauge = &gaugeHeader, .children = nullptr, .imageFlags = 0x5},
};

// Help over the whole face; nothing to click.
MouseRegion navDisplayMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0},
    {.kind = RegionKind::parent, .box = {0, 0, art::dialSize, art::dialSize}, .cursor = noCursor, .helpId = 0xF861},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("torvane", navDisplayBackground, navDisplayMouseRegions);
