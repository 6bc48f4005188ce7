// The records a gauge module shares with the host panel system, byte for byte.
//
// Every record is plain data, little-endian, 32-bit pointers, packed to 4 bytes
// (doubles inside records sit wherever the table puts them). Element records are
// 8-byte aligned as a whole so each double at an offset that is a multiple of 8
// is naturally aligned. Sizes and offsets are pinned right below each type.
//
// Who writes what:
//   module  - static initialiser in the gauge's source; never changes afterwards
//   host    - filled by the host at run time
//   callback - may be changed by the gauge's value callbacks
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define GAUGE_STDCALL __stdcall
#else
#define GAUGE_STDCALL
#endif

struct GaugeHeader;
struct ElementHeader;
struct VariableRecord;
struct MousePosition;

// Value callbacks. Needle, icon and slider: the address of the element's (or the
// axis's) variable record; result replaces the value. String: the first
// variable's value; the callback writes the text through the text pointer.
using ValueCallback = double(GAUGE_STDCALL*)(VariableRecord* variable);
using StringCallback = double(GAUGE_STDCALL*)(double value);
// Mouse handlers: the pointer's position and a word no handler reads; returns 0.
using MouseHandler = std::int32_t(GAUGE_STDCALL*)(MousePosition* position, std::uint32_t unused);
// Gauge routines reached through the gauge header.
using GaugeRoutine = void(GAUGE_STDCALL*)();
using GaugeWordRoutine = void(GAUGE_STDCALL*)(std::uint32_t word);
using ModuleRoutine = void(GAUGE_STDCALL*)();

#pragma pack(push, 4)

// ---------------------------------------------------------------- handshake

// Slots of the host's service table the modules call; slot n is at byte 4 * n.
enum class HostService : std::uint32_t {
    queryElements = 24,          // (root)
    installElements = 25,        // (root, install word); sets the root's image word
    initializeElements = 26,     // (root)
    updateElements = 27,         // (root)
    generateElements = 28,       // (root, generate word)
    plotElements = 29,           // (root)
    killElements = 31,           // (root)
    installMouseRegions = 32,    // (regions, header, address of background width and height)
    registerMouseRegions = 33,   // (regions, header)
    unregisterMouseRegions = 34, // (regions, header)
    sendEvent = 36,              // (event id, int32 value)
    readVariable = 40,           // (variable record); fills its value
};
inline constexpr std::uint32_t hostServiceSlotCount = 41;

struct HostServiceTable {
    void* slot[hostServiceSlotCount]; // host: entry points; unnamed slots are never called
};

// Exported as `ImportTable` (ordinal 1).
struct ImportTableRecord {
    std::uint32_t identifier;          // module: 0x0000000F
    HostServiceTable* services;        // host: written before any routine runs; module reads it afresh at every call
    std::uint32_t reserved[2];         // module: 0
};
static_assert(sizeof(ImportTableRecord) == 16);
static_assert(offsetof(ImportTableRecord, services) == 4);
static_assert(offsetof(ImportTableRecord, reserved) == 8);

inline constexpr std::uint32_t importTableIdentifier = 0x0000000F;

// Exported as `Linkage` (ordinal 2).
struct ModuleLinkage {
    std::uint32_t linkageId;     // module: 0x00000013
    ModuleRoutine moduleInit;    // module: does nothing
    ModuleRoutine moduleDeinit;  // module: does nothing
    std::uint32_t reserved[3];   // module: 0
    GaugeHeader* gaugeHeader;    // module: the module's one gauge
    void* reservedPointer;       // module: null
};
static_assert(sizeof(ModuleLinkage) == 32);
static_assert(offsetof(ModuleLinkage, moduleInit) == 4);
static_assert(offsetof(ModuleLinkage, moduleDeinit) == 8);
static_assert(offsetof(ModuleLinkage, reserved) == 12);
static_assert(offsetof(ModuleLinkage, gaugeHeader) == 24);
static_assert(offsetof(ModuleLinkage, reservedPointer) == 28);

inline constexpr std::uint32_t linkageIdentifier = 0x00000013;

// ---------------------------------------------------------------- gauge header

using ElementList = ElementHeader*; // an array of these, closed by a null entry

