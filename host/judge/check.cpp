#include "judge/check.h"
#include "read/module_file.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "judge/harness.h"
#include "judge/inputs.h"
#include "run/host.h"
#include "read/layout.h"
#include "run/module.h"
#include "run/threads.h"
#include "run/trap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

const std::string threadsCheck = "threads: none of the module's threads runs on after the host frees it";
const std::string unloadsCheck = "unloading: the module is gone from the process once the host frees it";

// "36×9": a width and height, never to be read as one hexadecimal number.
std::string dimensions(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + "\u00D7" + std::to_string(height);
}

std::string point(std::int32_t x, std::int32_t y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// Several findings gathered under one check; the detail names the first few.
class Problems {
public:
    void add(const std::string& problem)
    {
        if (count_++ < 3)
            text_ += (text_.empty() ? "" : "; ") + problem;
    }
    void expectZero(const ImageView& image, std::uint32_t address, std::uint32_t from, std::uint32_t to,
                    const std::string& what)
    {
        for (std::uint32_t offset = from; offset < to; offset += 4) {
            const std::uint32_t word = image.u32(address + offset, what);
            if (word)
                add(what + " at offset " + std::to_string(offset) + " is " + hex(word) + ", not 0");
        }
    }
    // Where the findings lie ("the record at .data+0x40"), said once after them.
    void at(const std::string& where) { where_ = where; }
    bool empty() const { return count_ == 0; }
    std::string text() const
    {
        const std::string found = count_ > 3 ? text_ + "; and " + std::to_string(count_ - 3) + " more" : text_;
        return where_.empty() ? found : found + " (" + where_ + ")";
    }

private:
    std::size_t count_ = 0;
    std::string text_;
    std::string where_;
};

class Checker {
public:
    Checker(CheckReport& report, const std::function<void(const CheckItem&)>& onItem = {})
        : report_(report), onItem_(onItem)
    {
    }
    bool expect(const std::string& name, bool passed, const std::string& detail = {})
    {
        report_.items.push_back({name, passed, false, passed ? std::string() : detail});
        if (onItem_)
            onItem_(report_.items.back());
        return passed;
    }
    bool expect(const std::string& name, const Problems& problems)
    {
        return expect(name, problems.empty(), problems.text());
    }
    // A finding that does not fail the module: "warn" in place of "ok".
    void warn(const std::string& name, const Problems& problems)
    {
        report_.items.push_back({name, true, !problems.empty(), problems.text()});
        if (onItem_)
            onItem_(report_.items.back());
    }

private:
    CheckReport& report_;
    std::function<void(const CheckItem&)> onItem_;
};

bool isWritableData(const ImageView& image, std::uint32_t address)
{
    const Section* section = image.sectionAt(address);
    return section && section->writable && !section->executable;
}

// ---------------------------------------------------------------- the file as it lies

void checkExports(Checker& c, const Module& module, const std::string& name)
{
    const ImageView& image = module.image();
    c.expect("exports: directory name", image.exportName() == name,
             "the export directory is named \"" + printable(image.exportName()) + "\", not \"" + printable(name) + "\"");
    Problems entries;
    for (const Export& e : image.exports())
        if (!((e.ordinal == 1 && e.name == "ImportTable") || (e.ordinal == 2 && e.name == "Linkage")))
            entries.add("extra export " + (e.name.empty() ? std::string("(no name)") : printable(e.name)) + " @" +
                        std::to_string(e.ordinal));
    c.expect("exports: exactly ImportTable @1 and Linkage @2", entries);
    Problems data;
    for (const Export& e : image.exports())
        if (image.isCode(e.address))
            data.add((e.name.empty() ? "@" + std::to_string(e.ordinal) : printable(e.name)) + " at " + image.place(e.address) +
                     " lies in code");
    c.expect("exports: data, not code", data);
}

void checkHandshake(Checker& c, const Module& module)
{
    const ImageView& image = module.image();
    const std::uint32_t it = module.importTable();
    Problems importTable;
    if (const std::uint32_t id = image.u32(it + L::importTable::identifier, "ImportTable"); id != 0xF)
        importTable.add("identifier is " + hex(id) + ", not 0xF");
    if (const std::uint32_t pointer = image.u32(it + L::importTable::services, "ImportTable"); pointer)
        importTable.add("the service-table pointer is " + hex(pointer) + " before the host wrote it, not null");
    importTable.expectZero(image, it, 8, L::importTable::size, "ImportTable word");
    importTable.at("ImportTable at " + image.place(it));
    c.expect("ImportTable: identifier, null pointer, zero words", importTable);

    const LinkageInfo k = readLinkage(image, module.linkage());
    Problems linkage;
    if (k.id != L::linkage::expectedId)
        linkage.add("id is " + hex(k.id) + ", not 0x13");
    if (!image.isCode(k.moduleInit))
        linkage.add("module init at " + image.place(k.moduleInit) + " is not code of the module");
    if (!image.isCode(k.moduleDeinit))
        linkage.add("module deinit at " + image.place(k.moduleDeinit) + " is not code of the module");
    for (std::uint32_t word : k.reserved)
        if (word)
            linkage.add("a reserved word is " + hex(word) + ", not 0");
    if (!image.contains(k.gaugeHeader, L::header::size))
        linkage.add("the gauge header pointer " + hex(k.gaugeHeader) + " lies outside the module");
    if (k.reservedPointer)
        linkage.add("the reserved pointer is " + hex(k.reservedPointer) + ", not null");
    linkage.at("Linkage at " + image.place(module.linkage()));
    c.expect("Linkage: id, routines, zero words, header, null", linkage);
}

// Returns the header's address when it can be read.
std::optional<std::uint32_t> checkHeader(Checker& c, const Module& module, const std::string& gauge)
{
    const ImageView& image = module.image();
    const std::uint32_t a = image.u32(module.linkage() + L::linkage::gaugeHeader, "Linkage gauge header");
    if (!c.expect("header: inside the module", image.contains(a, L::header::size),
                  "the gauge header at " + hex(a) + " does not lie inside the module"))
        return std::nullopt;
    const std::string where = " (the header at " + image.place(a) + ")";
    const std::int32_t version = image.i32(a + L::header::version, "header");
    c.expect("header: version 610", version == L::header::expectedVersion,
             "version is " + std::to_string(version) + ", not 610" + where);
    std::string name;
    std::string nameError;
    try {
        name = image.cstring(image.u32(a + L::header::name, "header"), 255, "gauge name");
    } catch (const Error& error) {
        nameError = error.what();
    }
    c.expect("header: name equals the file name", nameError.empty() && name == gauge,
             nameError.empty() ? "the name is \"" + name + "\", not \"" + gauge + "\"" + where : nameError);
    Problems list;
    const std::uint32_t elementList = image.u32(a + L::header::elementList, "header");
    if (!image.contains(elementList, 8))
        list.add("the element list " + hex(elementList) + " does not lie inside the module");
    else if (!image.u32(elementList, "element list"))
        list.add("the element list is empty");
    else if (image.u32(elementList + 4, "element list"))
        list.add("the element list holds more than the root element");
    list.at("the list at " + image.place(elementList));
    c.expect("header: element list holds the root, then null", list);
    Problems routines;
    const char* names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t routine = image.u32(a + L::header::query + 4 * i, "header");
        if (!image.isCode(routine))
            routines.add(std::string(names[i]) + " routine at " + image.place(routine) + " is not code of the module");
    }
    routines.at("the header at " + image.place(a));
    c.expect("header: seven routines are code", routines);
    Problems fields;
    if (const std::uint32_t reserved = image.u32(a + L::header::reserved, "header"); reserved)
        fields.add("the reserved word is " + hex(reserved));
    if (const std::int32_t first = image.i32(a + L::header::firstSize, "header"); first != 100)
        fields.add("the first size field is " + std::to_string(first) + ", not 100");
    if (const std::int32_t second = image.i32(a + L::header::secondSize, "header"); second != 0)
        fields.add("the second size field is " + std::to_string(second) + ", not 0");
    fields.at("the header at " + image.place(a));
    c.expect("header: reserved 0, size fields 100 and 0", fields);
    Problems hostWords;
    hostWords.expectZero(image, a, L::header::hostWords, L::header::size, "host word");
    hostWords.at("the header at " + image.place(a));
    c.expect("header: host words zero", hostWords);
    return a;
}

