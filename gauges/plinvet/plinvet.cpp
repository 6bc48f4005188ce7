// plinvet, the airspeed readout: the host's airspeed value as it comes, its
// integer part modulo 10000, on four digit places over a black strip, with
// leading zeros.
#include "gauge.h"

#include "digits/digit_frame.h"
#include "digits/digit_icon.h"

namespace {

constexpr std::uint32_t speedToken = 0x3D;
constexpr std::uint32_t readoutHelp = 0xA103;

// Host calls these during update; they write nothing.
double __stdcall speedThousands(VariableRecord* speed) { return digitFrame(speed->value, 1000); }
double __stdcall speedHundreds(VariableRecord* speed) { return digitFrame(speed->value, 100); }
double __stdcall speedTens(VariableRecord* speed) { return digitFrame(speed->value, 10); }
double __stdcall speedUnits(VariableRecord* speed) { return digitFrame(speed->value, 1); }

extern IconElement thousandsPlace, hundredsPlace, tensPlace, unitsPlace;

ElementList places[] = {&thousandsPlace.header, &hundredsPlace.header, &tensPlace.header, &unitsPlace.header,
                        nullptr};

StaticImageElement readoutBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = places, .imageFlags = 0x1},
};

IconElement thousandsPlace = digits::placeIcon({0, 0}, speedToken, speedThousands);
IconElement hundredsPlace = digits::placeIcon({30, 0}, speedToken, speedHundreds);
IconElement tensPlace = digits::placeIcon({60, 0}, speedToken, speedTens);
IconElement unitsPlace = digits::placeIcon({90, 0}, speedToken, speedUnits);

// Help over the whole readout; nothing to click.
MouseRegion readoutRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor, .helpId = readoutHelp},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("plinvet", readoutBackground, readoutRegions);
