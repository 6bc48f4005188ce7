// Byte offsets and sizes of the module records, as the host reads them.
//
// Written from the record tables independently of framework/host_records.h: the
// host never reads a module through the framework's C++ types, so a layout slip
// in one shows up as a disagreement with the other in the tests.
#pragma once

#include <cstdint>

namespace ph::layout {

namespace importTable {
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint32_t identifier = 0;  // 0x0000000F
inline constexpr std::uint32_t services = 4;    // written by the host
inline constexpr std::uint32_t expectedIdentifier = 0x0F;
} // namespace importTable

namespace linkage {
inline constexpr std::uint32_t size = 32;
inline constexpr std::uint32_t id = 0;          // 0x00000013
inline constexpr std::uint32_t moduleInit = 4;
inline constexpr std::uint32_t moduleDeinit = 8;
inline constexpr std::uint32_t reserved = 12;   // three words
inline constexpr std::uint32_t gaugeHeader = 24;
inline constexpr std::uint32_t reservedPointer = 28;
inline constexpr std::uint32_t expectedId = 0x13;
} // namespace linkage

namespace header {
inline constexpr std::uint32_t size = 88;
inline constexpr std::uint32_t version = 0;
inline constexpr std::uint32_t name = 4;
inline constexpr std::uint32_t elementList = 8;
inline constexpr std::uint32_t query = 12;
inline constexpr std::uint32_t install = 16;
inline constexpr std::uint32_t initialize = 20;
inline constexpr std::uint32_t update = 24;
inline constexpr std::uint32_t generate = 28;
inline constexpr std::uint32_t draw = 32;
inline constexpr std::uint32_t kill = 36;
inline constexpr std::uint32_t reserved = 40;
inline constexpr std::uint32_t firstSize = 44;
inline constexpr std::uint32_t secondSize = 48;
inline constexpr std::uint32_t hostWords = 52;  // nine words
inline constexpr std::int32_t expectedVersion = 610;
} // namespace header

namespace element {
inline constexpr std::uint32_t headerSize = 60;
inline constexpr std::uint32_t kind = 0;
inline constexpr std::uint32_t resourceId = 4;
inline constexpr std::uint32_t positionX = 8;
inline constexpr std::uint32_t positionY = 12;
inline constexpr std::uint32_t hostWord16 = 16;
inline constexpr std::uint32_t hostWord20 = 20;
inline constexpr std::uint32_t offsetX = 24;
inline constexpr std::uint32_t offsetY = 28;
inline constexpr std::uint32_t gaugeHeader = 32;
inline constexpr std::uint32_t hostPointer = 36;
inline constexpr std::uint32_t children = 40;
inline constexpr std::uint32_t reservedPointer = 44;
inline constexpr std::uint32_t imageFlags = 48;
inline constexpr std::uint32_t reserved52 = 52;
inline constexpr std::uint32_t reserved56 = 56;
inline constexpr std::uint32_t alignment = 8;
inline constexpr std::uint32_t hideBit = 0x40000000;
} // namespace element

namespace kind {
inline constexpr std::int32_t staticImage = 0;
inline constexpr std::int32_t needle = 1;
inline constexpr std::int32_t string = 2;
inline constexpr std::int32_t slider = 3;
inline constexpr std::int32_t icon = 4;
// Record size by kind.
inline constexpr std::uint32_t size[5] = {80, 224, 312, 168, 136};
} // namespace kind

// The byte ranges [from, to) of each element kind, past the common header, that the
// host owns: its image words and records, the variable records' host parts, the
// string's buffers. A module leaves them zero in the file; the host fills them.
struct ByteRange {
    std::uint32_t from = 0, to = 0;
};
namespace hostWords {
inline constexpr ByteRange staticImage[] = {{60, 80}};
inline constexpr ByteRange needle[] = {{92, 112}, {124, 224}};
inline constexpr ByteRange string[] = {{144, 180}, {184, 192}, {200, 208}, {220, 248}, {296, 300}, {304, 312}};
inline constexpr ByteRange slider[] = {{144, 168}};
inline constexpr ByteRange icon[] = {{92, 112}, {116, 136}};
} // namespace hostWords

namespace variable {
inline constexpr std::uint32_t size = 28;
inline constexpr std::uint32_t token = 0;
inline constexpr std::uint32_t value = 12;      // a double, or an int32 for integerToken
inline constexpr std::uint32_t integerToken = 0x3C;
} // namespace variable

namespace staticImage {
inline constexpr std::uint32_t imageWord = 60;
} // namespace staticImage

// The host's record of a loaded bitmap, to which an image word points.
namespace imageRecord {
inline constexpr std::uint32_t width = 4;
inline constexpr std::uint32_t height = 8;
} // namespace imageRecord

namespace needle {
inline constexpr std::uint32_t variable = 60;
inline constexpr std::uint32_t callback = 88;
inline constexpr std::uint32_t table = 112;
inline constexpr std::uint32_t rowCount = 116;
inline constexpr std::uint32_t degreeLimit = 120;
} // namespace needle

namespace tableRow {
inline constexpr std::uint32_t size = 24;
inline constexpr std::uint32_t x = 0;
inline constexpr std::uint32_t y = 4;
inline constexpr std::uint32_t value = 8;
inline constexpr std::uint32_t angle = 16;
} // namespace tableRow

namespace string {
inline constexpr std::uint32_t variable = 60;
inline constexpr std::uint32_t second = 88;
inline constexpr std::uint32_t third = 116;
inline constexpr std::uint32_t callback = 180;
inline constexpr std::uint32_t textPointer = 184;
inline constexpr std::uint32_t boxWidth = 192;
inline constexpr std::uint32_t boxHeight = 196;
inline constexpr std::uint32_t textColour = 208;
inline constexpr std::uint32_t backgroundColour = 212;
inline constexpr std::uint32_t thirdColour = 216;
inline constexpr std::uint32_t fontFace = 248;
inline constexpr std::uint32_t fontFaceSize = 32;
inline constexpr std::uint32_t fontWeight = 280;
inline constexpr std::uint32_t characterSet = 284;
inline constexpr std::uint32_t textFlags = 288;
inline constexpr std::uint32_t maximumCharacters = 292;
inline constexpr std::uint32_t trailing = 300;
inline constexpr std::uint32_t trailingWords = 6;
} // namespace string

namespace slider {
inline constexpr std::uint32_t xVariable = 60;
inline constexpr std::uint32_t xCallback = 88;
inline constexpr std::uint32_t padding = 92;
inline constexpr std::uint32_t xScale = 96;
inline constexpr std::uint32_t yVariable = 104;
inline constexpr std::uint32_t yCallback = 132;
inline constexpr std::uint32_t yScale = 136;
} // namespace slider

namespace icon {
inline constexpr std::uint32_t variable = 60;
inline constexpr std::uint32_t callback = 88;
inline constexpr std::uint32_t imageCount = 112;
inline constexpr std::int32_t imageStep = 3;
} // namespace icon

namespace region {
inline constexpr std::uint32_t size = 44;
inline constexpr std::uint32_t kind = 0;
inline constexpr std::uint32_t boxX = 4;
inline constexpr std::uint32_t boxY = 8;
inline constexpr std::uint32_t boxWidth = 12;
inline constexpr std::uint32_t boxHeight = 16;
inline constexpr std::uint32_t cursor = 20;
inline constexpr std::uint32_t helpId = 24;
inline constexpr std::uint32_t mouseFlags = 28;
inline constexpr std::uint32_t eventId = 32;
inline constexpr std::uint32_t handler = 36;
inline constexpr std::uint32_t reserved = 40;
inline constexpr std::int32_t endOfList = 0;
inline constexpr std::int32_t parent = 1;
inline constexpr std::int32_t child = 2;
inline constexpr std::int32_t endOfParent = 3;
} // namespace region

// Cursor kinds of region records, as this host knows them: none on parents and end
// records (and on a child that wants the default arrow); on clickable children a
// plus (increase), a minus (decrease) or a hand (operate the control). Any other
// number means nothing to the host.
namespace cursor {
inline constexpr std::int32_t none = -1;
inline constexpr std::int32_t increase = 1;
inline constexpr std::int32_t decrease = 2;
inline constexpr std::int32_t hand = 5;
inline constexpr bool known(std::int32_t kind)
{
    return kind == none || kind == increase || kind == decrease || kind == hand;
}
} // namespace cursor

// Mouse flags of a clickable child.
namespace mouseFlag {
inline constexpr std::uint32_t drag = 0x00800000;  // its handler reads the pointer while the button is held
inline constexpr std::uint32_t click = 0x20000000; // a press alone
} // namespace mouseFlag

// Host service table slots.
namespace slot {
inline constexpr std::uint32_t count = 41;
inline constexpr std::uint32_t queryElements = 24;
inline constexpr std::uint32_t installElements = 25;
inline constexpr std::uint32_t initializeElements = 26;
inline constexpr std::uint32_t updateElements = 27;
inline constexpr std::uint32_t generateElements = 28;
inline constexpr std::uint32_t plotElements = 29;
inline constexpr std::uint32_t killElements = 31;
inline constexpr std::uint32_t installMouseRegions = 32;
inline constexpr std::uint32_t registerMouseRegions = 33;
inline constexpr std::uint32_t unregisterMouseRegions = 34;
inline constexpr std::uint32_t sendEvent = 36;
inline constexpr std::uint32_t readVariable = 40;
} // namespace slot

} // namespace ph::layout
