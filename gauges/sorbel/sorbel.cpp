// The text windows panel: three boxes of two characters each, showing tokens 3,
// 0x151 and 0x150, with click zones over the boxes. The left zone's halves and
// the whole middle zone run handlers here; the right zone's halves are posted by
// the host itself.
#include "gauge.h"

#include <windows.h>

namespace {

extern StaticImageElement textPanelBackground;
extern StringElement rightTextWindow;
extern StringElement middleTextWindow;
extern StringElement leftTextWindow;

// ---------------------------------------------------------------- texts

constexpr int windowCharacters = 2;

// Shown instead of a number whose "%2d" text would not fit in the window: values
// of 100 and above (the infinities included) and of -10 and below. A clipped
// number would read as a different, plausible value ("10" for 100); the mark
// cannot be mistaken for one. The test is made on the value, not on the text of
// its truncation, so that 2^32 + 5 (whose 32-bit truncation is 5) is marked too.
constexpr char overflowMark[] = "##";

// Copies at most the window's two characters of `source`, then the NUL: the host's
// buffer for a window need hold no more than those three bytes.
void writeText(char* text, const char* source)
{
    int length = 0;
    for (; length < windowCharacters && source[length] != '\0'; ++length)
        text[length] = source[length];
    text[length] = '\0';
}

// "%2d" of the value truncated toward zero, or the overflow mark. NaN truncates
// to 0 and shows " 0".
void writeWholeNumber(char* text, double value)
{
    if (value >= 100.0 || value <= -10.0) {
        writeText(text, overflowMark);
        return;
    }
    // wsprintfA has no size argument: format where a whole int32 fits ("-2147483648").
    char scratch[16];
    wsprintfA(scratch, "%2d", gauge::truncateToInt32(value));
    writeText(text, scratch);
}

// Colour references, 0x00BBGGRR.
constexpr std::uint32_t paleTan = 0x0090BDE1;
constexpr std::uint32_t green = 0x0000FF00;
constexpr std::uint32_t orange = 0x000080FF;
constexpr std::uint32_t yellow = 0x0000FFFF;
constexpr std::uint32_t boxInterior = 0x00080808;

// Host calls this during update with token 3's value; writes only its own text.
double __stdcall formatLeftWindow(double value)
{
    writeWholeNumber(leftTextWindow.text, value);
    return value;
}

// Host calls this during update with token 0x151's value; writes both of its
// colours on every call, then its own text.
double __stdcall formatMiddleWindow(double value)
{
    const bool exactlyOne = value == 1.0;
    middleTextWindow.textColour = exactlyOne ? green : orange;
    middleTextWindow.thirdColour = exactlyOne ? green : yellow;
    if (value < 1.0)
        writeText(middleTextWindow.text, " -");
    else
        writeWholeNumber(middleTextWindow.text, value);
    return value;
}

// Host calls this during update with token 0x150's value; below 1.0, apart from
// 0.5 and 0.25, it writes nothing and the window keeps its last text.
double __stdcall formatRightWindow(double value)
{
    if (value == 0.5)
        writeText(rightTextWindow.text, ".5");
    if (value == 0.25)
        writeText(rightTextWindow.text, ".2");
    if (value >= 1.0)
        writeWholeNumber(rightTextWindow.text, value);
    return value;
}

// ---------------------------------------------------------------- elements

// Words the host keeps at the middle and right windows' trailing references.
StringTrailer middleWindowTrailer = {.word = {2, 0, 1, 0, 0, 0}};
StringTrailer rightWindowTrailer = {.word = {0x17, 0, 1, 0, 0, 0}};

// The windows nest right > middle > left: that fixes the walk and draw order.
ElementList backgroundChildren[] = {&rightTextWindow.header, nullptr};
ElementList rightWindowChildren[] = {&middleTextWindow.header, nullptr};
ElementList middleWindowChildren[] = {&leftTextWindow.header, nullptr};

StaticImageElement textPanelBackground = {
    .header = {.kind = ElementKind::staticImage, .resourceId = 0x1000, .position = {0, 0},
               .gauge = &gaugeHeader, .children = backgroundChildren, .imageFlags = 0x1},
};

// Everything the three windows share; only position, token, callback, children
// and trailing reference differ.
constexpr StringElement textWindow(Point position, std::uint32_t token, StringCallback callback,
                                   ElementList* children, StringTrailer* trailing)
{
    return {
        .header = {.kind = ElementKind::string, .resourceId = -1, .position = position, .gauge = &gaugeHeader,
                   .children = children, .imageFlags = 0x6},
        .variable = {.token = token},
        .second = {.token = 0},
        .third = {.token = 0},
        .callback = callback,
        .box = {27, 24},
        .textColour = paleTan,
        .backgroundColour = boxInterior,
        .thirdColour = yellow,
        .fontFace = "Courier New",
        .fontWeight = 400,
        .characterSet = 1,
        .textFlags = 0x25, // centred both ways, single line
        .maximumCharacters = windowCharacters,
        .trailing = trailing,
    };
}

constinit StringElement rightTextWindow =
    textWindow({66, 2}, 0x150, formatRightWindow, rightWindowChildren, &rightWindowTrailer);
constinit StringElement middleTextWindow =
    textWindow({34, 2}, 0x151, formatMiddleWindow, middleWindowChildren, &middleWindowTrailer);
constinit StringElement leftTextWindow = textWindow({2, 2}, 3, formatLeftWindow, nullptr, nullptr);

// ---------------------------------------------------------------- mouse

constexpr std::uint32_t leftZoneEvent = 0x101FC;
constexpr std::uint32_t middleZoneEvent = 0x1000E;
constexpr std::uint32_t rightZoneLowEvent = 0x100FE;
constexpr std::uint32_t rightZoneHighEvent = 0x100FD;
constexpr std::uint32_t clickFlags = 0x20000000;

// Host calls these on a click in their zone; each posts one event.
std::int32_t __stdcall leftZoneLowClick(MousePosition*, std::uint32_t)
{
    host::sendEvent(leftZoneEvent, 0);
    return 0;
}

std::int32_t __stdcall leftZoneHighClick(MousePosition*, std::uint32_t)
{
    host::sendEvent(leftZoneEvent, 12);
    return 0;
}

std::int32_t __stdcall middleZoneClick(MousePosition*, std::uint32_t)
{
    host::sendEvent(middleZoneEvent, 0);
    return 0;
}

// Each zone covers one 31 x 29 box; the halves of the left and right zones leave
// the zone's column 15 to the help id alone.
MouseRegion textPanelMouseRegions[] = {
    {.kind = RegionKind::parent, .box = {0, 0, 0, 0}, .cursor = noCursor},
    {.kind = RegionKind::parent, .box = {0, 0, 31, 29}, .cursor = noCursor, .helpId = 0xA106},
    {.kind = RegionKind::child, .box = {0, 0, 15, 29}, .cursor = 2, .mouseFlags = clickFlags,
     .handler = leftZoneLowClick},
    {.kind = RegionKind::child, .box = {16, 0, 15, 29}, .cursor = 1, .mouseFlags = clickFlags,
     .handler = leftZoneHighClick},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::parent, .box = {32, 0, 31, 29}, .cursor = noCursor, .helpId = 0xA11A},
    {.kind = RegionKind::child, .box = {0, 0, 31, 29}, .cursor = 5, .mouseFlags = clickFlags,
     .handler = middleZoneClick},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::parent, .box = {64, 0, 31, 29}, .cursor = noCursor, .helpId = 0xA107},
    {.kind = RegionKind::child, .box = {0, 0, 15, 29}, .cursor = 2, .mouseFlags = clickFlags,
     .eventId = rightZoneLowEvent},
    {.kind = RegionKind::child, .box = {16, 0, 15, 29}, .cursor = 1, .mouseFlags = clickFlags,
     .eventId = rightZoneHighEvent},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfParent, .cursor = noCursor},
    {.kind = RegionKind::endOfList, .cursor = noCursor},
};

} // namespace

GAUGE_MODULE("sorbel", textPanelBackground, textPanelMouseRegions);