void checkVariable(Problems& p, const ImageView& image, std::uint32_t record, const std::string& what)
{
    p.expectZero(image, record, 4, L::variable::size, what + " (host words and value)");
}

void checkElements(Checker& c, const Module& module, std::uint32_t header)
{
    const ImageView& image = module.image();
    const std::uint32_t list = image.u32(header + L::header::elementList, "header");
    std::vector<Element> elements;
    try {
        elements = readElementTree(image, list);
    } catch (const Error& error) {
        c.expect("elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)",
                 false, error.what());
        return;
    }
    c.expect("elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)", true);
    const Element& root = elements.front();
    c.expect("elements: the root is a static image of bitmap 0x1000 at (0,0)",
             root.kind == L::kind::staticImage && root.resourceId == 0x1000 && root.x == 0 && root.y == 0,
             std::string("the root is a ") + kindName(root.kind) + " of bitmap " +
                 hex(static_cast<std::uint32_t>(root.resourceId)) + " at " + point(root.x, root.y) +
                 " (the record at " + image.place(root.address) + ")");
    const std::map<std::int32_t, Bitmap>* bitmaps = nullptr;
    try {
        bitmaps = &module.bitmaps();
    } catch (const Error&) {
        // reported by the resource checks
    }
    const Bitmap* background = nullptr;
    if (bitmaps)
        if (const auto found = bitmaps->find(root.resourceId); found != bitmaps->end())
            background = &found->second;
    for (const Element& e : elements) {
        const std::string name = "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + "): ";
        const std::uint32_t a = e.address;
        // Every finding on the element names its record and where it is drawn.
        const std::string where = "the record at " + image.place(a) + ", drawn at " + point(e.x, e.y);
        c.expect(name + "in writable data", isWritableData(image, a) && isWritableData(image, a + e.size() - 1),
                 "the record at " + image.place(a) + " does not lie in the module's writable data");
        c.expect(name + "points to the gauge header", e.gaugeHeader == header,
                 "the gauge header pointer is " + image.place(e.gaugeHeader) + ", not the header at " +
                     image.place(header) + " (" + where + ")");

        Problems host;
        host.expectZero(image, a, L::element::hostWord16, L::element::offsetX, "host word");
        host.expectZero(image, a, L::element::hostPointer, L::element::hostPointer + 4, "host pointer");
        auto expectZeroRanges = [&](const auto& ranges) {
            for (const L::ByteRange& r : ranges)
                host.expectZero(image, a, r.from, r.to, "host word");
        };
        switch (e.kind) {
        case L::kind::staticImage: expectZeroRanges(L::hostWords::staticImage); break;
        case L::kind::needle: expectZeroRanges(L::hostWords::needle); break;
        case L::kind::string: expectZeroRanges(L::hostWords::string); break;
        case L::kind::slider: expectZeroRanges(L::hostWords::slider); break;
        case L::kind::icon: expectZeroRanges(L::hostWords::icon); break;
        default: break;
        }
        for (const VariableSlot& v : e.variables)
            checkVariable(host, image, v.address, "variable at offset " + std::to_string(v.address - a));
        host.at(where);
        c.expect(name + "host words zero", host);

        Problems reserved;
        if (e.reservedPointer)
            reserved.add("the reserved pointer is " + hex(e.reservedPointer));
        for (std::uint32_t word : e.reserved)
            if (word)
                reserved.add("a reserved word is " + hex(word));
        if (e.kind == L::kind::slider && e.padding)
            reserved.add("the padding word is " + hex(e.padding));
        reserved.at(where);
        c.expect(name + "reserved pointer and words zero", reserved);

        if (e.kind != L::kind::needle)
            c.expect(name + "offset (0,0)", e.offsetX == 0 && e.offsetY == 0,
                     "the offset is " + point(e.offsetX, e.offsetY) + " (" + where + ")");
        Problems flags;
        if (e.imageFlags & L::element::hideBit)
            flags.add("the hide bit is set in the static record");
        if (e.imageFlags & ~(0x7u | 0x4000u | L::element::hideBit))
            flags.add("image flags " + hex(e.imageFlags) + " carry bits other than 0x1, 0x2, 0x4 and 0x4000");
        flags.at(where);
        c.expect(name + "image flags", flags);

        Problems bitmapsFound;
        if (e.kind == L::kind::string) {
            if (e.resourceId != -1)
                bitmapsFound.add("a string element names bitmap " + std::to_string(e.resourceId) + ", not -1");
        } else if (bitmaps) {
            const std::int32_t count = e.kind == L::kind::icon ? e.imageCount : 1;
            for (std::int32_t k = 0; k < count; ++k) {
                const std::int32_t id = e.resourceId + L::icon::imageStep * k;
                if (!bitmaps->count(id))
                    bitmapsFound.add("bitmap " + hex(static_cast<std::uint32_t>(id)) + " is missing");
            }
        }
        bitmapsFound.at(where);
        c.expect(name + (e.kind == L::kind::icon ? "its images are bitmaps of the module" : "its bitmap"),
                 bitmapsFound);

        if (e.kind == L::kind::needle) {
            Problems table;
            if (e.rows.empty())
                table.add("the nonlinearity table has no rows");
            for (std::size_t r = 0; r < e.rows.size(); ++r) {
                if (r > 0 && !(e.rows[r].value > e.rows[r - 1].value))
                    table.add("row " + std::to_string(r + 1) + " does not increase in value");
                if (e.rows[r].angle != 0.0 || std::signbit(e.rows[r].angle))
                    table.add("row " + std::to_string(r + 1) + " has a non-zero angle");
                if (!std::isfinite(e.rows[r].value))
                    table.add("row " + std::to_string(r + 1) + " has a value that is not finite");
            }
            table.at(where + ", its table at " + image.place(e.table));
            c.expect(name + "nonlinearity table", table);
            if (background) {
                // A row's point is the target the needle turns toward. Any point gives
                // a direction, and a dial's marks may sit on or just past the edge of
                // the face, so points within half the background's size beyond it
                // pass; one farther out lies off anything the gauge draws, the mark
                // of coordinates in other units or of another picture.
                const std::int64_t w = background->width, h = background->height;
                Problems outside;
                for (std::size_t r = 0; r < e.rows.size(); ++r) {
                    const TableRow& row = e.rows[r];
                    if (2 * static_cast<std::int64_t>(row.x) < -w || 2 * static_cast<std::int64_t>(row.x) > 3 * w ||
                        2 * static_cast<std::int64_t>(row.y) < -h || 2 * static_cast<std::int64_t>(row.y) > 3 * h)
                        outside.add("row " + std::to_string(r + 1) + " (value " + shortNumber(row.value) +
                                    ") points at " + point(row.x, row.y) + ", beyond the " +
                                    dimensions(background->width, background->height) +
                                    " background by more than half its size");
                }
                outside.at(where + ", its table at " + image.place(e.table));
                c.expect(name + "table points on or near the background", outside);
            }
        }
        if (e.kind == L::kind::string) {
            Problems text;
            const std::uint32_t pointer = image.u32(a + L::string::textPointer, "text pointer");
            if (pointer)
                text.add("the text pointer is " + hex(pointer) + " before the host wrote it, not null");
            if (e.maximumCharacters < 1)
                text.add("maximum characters is " + std::to_string(e.maximumCharacters));
            if (e.boxWidth <= 0 || e.boxHeight <= 0)
                text.add("text box " + dimensions(e.boxWidth, e.boxHeight));
            bool ended = false;
            for (std::uint32_t i = 0; i < L::string::fontFaceSize; ++i) {
                const std::uint8_t byte = image.u8(a + L::string::fontFace + i, "font face");
                if (ended && byte) {
                    text.add("the font face is not padded with NUL bytes");
                    break;
                }
                if (!byte)
                    ended = true;
                else if (byte < 0x20 || byte > 0x7E)
                    text.add("the font face holds a byte " + hex(byte) + " that is not printable ASCII");
            }
            if (!ended)
                text.add("the font face is not NUL-terminated within 32 bytes");
            else if (e.fontFace.empty())
                text.add("the font face is empty");
            if (e.trailing && !image.contains(e.trailing, 4 * L::string::trailingWords))
                text.add("the trailing reference " + hex(e.trailing) + " lies outside the module");
            text.at(where);
            c.expect(name + "string fields", text);
        }
        if (e.kind == L::kind::slider) {
            c.expect(name + "scales are finite", std::isfinite(e.xScale) && std::isfinite(e.yScale),
                     "the scales are " + shortNumber(e.xScale) + " and " + shortNumber(e.yScale) + " (" + where + ")");
        }
    }
}

