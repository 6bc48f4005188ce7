// The gear indicator: a green G while token 0x14B is not zero, black at zero.
#include "gauge.h"

namespace {

extern StaticImageElement gearBackground;
extern IconElement gearLetter;

enum LetterImage { black = 0, letterG = 1 };

// Host calls this during update; writes nothing. -0.0 equals 0.0 and stays black.
double __stdcall gearLetterImage(VariableRecord* letter)
{
    return letter->value == 0.0 ? black : letterG;
}

ElementList backgroundChildren[] = {&gearLetter.header, nullptr};

StaticImageElement gearBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

IconElement gearLetter = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x2000, .position = {0, 0}, .gauge = &gaugeHeader,
               .imageFlags = 0x7},
    .variable = {.token = 0x14B},
    .callback = gearLetterImage,
    .imageCount = 2,
};

MouseRegion gearMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0xA125},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("obrisk", gearBackground, gearMouseRegions);
