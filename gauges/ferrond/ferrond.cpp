// The VS light: a lamp with the legend VS, dark or lit green, yellow or red by
// bands of token 0x41, and kept dark while token 0x3C is 1 or token 0x14B is 0.
#include "gauge.h"

#include <cstring>

namespace {

extern StaticImageElement vsBackground;
extern IconElement vsLamp;

enum LampImage { dark = 0, green = 1, yellow = 2, red = 3 };

// Token 0x41 over this divisor gives the value the bands are drawn on.
constexpr double bandDivisor = 1.3;
constexpr double greenFloor = -500.0;   // token 0x41 at -650
constexpr double yellowFloor = -1000.0; // token 0x41 at -1300

// Stand-alone variables, refreshed by the callback itself.
VariableRecord vsBlankRecord = {.token = 0x3C}; // a 32-bit integer in the value's first four bytes
VariableRecord vsGearRecord = {.token = 0x14B};

constexpr std::int32_t blankedLamp = 1;

std::int32_t blankWord()
{
    std::int32_t word;
    std::memcpy(&word, &vsBlankRecord.value, sizeof word); // the first four bytes, little-endian
    return word;
}

// Host calls this during update; reads its two own records, writes nothing.
double __stdcall vsLampImage(VariableRecord* lamp)
{
    const double v = lamp->value / bandDivisor;
    host::readVariable(vsBlankRecord);
    host::readVariable(vsGearRecord);
    if (blankWord() == blankedLamp)
        return dark;
    if (vsGearRecord.value == 0.0)
        return dark;
    if (v >= 0.0)
        return dark;
    if (v >= greenFloor)
        return green;
    if (v >= yellowFloor)
        return yellow;
    return red; // NaN falls through every band to here
}

ElementList backgroundChildren[] = {&vsLamp.header, nullptr};

StaticImageElement vsBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

IconElement vsLamp = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x2000, .position = {0, 0}, .gauge = &gaugeHeader,
               .imageFlags = 0x7},
    .variable = {.token = 0x41},
    .callback = vsLampImage,
    .imageCount = 4,
};

MouseRegion vsMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0xA123},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("ferrond", vsBackground, vsMouseRegions);