void checkResources(Checker& c, const Module& module, const std::string& gauge)
{
    const std::map<std::int32_t, Bitmap>* bitmaps = nullptr;
    try {
        bitmaps = &module.bitmaps();
    } catch (const Error& error) {
        c.expect("bitmaps: every bitmap resource can be read", false, error.what());
        return;
    }
    c.expect("bitmaps: the background 0x1000 is present", bitmaps->count(0x1000) > 0,
             "the module carries no bitmap 0x1000");
    for (const auto& [id, b] : *bitmaps) {
        Problems p;
        if (b.bitsPerPixel != 8)
            p.add(std::to_string(b.bitsPerPixel) + " bits per pixel, not 8");
        if (b.paletteSize != 0 && b.paletteSize != 256)
            p.add(std::to_string(b.paletteSize) + " palette colours, not 256");
        if (b.compression != 0)
            p.add("compressed (" + std::to_string(b.compression) + ")");
        if (b.language != 1033)
            p.add("language " + std::to_string(b.language) + ", not 1033");
        c.expect("bitmap " + hex(static_cast<std::uint32_t>(id)) + ": 8-bit, 256 colours, uncompressed, language 1033",
                 p);
    }
    bool present = false;
    VersionInfo v;
    try {
        v = module.version(present);
    } catch (const Error& error) {
        c.expect("version resource: can be read", false, error.what());
        return;
    }
    if (!c.expect("version resource: present", present, "the module carries no version resource"))
        return;
    Problems p;
    if (v.fileVersionMs != 0x00010000 || v.fileVersionLs != 0)
        p.add("file version is not 1.0.0.0");
    if (v.productVersionMs != 0x00010000 || v.productVersionLs != 0)
        p.add("product version is not 1.0.0.0");
    if (v.fileFlags != 0)
        p.add("file flags are " + hex(v.fileFlags) + ", not 0");
    if (v.fileOs != 0x00010004)
        p.add("file OS is " + hex(v.fileOs) + ", not 0x10004");
    if (v.fileType != 1)
        p.add("file type is " + std::to_string(v.fileType) + ", not 1");
    if (v.stringTable != "040904b0")
        p.add("the string table is \"" + v.stringTable + "\", not \"040904b0\"");
    if (v.strings.count("CompanyName") == 0 || v.strings.at("CompanyName").empty())
        p.add("no CompanyName string");
    const auto product = v.strings.find("ProductName");
    if (product == v.strings.end() || product->second != gauge)
        p.add("ProductName is \"" + (product == v.strings.end() ? std::string() : product->second) + "\", not \"" +
              gauge + "\"");
    if (v.translations != std::vector<std::uint32_t>{0x04B00409})
        p.add("the translation entry is not 0x0409, 0x04B0");
    c.expect("version resource: 1.0.0.0, flags 0, OS 0x10004, type 1, 040904b0, ProductName, translation", p);
    // A library has no subtype (that field is for drivers and fonts), and the date
    // fields stay zero: a gauge's version is its version numbers alone.
    Problems zero;
    if (v.fileSubtype != 0)
        zero.add("file subtype is " + hex(v.fileSubtype) + ", not 0");
    if (v.fileDateMs != 0 || v.fileDateLs != 0)
        zero.add("file date is " + hex(v.fileDateMs) + ":" + hex(v.fileDateLs) + ", not 0:0");
    c.expect("version resource: file subtype and file date zero", zero);
}

