// A gauge that breaks the host contract on purpose, for the validator and the
// fuzzer to catch. Built three times:
//   broken            loads and installs; its records, callbacks, handler and draw
//                     routine break many rules;
//   brokenregions     (BROKEN_REGION_KIND) a region record of unknown kind, so the
//                     host cannot read the list and install fails;
//   brokenmisaligned  (BROKEN_MISALIGNED) an element record at an address that is
//                     not a multiple of 8, which the host refuses outright.
// The module's name is BROKEN_NAME, the file name without ".gau".
#include "gauge.h"

#include <cstring>

namespace {

extern StaticImageElement brokenBackground;
extern IconElement brokenIcon;
extern StringElement brokenText;

// Icon: crashes at -infinity, hangs at 1e300, answers an index the icon does not
// have for NaN.
double __stdcall brokenIconIndex(VariableRecord* variable)
{
    const double value = variable->value;
    if (value == -__builtin_inf()) {
        // A write through a wild pointer, the commonest crash in a callback.
        volatile std::uintptr_t wild = 0x10;
        *reinterpret_cast<volatile int*>(wild) = 1;
    }
    if (value == 1e300) {
        volatile unsigned spin = 0;
        for (;;)
            spin = spin + 1;
    }
    if (value != value)
        return 7.0;
    return value > 0.0 ? 1.0 : 0.0;
}

// String: two characters at most, but five for a large value.
double __stdcall brokenFormat(double value)
{
    if (value > 1e6)
        std::memcpy(brokenText.text, "12345", 6);
    else
        std::memcpy(brokenText.text, "ok", 3);
    return value;
}

// Handler: returns 1 for a negative x, and moves the icon for a large y.
std::int32_t __stdcall brokenClick(MousePosition* position, std::uint32_t)
{
    if (position->x < 0)
        return 1;
    if (position->y > 1000)
        brokenIcon.header.position.x += 1;
    host::sendEvent(0x9002, 0);
    return 0;
}

ElementList backgroundChildren[] = {&brokenIcon.header, &brokenText.header, nullptr};

StaticImageElement brokenBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

IconElement brokenIcon = {
    .header = {.kind = ElementKind::icon, .resourceId = 0x2000, .position = {0, 0},
               .hostWords = {0, 5},        // a host word set in the file
               .offset = {3, 3},           // an offset on an element that is not a needle
               .gauge = &gaugeHeader, .imageFlags = 0x40000007}, // the hide bit set in the file
    .variable = {.token = 0x200},
    .callback = brokenIconIndex,
    .imageCount = 2,
};

StringElement brokenText = {
    .header = {.kind = ElementKind::string, .resourceId = -1, .position = {2, 2}, .gauge = &gaugeHeader,
               .imageFlags = 0x106},   // 0x100 is no image flag the host knows
    .variable = {.token = 0x201},
    .callback = brokenFormat,
    .box = {30, 12},
    .textColour = 0x00FFFFFF,
    .thirdColour = 0x0000FFFF,
    .fontFace = "Arial\0X",                 // not padded with NUL bytes
    .fontWeight = 400,
    .characterSet = 1,
    .textFlags = 0x25,
    .maximumCharacters = 2,
};

#ifdef BROKEN_REGION_KIND
constexpr RegionKind clickKind = static_cast<RegionKind>(7);
#else
constexpr RegionKind clickKind = RegionKind::child;
#endif

MouseRegion brokenMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = 0x31},
    {.kind = clickKind, .box = {0, 0, 20, 30}, .cursor = 5, .mouseFlags = 0x20000000, .handler = brokenClick},
    {.kind = RegionKind::child, .box = {30, 0, 20, 30}, .cursor = 5, .mouseFlags = 0x20000000, .eventId = 0x9001},
    {.kind = RegionKind::endOfParent, .cursor = 5},          // an end record with a cursor
    {.kind = RegionKind::endOfList, .cursor = noCursor, .reserved = 1},
};

#ifdef BROKEN_MISALIGNED
// A copy of the icon 4 bytes past an 8-byte boundary, put there as the module
// loads and listed in place of the icon.
alignas(8) unsigned char misalignedBytes[4 + sizeof(IconElement)];
ElementList misalignedChildren[] = {reinterpret_cast<ElementHeader*>(misalignedBytes + 4), nullptr};
#endif

// The gauge routine that draws: the framework's, made twice, so the routine makes
// a service call more than the one it should.
GaugeRoutine frameworkDraw = nullptr;

void __stdcall drawTwice()
{
    frameworkDraw();
    frameworkDraw();
}

// The framework's records are right by construction; this spoils a few of them as
// the module loads (static initialisation runs before the host reads anything),
// so the validator meets them as a host would.
struct Spoiler {
    Spoiler()
    {
        gaugeHeader.version = 609;
        gaugeHeader.firstSizeField = 99;
        frameworkDraw = gaugeHeader.draw;
        gaugeHeader.draw = drawTwice;
        gaugeHeader.hostWords[2] = 3;
#ifdef BROKEN_MISALIGNED
        std::memcpy(misalignedBytes + 4, &brokenIcon, sizeof brokenIcon);
        brokenBackground.header.children = misalignedChildren;
#endif
    }
} spoiler;

} // namespace

GAUGE_MODULE(BROKEN_NAME, brokenBackground, brokenMouseRegions);
