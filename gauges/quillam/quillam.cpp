// quillam, the heading readout: the host's heading in whole degrees on three
// digit places over a black strip, with leading zeros. The hundreds place is a
// chain of thresholds that stops at 3, so the heading is not wrapped at 360.
#include "gauge.h"

#include "digits/digit_frame.h"
#include "digits/digit_icon.h"

namespace {

constexpr std::uint32_t headingToken = 0x51; // degrees
constexpr std::uint32_t readoutHelp = 0xA118;

// Host calls these during update; they write nothing.
double __stdcall headingHundreds(VariableRecord* heading)
{
    const double degrees = heading->value;
    if (!(degrees >= 100.0)) // below 100, or not a number
        return 0.0;
    if (degrees < 200.0)
        return 1.0;
    if (degrees < 300.0)
        return 2.0;
    return 3.0; // no upper bound
}

double __stdcall headingTens(VariableRecord* heading) { return digitFrame(heading->value, 10); }
double __stdcall headingUnits(VariableRecord* heading) { return digitFrame(heading->value, 1); }

extern IconElement hundredsPlace, tensPlace, unitsPlace;

ElementList places[] = {&hundredsPlace.header, &tensPlace.header, &unitsPlace.header, nullptr};

StaticImageElement readoutBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = places, .imageFlags = 0x1},
};

IconElement hundredsPlace = digits::placeIcon({0, 0}, headingToken, headingHundreds);
IconElement tensPlace = digits::placeIcon({30, 0}, headingToken, headingTens);
IconElement unitsPlace = digits::placeIcon({60, 0}, headingToken, headingUnits);

// Help over the whole readout; nothing to click.
MouseRegion readoutRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = readoutHelp},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("quillam", readoutBackground, readoutRegions);