// PE hygiene, judged as warnings: what lets a loader map the module safely
// (relocatable, anywhere, with data that cannot run as code and code that cannot be
// written). Old tools made modules without these that still load, so none of them
// alone fails a module; one the loader then cannot place fails its load check.
void checkLoadSafety(Checker& c, const Module& module)
{
    const ImageView& image = module.image();
    Problems writableCode;
    for (const Section& section : image.sections())
        if (section.writable && section.executable)
            writableCode.add("section " + (section.name.empty() ? std::string("(unnamed)") : section.name) + " (" +
                             std::to_string(section.size) + " bytes at image offset " +
                             hex(section.address - image.base()) + ") is both writable and executable");
    c.warn("PE: no section both writable and executable", writableCode);
    const LoadSafety safety = readLoadSafety(module.file());
    Problems relocations;
    if (safety.relocationRva == 0 || safety.relocationSize == 0)
        relocations.add("the base relocation directory is empty (address " + hex(safety.relocationRva) + ", size " +
                        std::to_string(safety.relocationSize) +
                        "): the module loads only at its preferred base, and fails where that is taken");
    c.warn("PE: base relocations present", relocations);
    const std::string characteristics = "DllCharacteristics " + hex(safety.dllCharacteristics);
    Problems nx;
    if (!(safety.dllCharacteristics & LoadSafety::nxCompatible))
        nx.add(characteristics + " lacks NX compatibility (0x100): its data may run as code");
    c.warn("PE: NX compatible (DllCharacteristics 0x100)", nx);
    Problems dynamicBase;
    if (!(safety.dllCharacteristics & LoadSafety::dynamicBase))
        dynamicBase.add(characteristics + " lacks dynamic base (0x40): it loads at the same address every time");
    c.warn("PE: dynamic base (DllCharacteristics 0x40)", dynamicBase);
}