struct GaugeHeader {
    std::int32_t version;            // module: 610
    const char* name;                // module: the gauge's own name, NUL-terminated
    ElementList* elementList;        // module: { root, null }
    GaugeRoutine query;              // module: gaugeQuery
    GaugeWordRoutine install;        // module: gaugeInstall
    GaugeRoutine initialize;         // module: gaugeInitialize
    GaugeRoutine update;             // module: gaugeUpdate
    GaugeWordRoutine generate;       // module: gaugeGenerate
    GaugeRoutine draw;               // module: gaugeDraw
    GaugeRoutine kill;               // module: gaugeKill
    std::uint32_t reserved;          // module: 0
    std::int32_t firstSizeField;     // module: 100
    std::int32_t secondSizeField;    // module: 0
    std::uint32_t hostWords[9];      // host; module code never touches them
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, name) == 4);
static_assert(offsetof(GaugeHeader, elementList) == 8);
static_assert(offsetof(GaugeHeader, query) == 12);
static_assert(offsetof(GaugeHeader, install) == 16);
static_assert(offsetof(GaugeHeader, initialize) == 20);
static_assert(offsetof(GaugeHeader, update) == 24);
static_assert(offsetof(GaugeHeader, generate) == 28);
static_assert(offsetof(GaugeHeader, draw) == 32);
static_assert(offsetof(GaugeHeader, kill) == 36);
static_assert(offsetof(GaugeHeader, reserved) == 40);
static_assert(offsetof(GaugeHeader, firstSizeField) == 44);
static_assert(offsetof(GaugeHeader, secondSizeField) == 48);
static_assert(offsetof(GaugeHeader, hostWords) == 52);

inline constexpr std::int32_t gaugeHeaderVersion = 610;

// ---------------------------------------------------------------- elements

enum class ElementKind : std::int32_t {
    staticImage = 0,
    needle = 1,
    string = 2,
    slider = 3,
    icon = 4,
};

struct Point {
    std::int32_t x;
    std::int32_t y;
};

// Image flags. The hide bit is the only one module code changes; the others are
// fixed in the static records.
inline constexpr std::uint32_t hideBit = 0x40000000;

// The first 60 bytes of every element record.
struct ElementHeader {
    ElementKind kind;              // module
    std::int32_t resourceId;       // module: bitmap id; -1 for string elements
    Point position;                // module: background pixels, for children too
    std::uint32_t hostWords[2];    // host
    Point offset;                  // module: the bitmap point placed at the position (a needle's pivot)
    GaugeHeader* gauge;            // module: the module's gauge header
    void* hostPointer;             // host
    ElementList* children;         // module: drawn over this element, in order; or null
    void* reservedPointer;         // module: null
    std::uint32_t imageFlags;      // module; callbacks set and clear only the hide bit
    std::uint32_t reserved[2];     // module: 0
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, resourceId) == 4);
static_assert(offsetof(ElementHeader, position) == 8);
static_assert(offsetof(ElementHeader, hostWords) == 16);
static_assert(offsetof(ElementHeader, offset) == 24);
static_assert(offsetof(ElementHeader, gauge) == 32);
static_assert(offsetof(ElementHeader, hostPointer) == 36);
static_assert(offsetof(ElementHeader, children) == 40);
static_assert(offsetof(ElementHeader, reservedPointer) == 44);
static_assert(offsetof(ElementHeader, imageFlags) == 48);
static_assert(offsetof(ElementHeader, reserved) == 52);

// The binding of one simulator variable.
struct VariableRecord {
    std::uint32_t token;           // module: variable number; 0 for none
    std::uint32_t hostWords[2];    // host
    union {
        double value;              // host: the current value
        std::int32_t integer;      // host: the value of the one integer token (0x3C)
    };
    std::uint32_t hostWords2[2];   // host
};
static_assert(sizeof(VariableRecord) == 28);
static_assert(offsetof(VariableRecord, hostWords) == 4);
static_assert(offsetof(VariableRecord, value) == 12);
static_assert(offsetof(VariableRecord, hostWords2) == 20);

