// kelpiro, the radio-altitude readout: the height above ground in whole feet,
// modulo 100000, on five digit places over a black strip, with leading zeros.
#include "gauge.h"

#include "digits/digit_frame.h"
#include "digits/digit_icon.h"

namespace {

constexpr std::uint32_t heightToken = 0x49; // metres
constexpr std::uint32_t baseToken = 2;      // 1/256 metre, taken off the height
constexpr double baseUnitsPerMetre = 256.0;
constexpr double feetPerMetre = 3.28084;
constexpr std::uint32_t readoutHelp = 0xA101;

// No element carries this variable, so the host never refreshes it by itself:
// every callback call reads it afresh before using it.
VariableRecord baseVariable = {.token = baseToken};

// Worked out anew for each place, from the place's own height variable, so no
// callback depends on another having run first.
double heightInFeet(const VariableRecord& height)
{
    host::readVariable(baseVariable);
    return (height.value - baseVariable.value / baseUnitsPerMetre) * feetPerMetre;
}

// Host calls these during update; they write nothing.
double __stdcall heightTenThousands(VariableRecord* height) { return digitFrame(heightInFeet(*height), 10000); }
double __stdcall heightThousands(VariableRecord* height) { return digitFrame(heightInFeet(*height), 1000); }
double __stdcall heightHundreds(VariableRecord* height) { return digitFrame(heightInFeet(*height), 100); }
double __stdcall heightTens(VariableRecord* height) { return digitFrame(heightInFeet(*height), 10); }
double __stdcall heightUnits(VariableRecord* height) { return digitFrame(heightInFeet(*height), 1); }

extern IconElement tenThousandsPlace, thousandsPlace, hundredsPlace, tensPlace, unitsPlace;

ElementList places[] = {&tenThousandsPlace.header, &thousandsPlace.header, &hundredsPlace.header,
                        &tensPlace.header, &unitsPlace.header, nullptr};

StaticImageElement readoutBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = places, .imageFlags = 0x1},
};

IconElement tenThousandsPlace = digits::placeIcon({0, 0}, heightToken, heightTenThousands);
IconElement thousandsPlace = digits::placeIcon({30, 0}, heightToken, heightThousands);
IconElement hundredsPlace = digits::placeIcon({60, 0}, heightToken, heightHundreds);
IconElement tensPlace = digits::placeIcon({90, 0}, heightToken, heightTens);
IconElement unitsPlace = digits::placeIcon({120, 0}, heightToken, heightUnits);

// Help over the whole readout; nothing to click.
MouseRegion readoutRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = readoutHelp},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("kelpiro", readoutBackground, readoutRegions);