// ---------------------------------------------------------------- the gauge at work

// A service by the name its slot has in the table, "slot 7" for one the host
// does not name.
std::string serviceName(std::uint32_t slot)
{
    switch (slot) {
    case L::slot::queryElements: return "queryElements";
    case L::slot::installElements: return "installElements";
    case L::slot::initializeElements: return "initializeElements";
    case L::slot::updateElements: return "updateElements";
    case L::slot::generateElements: return "generateElements";
    case L::slot::plotElements: return "plotElements";
    case L::slot::killElements: return "killElements";
    case L::slot::installMouseRegions: return "installMouseRegions";
    case L::slot::registerMouseRegions: return "registerMouseRegions";
    case L::slot::unregisterMouseRegions: return "unregisterMouseRegions";
    case L::slot::sendEvent: return "sendEvent";
    case L::slot::readVariable: return "readVariable";
    default: return "slot " + std::to_string(slot);
    }
}

// "installElements(.data+0x40, 0x1A57A11), ...": each argument that points into
// the module named by section and offset, any other word in hex.
std::string callsText(const std::vector<ServiceCall>& calls, const ImageView& image)
{
    std::string text;
    for (const ServiceCall& call : calls) {
        text += text.empty() ? "" : ", ";
        text += serviceName(call.slot);
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            const std::uint32_t word = call.arguments[i];
            text += i ? ", " : "(";
            text += image.contains(word, 1) ? image.place(word) : hex(word);
        }
        text += call.arguments.empty() ? "()" : ")";
    }
    return text.empty() ? "no call" : text;
}

void checkRegions(Checker& c, const Host& host, std::uint32_t list)
{
    const ImageView& image = host.module().image();
    RegionList regions;
    try {
        regions = readRegionList(image, list, host.backgroundWidth(), host.backgroundHeight());
    } catch (const Error& error) {
        c.expect("regions: the list follows the grammar", false, error.what());
        return;
    }
    c.expect("regions: the list follows the grammar", true);
    c.expect("regions: the list lies in writable data",
             isWritableData(image, list) &&
                 isWritableData(image, list + static_cast<std::uint32_t>(regions.records.size()) * L::region::size - 1),
             "the list at " + image.place(list) + " does not lie in the module's writable data");
    c.expect("regions: the list begins with a parent",
             !regions.records.empty() && regions.records.front().kind == L::region::parent,
             "record 1 is a " + std::string(regionKindName(regions.records.front().kind)));
    for (const Region& r : regions.records) {
        const std::string name = "region record " + std::to_string(r.index + 1) + " (" + regionKindName(r.kind) + "): ";
        const std::string where = "the record at " + image.place(r.address) +
                                  (r.kind == L::region::parent || r.kind == L::region::child
                                       ? ", box " + dimensions(r.stored.width, r.stored.height) + " at " +
                                             point(r.stored.x, r.stored.y)
                                       : std::string());
        Problems p;
        p.at(where);
        if (r.reserved)
            p.add("the reserved word is " + hex(r.reserved));
        switch (r.kind) {
        case L::region::parent:
            if (r.cursor != L::cursor::none)
                p.add("cursor " + std::to_string(r.cursor) + " on a parent, not -1");
            if (r.mouseFlags)
                p.add("mouse flags " + hex(r.mouseFlags) + " on a parent, not 0");
            if (r.stored.width < 0 || r.stored.height < 0)
                p.add("a negative box size " + dimensions(r.stored.width, r.stored.height));
            break;
        case L::region::child: {
            if (!r.eventId && !r.handler)
                p.add("a child with neither an event nor a handler");
            if (r.stored.width <= 0 || r.stored.height <= 0)
                p.add("an empty box " + dimensions(r.stored.width, r.stored.height));
            const Region& group = regions.records.at(static_cast<std::size_t>(r.group));
            const Rect& g = group.area;
            const auto right = static_cast<std::int64_t>(r.area.x) + r.area.width;
            const auto bottom = static_cast<std::int64_t>(r.area.y) + r.area.height;
            if (r.area.x < g.x || r.area.y < g.y || right > static_cast<std::int64_t>(g.x) + g.width ||
                bottom > static_cast<std::int64_t>(g.y) + g.height)
                p.add("the box reaches outside its group (record " + std::to_string(group.index + 1) + ", " +
                      dimensions(g.width, g.height) + " at " + point(g.x, g.y) + " on the background)");
            // A child the host posts an event for or calls a handler of must say
            // which mouse actions it answers; with flags 0 it answers none.
            Problems flags;
            flags.at(where);
            if ((r.eventId || r.handler) && r.mouseFlags == 0)
                flags.add(std::string("mouse flags 0 on a child that ") +
                          (r.eventId ? "posts event " + hex(r.eventId) : "has a handler at " + image.place(r.handler)) +
                          ": it responds to no mouse action");
            c.expect(name + "mouse flags", flags);
            Problems cursor;
            cursor.at(where);
            if (!L::cursor::known(r.cursor))
                cursor.add("cursor kind " + std::to_string(r.cursor) +
                           " is not one the host knows (-1 none, 1 plus, 2 minus, 5 hand)");
            c.expect(name + "cursor kind", cursor);
            break;
        }
        default: // end of parent, end of list
            if (r.stored.x || r.stored.y || r.stored.width || r.stored.height)
                p.add("an end record with a box");
            if (r.cursor != L::cursor::none)
                p.add("cursor " + std::to_string(r.cursor) + " on an end record, not -1");
            if (r.helpId || r.mouseFlags || r.eventId || r.handler)
                p.add("an end record with a help id, flags, event or handler");
            break;
        }
        c.expect(name + "fields", p);
    }
}

