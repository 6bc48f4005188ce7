// The flap indicator: a green F while token 0x149 is not zero, with a marker beside
// it that the host moves down with the same token and that hides at zero.
#include "gauge.h"

namespace {

extern StaticImageElement flapBackground;
extern IconElement flapLetter;
extern SliderElement flapMarker;

enum LetterImage { black = 0, letterF = 1 };

// Host calls this during update; writes only the hide bit of the marker's flags.
// The test is for zero, not for a positive value: negative flaps light the F too.
double __stdcall flapLetterImage(VariableRecord* letter)
{
    if (letter->value == 0.0) {
        flapMarker.header.imageFlags |= hideBit;
        return black;
    }
    flapMarker.header.imageFlags &= ~hideBit;
    return letterF;
}

ElementList backgroundChildren[] = {&flapLetter.header, nullptr};
ElementList letterChildren[] = {&flapMarker.header, nullptr};

StaticImageElement flapBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

IconElement flapLetter = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x2000, .position = {0, 0}, .gauge = &gaugeHeader,
               .children = letterChildren, .imageFlags = 0x7},
    .variable = {.token = 0x149},
    .callback = flapLetterImage,
    .imageCount = 2,
};

// 19 pixels over the full 16384 of token 0x149: the marker's top runs from row 4
// to row 23. 19/16384 is exact in binary.
constexpr double markerTravel = 19.0 / 16384.0;
static_assert(markerTravel == 0.00115966796875);

SliderElement flapMarker = {
    .header = {.kind = ElementKind::slider, .resourceId = 0x3000, .position = {0, 4}, .gauge = &gaugeHeader,
               .imageFlags = 0x7},
    .xVariable = {.token = 0},
    .xCallback = nullptr,
    .xScale = 0.0,
    .yVariable = {.token = 0x149},
    .yCallback = nullptr,
    .yScale = markerTravel,
};

MouseRegion flapMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0xA123},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("gantrel", flapBackground, flapMouseRegions);