// Host record of a loaded bitmap; the module reads only width and height.
struct HostImageRecord {
    std::uint32_t hostWord;
    std::int32_t width;            // host: in the units of mouse positions
    std::int32_t height;
};
static_assert(offsetof(HostImageRecord, width) == 4);
static_assert(offsetof(HostImageRecord, height) == 8);

struct alignas(8) StaticImageElement {
    ElementHeader header;
    HostImageRecord* imageWord;    // host: set during installElements
    std::uint32_t hostWords[4];    // host
};
static_assert(sizeof(StaticImageElement) == 80);
static_assert(alignof(StaticImageElement) == 8);
static_assert(offsetof(StaticImageElement, imageWord) == 60);
static_assert(offsetof(StaticImageElement, hostWords) == 64);

struct NonlinearityPoint {
    std::int32_t x;                // module: background pixels
    std::int32_t y;
    double value;                  // module: the needle value that points toward (x, y)
    double angle;                  // module: 0.0; never read by module code
};
static_assert(sizeof(NonlinearityPoint) == 24);
static_assert(offsetof(NonlinearityPoint, y) == 4);
static_assert(offsetof(NonlinearityPoint, value) == 8);
static_assert(offsetof(NonlinearityPoint, angle) == 16);

struct alignas(8) NeedleElement {
    ElementHeader header;
    VariableRecord variable;       // host refreshes its value
    ValueCallback callback;        // module: or null
    std::uint32_t hostWords[5];    // host
    NonlinearityPoint* table;      // module
    std::int32_t rowCount;         // module
    std::int32_t degreeLimit;      // module: 360
    std::uint32_t hostWords2[25];  // host
};
static_assert(sizeof(NeedleElement) == 224);
static_assert(alignof(NeedleElement) == 8);
static_assert(offsetof(NeedleElement, variable) == 60);
static_assert(offsetof(NeedleElement, callback) == 88);
static_assert(offsetof(NeedleElement, hostWords) == 92);
static_assert(offsetof(NeedleElement, table) == 112);
static_assert(offsetof(NeedleElement, rowCount) == 116);
static_assert(offsetof(NeedleElement, degreeLimit) == 120);
static_assert(offsetof(NeedleElement, hostWords2) == 124);

struct Size {
    std::int32_t width;
    std::int32_t height;
};

// Six words that a string element's trailing reference may point to.
struct StringTrailer {
    std::int32_t word[6];          // module
};
static_assert(sizeof(StringTrailer) == 24);

struct alignas(8) StringElement {
    ElementHeader header;
    VariableRecord variable;       // host refreshes; its value is the callback's argument
    VariableRecord second;         // host refreshes (token 0 in this system)
    VariableRecord third;          // host refreshes
    std::uint32_t hostWords[9];    // host
    StringCallback callback;       // module
    char* text;                    // host: the text buffer, set before the callback runs
    std::uint32_t hostWord;        // host
    Size box;                      // module: text box whose top-left is the position
    std::uint32_t hostWords2[2];   // host
    std::uint32_t textColour;      // module; callback (0x00BBGGRR)
    std::uint32_t backgroundColour; // module
    std::uint32_t thirdColour;     // module; callback
    std::uint32_t hostWords3[7];   // host
    char fontFace[32];             // module: NUL-padded
    std::int32_t fontWeight;       // module
    std::int32_t characterSet;     // module
    std::uint32_t textFlags;       // module: DrawText format flags
    std::int32_t maximumCharacters; // module: the longest text the callback writes
    std::uint32_t hostWord2;       // host
    StringTrailer* trailing;       // module: or null
    std::uint32_t hostWords4[2];   // host
};
static_assert(sizeof(StringElement) == 312);
static_assert(alignof(StringElement) == 8);
static_assert(offsetof(StringElement, variable) == 60);
static_assert(offsetof(StringElement, second) == 88);
static_assert(offsetof(StringElement, third) == 116);
static_assert(offsetof(StringElement, hostWords) == 144);
static_assert(offsetof(StringElement, callback) == 180);
static_assert(offsetof(StringElement, text) == 184);
static_assert(offsetof(StringElement, hostWord) == 188);
static_assert(offsetof(StringElement, box) == 192);
static_assert(offsetof(StringElement, hostWords2) == 200);
static_assert(offsetof(StringElement, textColour) == 208);
static_assert(offsetof(StringElement, backgroundColour) == 212);
static_assert(offsetof(StringElement, thirdColour) == 216);
static_assert(offsetof(StringElement, hostWords3) == 220);
static_assert(offsetof(StringElement, fontFace) == 248);
static_assert(offsetof(StringElement, fontWeight) == 280);
static_assert(offsetof(StringElement, characterSet) == 284);
static_assert(offsetof(StringElement, textFlags) == 288);
static_assert(offsetof(StringElement, maximumCharacters) == 292);
static_assert(offsetof(StringElement, hostWord2) == 296);
static_assert(offsetof(StringElement, trailing) == 300);
static_assert(offsetof(StringElement, hostWords4) == 304);