// Runs a routine in the trap; a failed check names what went wrong.
bool run(Checker& c, const std::string& name, const std::function<void()>& routine, const TrapLimits& limits,
         const ImageView& image)
{
    const TrapResult result = trappedCall(routine, limits);
    if (result.ok())
        return true;
    c.expect(name, false, result.describe(image));
    return false;
}

// `seen`: the image of the module as it was loaded, kept to name places once it is gone.
void checkSequences(Checker& c, const std::string& path, const CheckOptions& options, ImageView& seen)
{
    std::unique_ptr<Host> host;
    try {
        host = std::make_unique<Host>(path, options.host);
    } catch (const Error& error) {
        c.expect("host: loads the module", false, error.what());
        return;
    }
    c.expect("host: loads the module", true);
    const ImageView& image = host->module().image();
    seen = image;
    const TrapLimits limits{image.base(), image.size(), options.timeoutMs};
    const std::uint32_t root = host->elements().front().address;
    const std::uint32_t header = host->header().address;
    constexpr std::uint32_t installWord = 0x1A57A11u, generateWord = 0x6E4E7A7Eu;

    const TrapResult installed = trappedCall([&] { host->install(installWord); }, limits);
    const std::vector<ServiceCall> calls = host->serviceCalls();
    if (installed.kind == TrapResult::crashed || installed.kind == TrapResult::hung) {
        c.expect("install: gaugeInstall runs", false, installed.describe(image));
        trappedCall([&] { host.reset(); }, limits);
        return;
    }
    const std::uint32_t imageWord = image.u32(root + L::staticImage::imageWord, "image word");
    const std::uint32_t list = calls.size() > 1 ? calls[1].arguments.at(0) : 0;
    const bool sequence = calls.size() == 3 && calls[0].slot == L::slot::installElements &&
                          calls[0].arguments == std::vector<std::uint32_t>{root, installWord} &&
                          calls[1].slot == L::slot::installMouseRegions &&
                          calls[1].arguments == std::vector<std::uint32_t>{list, header, imageWord + 4} &&
                          calls[2].slot == L::slot::registerMouseRegions &&
                          calls[2].arguments == std::vector<std::uint32_t>{list, header};
    c.expect("install: installElements(root, word), installMouseRegions(list, header, image word + 4), "
             "registerMouseRegions(list, header)",
             sequence, callsText(calls, image));
    if (list)
        checkRegions(c, *host, list);
    else
        c.expect("regions: the list follows the grammar", false, "gaugeInstall installed no region list");

    struct Routine {
        const char* name;
        std::function<void()> call;
        std::vector<std::uint32_t> slots;
        std::vector<std::uint32_t> arguments;
    };
    const Routine routines[] = {
        {"query: queryElements(root)", [&] { host->query(); }, {L::slot::queryElements}, {root}},
        {"initialize: initializeElements(root)", [&] { host->initialize(); }, {L::slot::initializeElements}, {root}},
        {"update: updateElements(root)", [&] { host->update(); }, {L::slot::updateElements}, {root}},
        {"generate: generateElements(root, word)", [&] { host->generate(generateWord); },
         {L::slot::generateElements}, {root, generateWord}},
        {"draw: plotElements(root)", [&] { host->draw(); }, {L::slot::plotElements}, {root}},
    };
    for (const Routine& r : routines) {
        host->clearServiceCalls();
        if (!run(c, r.name, r.call, limits, image))
            return;
        // Callbacks run during an update may refresh their stand-alone records.
        std::vector<ServiceCall> made;
        for (const ServiceCall& call : host->serviceCalls())
            if (call.slot != L::slot::readVariable)
                made.push_back(call);
        c.expect(r.name, made.size() == 1 && made[0].slot == r.slots[0] && made[0].arguments == r.arguments,
                 callsText(made, image));
    }
    host->clearServiceCalls();
    std::vector<std::string> broken = host->violations();
    host->clearViolations();
    if (!run(c, "kill: unregisterMouseRegions(list, header), then killElements(root)", [&] { host->kill(); },
             limits, image))
        return;
    broken.insert(broken.end(), host->violations().begin(), host->violations().end());
    Problems contract;
    for (const std::string& v : broken)
        contract.add(v);
    c.expect("routines: no guard or host contract broken (FPU and SSE control, stack, direction flag, registers, "
             "service table, heap)",
             contract);
    const std::vector<ServiceCall>& killed = host->serviceCalls();
    c.expect("kill: unregisterMouseRegions(list, header), then killElements(root)",
             killed.size() == 2 && killed[0].slot == L::slot::unregisterMouseRegions &&
                 killed[0].arguments == std::vector<std::uint32_t>{list, header} &&
                 killed[1].slot == L::slot::killElements && killed[1].arguments == std::vector<std::uint32_t>{root},
             callsText(killed, image));
    trappedCall([&] { host.reset(); }, limits);
}

// The standard sweep: every value of the standard set and every threshold, for
// all of a target's variables at once and for each alone beside fixed others;
// handlers at hostile positions too.
void checkSweep(Checker& c, const std::string& path, const GaugeFacts& facts, const CheckOptions& options,
                ImageView& seen)
{
    std::unique_ptr<Harness> harness;
    try {
        harness = std::make_unique<Harness>(path, facts, options.host, options.timeoutMs);
    } catch (const Error& error) {
        c.expect("sweep: the gauge installs", false, error.what());
        return;
    }
    seen = harness->host().module().image();
    harness->setCallBudget(options.callBudgetMicroseconds);
    std::vector<double> values = standardValues();
    values.insert(values.end(), harness->thresholds().begin(), harness->thresholds().end());
    const std::int32_t w = harness->host().backgroundWidth(), h = harness->host().backgroundHeight();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::pair<std::int32_t, std::int32_t>> positions = {
        {0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {w, h}, {-1, -1}, {w / 2, h * 4 / 5},
        {least, least}, {most, most}, {least, most}, {most, least}, {w / 2, -h}, {w / 2, 2 * h}};
    const std::vector<double> baselines = {0.0, 1.0, 2.5};
    const std::vector<Target> targets = harness->targets();
    for (std::size_t t = options.sweepFrom; t < targets.size(); ++t) {
        if (options.onSweepTarget)
            options.onSweepTarget(t, "sweep: " + targets[t].name);
        std::uint64_t fed = 0, failed = 0, costly = 0;
        std::vector<std::string> kinds; // the first failure of each kind, in the order met
        std::string first;
        auto feed = [&](const Input& input) {
            // Crashes, hangs and slow calls cost seconds each: a few of them tell
            // what the target does.
            if (costly >= 3)
                return;
            ++fed;
            const Target& target = harness->targets()[t];
            if (const std::optional<Failure> failure = harness->feed(target, input)) {
                ++failed;
                if (failure->kind == "crash" || failure->kind == "hang" || failure->kind == "slow")
                    ++costly;
                if (std::find(kinds.begin(), kinds.end(), failure->kind) == kinds.end()) {
                    kinds.push_back(failure->kind);
                    first += first.empty() ? "" : " | ";
                    first += failure->kind + ": " + failure->message + "; input " + input.describe(target);
                }
            }
        };
        const std::vector<std::uint32_t> tokens = targets[t].tokens;
        if (targets[t].kind == Target::callbacks) {
            for (double v : values) {
                Input all;
                for (std::uint32_t token : tokens)
                    all.values.push_back({token, v});
                feed(all);
                if (tokens.size() < 2)
                    continue;
                for (std::size_t alone = 0; alone < tokens.size(); ++alone)
                    for (double base : baselines) {
                        Input one;
                        for (std::size_t k = 0; k < tokens.size(); ++k)
                            one.values.push_back({tokens[k], k == alone ? v : base});
                        feed(one);
                    }
            }
        } else {
            for (const auto& [x, y] : positions)
                for (double v : standardValues()) {
                    Input input;
                    input.x = x;
                    input.y = y;
                    for (std::uint32_t token : tokens)
                        input.values.push_back({token, v});
                    feed(input);
                }
        }
        c.expect("sweep: " + targets[t].name, failed == 0,
                 std::to_string(failed) + " of " + std::to_string(fed) + " inputs failed" +
                     (costly >= 3 ? " (stopped after 3 crashes, hangs or slow calls)" : "") +
                     "; the first of each kind: " + first);
    }
    if (targets.empty())
        c.expect("sweep: the gauge has no callback or handler to sweep", true);
}

} // namespace

std::size_t CheckReport::failed() const
{
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const CheckItem& item) { return !item.passed; }));
}

std::size_t CheckReport::warnings() const
{
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const CheckItem& item) { return item.passed && item.warning; }));
}