struct alignas(8) SliderElement {
    ElementHeader header;
    VariableRecord xVariable;      // host refreshes
    ValueCallback xCallback;       // module: or null
    std::uint32_t padding;         // module: 0
    double xScale;                 // module: pixels per unit of the x value
    VariableRecord yVariable;      // host refreshes
    ValueCallback yCallback;       // module: or null
    double yScale;                 // module: pixels per unit of the y value
    std::uint32_t hostWords[6];    // host
};
static_assert(sizeof(SliderElement) == 168);
static_assert(alignof(SliderElement) == 8);
static_assert(offsetof(SliderElement, xVariable) == 60);
static_assert(offsetof(SliderElement, xCallback) == 88);
static_assert(offsetof(SliderElement, padding) == 92);
static_assert(offsetof(SliderElement, xScale) == 96);
static_assert(offsetof(SliderElement, yVariable) == 104);
static_assert(offsetof(SliderElement, yCallback) == 132);
static_assert(offsetof(SliderElement, yScale) == 136);
static_assert(offsetof(SliderElement, hostWords) == 144);

struct alignas(8) IconElement {
    ElementHeader header;
    VariableRecord variable;       // host refreshes
    ValueCallback callback;        // module: returns the image index
    std::uint32_t hostWords[5];    // host
    std::int32_t imageCount;       // module
    std::uint32_t hostWords2[5];   // host
};
static_assert(sizeof(IconElement) == 136);
static_assert(alignof(IconElement) == 8);
static_assert(offsetof(IconElement, variable) == 60);
static_assert(offsetof(IconElement, callback) == 88);
static_assert(offsetof(IconElement, hostWords) == 92);
static_assert(offsetof(IconElement, imageCount) == 112);
static_assert(offsetof(IconElement, hostWords2) == 116);

// Image k of an icon is the bitmap resource id + iconImageStep * k.
inline constexpr std::int32_t iconImageStep = 3;

// ---------------------------------------------------------------- mouse regions

enum class RegionKind : std::int32_t {
    endOfList = 0,
    parent = 1,
    child = 2,
    endOfParent = 3,
};

struct Box {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

struct MouseRegion {
    RegionKind kind;               // module
    Box box;                       // module: parents in background pixels, children relative to their group
    std::int32_t cursor;           // module: -1 for none
    std::uint32_t helpId;          // module: 0 for none
    std::uint32_t mouseFlags;      // module
    std::uint32_t eventId;         // module: posted by the host itself, or 0
    MouseHandler handler;          // module: or null; never both with an event id
    std::uint32_t reserved;        // module: 0
};
static_assert(sizeof(MouseRegion) == 44);
static_assert(offsetof(MouseRegion, box) == 4);
static_assert(offsetof(MouseRegion, cursor) == 20);
static_assert(offsetof(MouseRegion, helpId) == 24);
static_assert(offsetof(MouseRegion, mouseFlags) == 28);
static_assert(offsetof(MouseRegion, eventId) == 32);
static_assert(offsetof(MouseRegion, handler) == 36);
static_assert(offsetof(MouseRegion, reserved) == 40);

inline constexpr std::int32_t noCursor = -1;

// What a handler receives: y grows downwards, in the units of the background's
// width and height.
struct MousePosition {
    std::int32_t x;
    std::int32_t y;
};
static_assert(sizeof(MousePosition) == 8);

#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4, "gauge modules are 32-bit");
#endif