CheckReport checkModule(const std::string& path, const GaugeFacts& facts, const CheckOptions& options)
{
    static const std::string exportsPresent =
        "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present";
    CheckReport report;
    report.module = path;
    Checker c(report, options.onItem);
    auto part = [&](int which) {
        if (options.onPart)
            options.onPart(which);
    };
    ImageView seen; // the module's image in the part that ran last
    // After each part the host has freed the module. It waits for the threads the
    // module started (one that crashes meanwhile ends this process, and the parent
    // names it), and a module still mapped here ends the parts this process can
    // run: the next part must meet the module as a host loads it, so it runs in a
    // fresh process. Each finding is made once per module; a module without them
    // gets its two passed checks after the last part.
    bool threadsLeft = false, stayed = false;
    auto afterPart = [&](int which) {
        Problems threads;
        for (const ModuleThread& thread : waitForModuleThreads()) {
            threads.add(threadStillRuns(thread.start ? seen.place(thread.start) : std::string("an unknown address")));
        }
        if (!threads.empty() && !threadsLeft) {
            threadsLeft = true;
            c.expect(threadsCheck, threads);
        }
        if (!loadedInProcess(path))
            return true;
        stayed = true;
        static const char* const names[] = {"its records were read", "the call sequences", "the sweep"};
        c.expect(unloadsCheck, false,
                 "the module stays loaded after it is freed (it pinned itself, or loaded itself again): found after " +
                     std::string(names[which]));
        if (which < options.lastPart)
            report.freshFrom = which + 1;
        return false;
    };
    // The parts that run module code, from the first one asked for.
    auto runningParts = [&] {
        if (options.firstPart <= CheckOptions::sequences && options.lastPart >= CheckOptions::sequences) {
            part(CheckOptions::sequences);
            checkSequences(c, path, options, seen);
            if (!afterPart(CheckOptions::sequences))
                return report;
        }
        if (options.lastPart >= CheckOptions::sweep) {
            part(CheckOptions::sweep);
            checkSweep(c, path, facts, options, seen);
            afterPart(CheckOptions::sweep);
            if (!threadsLeft)
                c.expect(threadsCheck, true);
            if (!stayed)
                c.expect(unloadsCheck, true);
        }
        return report;
    };
    if (options.firstPart > CheckOptions::records)
        return runningParts();
    part(CheckOptions::records);
    const std::string name = fileNameOf(path);
    const std::string gauge = gaugeNameOf(path);
    c.expect("file: named <gauge>.gau", gauge != name, "the file name does not end in .gau");
    // A file that cannot be read as a module is bad input, not a module that fails
    // checks: the one line from the reader goes to the caller.
    checkModuleFile(path);

    // The records as a host first meets them: loaded (the module's static
    // initialisation has run, and may have changed them), but before the host writes
    // anything or runs any gauge routine. The file's own image would miss what the
    // module does to its records as it loads.
    try {
        const Module module(path, Module::From::loader, options.host.observer);
        seen = module.image();
        c.expect(exportsPresent, true);
        checkExports(c, module, name);
        checkLoadSafety(c, module);
        checkHandshake(c, module);
        if (const std::optional<std::uint32_t> header = checkHeader(c, module, gauge))
            checkElements(c, module, *header);
        checkResources(c, module, gauge);
    } catch (const Error& error) {
        const bool read = std::any_of(report.items.begin(), report.items.end(),
                                      [](const CheckItem& item) { return item.name == exportsPresent; });
        c.expect(read ? "records: can be read" : exportsPresent, false, error.what());
        if (!read)
            return report;
    }
    if (!afterPart(CheckOptions::records))
        return report;
    return runningParts();
}

std::string checkText(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    std::ostringstream out;
    std::size_t checks = 0, failed = 0, warnings = 0;
    for (const CheckReport& report : reports) {
        for (const CheckItem& item : report.items) {
            ++checks;
            if (!item.passed) {
                ++failed;
                out << "FAIL " << report.module << ": " << item.name << ": " << item.detail << "\n";
            } else if (item.warning) {
                ++warnings;
                out << "warn " << report.module << ": " << item.name << ": " << item.detail << "\n";
            } else if (!onlyFailed) {
                out << "ok   " << report.module << ": " << item.name << "\n";
            }
        }
    }
    out << "checked " << reports.size() << " module(s): " << checks << " checks, " << failed << " failed, "
        << warnings << (warnings == 1 ? " warning\n" : " warnings\n");
    return out.str();
}

nlohmann::json checkJson(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    nlohmann::json modules = nlohmann::json::array();
    std::size_t checks = 0, failed = 0, warnings = 0;
    for (const CheckReport& report : reports) {
        nlohmann::json items = nlohmann::json::array();
        for (const CheckItem& item : report.items) {
            ++checks;
            failed += item.passed ? 0 : 1;
            warnings += item.passed && item.warning ? 1 : 0;
            if (onlyFailed && item.passed && !item.warning)
                continue;
            // "passed" stays for readers written before the warn status: a warning passes.
            nlohmann::json entry = {{"check", item.name}, {"status", item.status()}, {"passed", item.passed}};
            if (!item.passed || item.warning)
                entry["detail"] = item.detail;
            items.push_back(entry);
        }
        modules.push_back({{"module", report.module},
                           {"failed", report.failed()},
                           {"warnings", report.warnings()},
                           {"checks", items}});
    }
    return {{"modules", modules}, {"checks", checks}, {"failed", failed}, {"warnings", warnings}};
}

} // namespace ph
