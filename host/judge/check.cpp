#include "judge/check.h"

#include "base/error.h"
#include "base/text.h"
#include "judge/harness.h"
#include "judge/inputs.h"
#include "run/host.h"
#include "read/layout.h"
#include "run/module.h"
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

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name)
{
    const std::string extension = ".gau";
    if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        return name.substr(0, name.size() - extension.size());
    return name;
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
    bool empty() const { return count_ == 0; }
    std::string text() const
    {
        return count_ > 3 ? text_ + "; and " + std::to_string(count_ - 3) + " more" : text_;
    }

private:
    std::size_t count_ = 0;
    std::string text_;
};

class Checker {
public:
    explicit Checker(CheckReport& report) : report_(report) {}
    bool expect(const std::string& name, bool passed, const std::string& detail = {})
    {
        report_.items.push_back({name, passed, passed ? std::string() : detail});
        return passed;
    }
    bool expect(const std::string& name, const Problems& problems)
    {
        return expect(name, problems.empty(), problems.text());
    }

private:
    CheckReport& report_;
};

bool isCode(const ImageView& image, std::uint32_t address)
{
    const Section* section = image.sectionAt(address);
    return section && section->executable;
}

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
             "the export directory is named \"" + image.exportName() + "\", not \"" + name + "\"");
    Problems entries;
    for (const Export& e : image.exports())
        if (!((e.ordinal == 1 && e.name == "ImportTable") || (e.ordinal == 2 && e.name == "Linkage")))
            entries.add("extra export " + (e.name.empty() ? std::string("(no name)") : e.name) + " @" +
                        std::to_string(e.ordinal));
    c.expect("exports: exactly ImportTable @1 and Linkage @2", entries);
    Problems data;
    for (const Export& e : image.exports())
        if (isCode(image, e.address))
            data.add((e.name.empty() ? "@" + std::to_string(e.ordinal) : e.name) + " lies in code");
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
    c.expect("ImportTable: identifier, null pointer, zero words", importTable);

    const LinkageInfo k = readLinkage(image, module.linkage());
    Problems linkage;
    if (k.id != L::linkage::expectedId)
        linkage.add("id is " + hex(k.id) + ", not 0x13");
    if (!isCode(image, k.moduleInit))
        linkage.add("module init " + hex(k.moduleInit) + " is not code of the module");
    if (!isCode(image, k.moduleDeinit))
        linkage.add("module deinit " + hex(k.moduleDeinit) + " is not code of the module");
    for (std::uint32_t word : k.reserved)
        if (word)
            linkage.add("a reserved word is " + hex(word) + ", not 0");
    if (!image.contains(k.gaugeHeader, L::header::size))
        linkage.add("the gauge header pointer " + hex(k.gaugeHeader) + " lies outside the module");
    if (k.reservedPointer)
        linkage.add("the reserved pointer is " + hex(k.reservedPointer) + ", not null");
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
    const std::int32_t version = image.i32(a + L::header::version, "header");
    c.expect("header: version 610", version == L::header::expectedVersion,
             "version is " + std::to_string(version) + ", not 610");
    std::string name;
    std::string nameError;
    try {
        name = image.cstring(image.u32(a + L::header::name, "header"), 255, "gauge name");
    } catch (const Error& error) {
        nameError = error.what();
    }
    c.expect("header: name equals the file name", nameError.empty() && name == gauge,
             nameError.empty() ? "the name is \"" + name + "\", not \"" + gauge + "\"" : nameError);
    Problems list;
    const std::uint32_t elementList = image.u32(a + L::header::elementList, "header");
    if (!image.contains(elementList, 8))
        list.add("the element list " + hex(elementList) + " does not lie inside the module");
    else if (!image.u32(elementList, "element list"))
        list.add("the element list is empty");
    else if (image.u32(elementList + 4, "element list"))
        list.add("the element list holds more than the root element");
    c.expect("header: element list holds the root, then null", list);
    Problems routines;
    const char* names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t routine = image.u32(a + L::header::query + 4 * i, "header");
        if (!isCode(image, routine))
            routines.add(std::string(names[i]) + " routine " + hex(routine) + " is not code of the module");
    }
    c.expect("header: seven routines are code", routines);
    Problems fields;
    if (const std::uint32_t reserved = image.u32(a + L::header::reserved, "header"); reserved)
        fields.add("the reserved word is " + hex(reserved));
    if (const std::int32_t first = image.i32(a + L::header::firstSize, "header"); first != 100)
        fields.add("the first size field is " + std::to_string(first) + ", not 100");
    if (const std::int32_t second = image.i32(a + L::header::secondSize, "header"); second != 0)
        fields.add("the second size field is " + std::to_string(second) + ", not 0");
    c.expect("header: reserved 0, size fields 100 and 0", fields);
    Problems hostWords;
    hostWords.expectZero(image, a, L::header::hostWords, L::header::size, "host word");
    c.expect("header: host words zero", hostWords);
    return a;
}

// Ranges of host words (and host pointers) of each record kind, by offset.
struct Range {
    std::uint32_t from, to;
};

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
                 hex(static_cast<std::uint32_t>(root.resourceId)) + " at (" + std::to_string(root.x) + "," +
                 std::to_string(root.y) + ")");
    const std::map<std::int32_t, Bitmap>* bitmaps = nullptr;
    try {
        bitmaps = &module.bitmaps();
    } catch (const Error&) {
        // reported by the resource checks
    }
    for (const Element& e : elements) {
        const std::string name = "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + "): ";
        const std::uint32_t a = e.address;
        c.expect(name + "in writable data", isWritableData(image, a) && isWritableData(image, a + e.size() - 1),
                 "the record at " + hex(a) + " does not lie in the module's writable data");
        c.expect(name + "points to the gauge header", e.gaugeHeader == header,
                 "the gauge header pointer is " + hex(e.gaugeHeader) + ", not " + hex(header));

        Problems host;
        host.expectZero(image, a, L::element::hostWord16, L::element::offsetX, "host word");
        host.expectZero(image, a, L::element::hostPointer, L::element::hostPointer + 4, "host pointer");
        std::vector<Range> hostRanges;
        switch (e.kind) {
        case L::kind::staticImage: hostRanges = {{60, 80}}; break;
        case L::kind::needle: hostRanges = {{92, 112}, {124, 224}}; break;
        case L::kind::string: hostRanges = {{144, 180}, {184, 192}, {200, 208}, {220, 248}, {296, 300}, {304, 312}}; break;
        case L::kind::slider: hostRanges = {{144, 168}}; break;
        case L::kind::icon: hostRanges = {{92, 112}, {116, 136}}; break;
        default: break;
        }
        for (const Range& r : hostRanges)
            host.expectZero(image, a, r.from, r.to, "host word");
        for (const VariableSlot& v : e.variables)
            checkVariable(host, image, v.address, "variable at offset " + std::to_string(v.address - a));
        c.expect(name + "host words zero", host);

        Problems reserved;
        if (e.reservedPointer)
            reserved.add("the reserved pointer is " + hex(e.reservedPointer));
        for (std::uint32_t word : e.reserved)
            if (word)
                reserved.add("a reserved word is " + hex(word));
        if (e.kind == L::kind::slider && e.padding)
            reserved.add("the padding word is " + hex(e.padding));
        c.expect(name + "reserved pointer and words zero", reserved);

        if (e.kind != L::kind::needle)
            c.expect(name + "offset (0,0)", e.offsetX == 0 && e.offsetY == 0,
                     "the offset is (" + std::to_string(e.offsetX) + "," + std::to_string(e.offsetY) + ")");
        Problems flags;
        if (e.imageFlags & L::element::hideBit)
            flags.add("the hide bit is set in the static record");
        if (e.imageFlags & ~(0x7u | 0x4000u | L::element::hideBit))
            flags.add("image flags " + hex(e.imageFlags) + " carry bits other than 0x1, 0x2, 0x4 and 0x4000");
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
            c.expect(name + "nonlinearity table", table);
        }
        if (e.kind == L::kind::string) {
            Problems text;
            const std::uint32_t pointer = image.u32(a + L::string::textPointer, "text pointer");
            if (pointer)
                text.add("the text pointer is " + hex(pointer) + " before the host wrote it, not null");
            if (e.maximumCharacters < 1)
                text.add("maximum characters is " + std::to_string(e.maximumCharacters));
            if (e.boxWidth <= 0 || e.boxHeight <= 0)
                text.add("the text box is " + std::to_string(e.boxWidth) + "x" + std::to_string(e.boxHeight));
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
            c.expect(name + "string fields", text);
        }
        if (e.kind == L::kind::slider) {
            c.expect(name + "scales are finite", std::isfinite(e.xScale) && std::isfinite(e.yScale),
                     "a scale is not a finite number");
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
}

// ---------------------------------------------------------------- the gauge at work

std::string callsText(const std::vector<ServiceCall>& calls)
{
    std::string text;
    for (const ServiceCall& call : calls) {
        text += text.empty() ? "slot " : ", slot ";
        text += std::to_string(call.slot);
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            text += i ? "," : "(";
            text += hex(call.arguments[i]);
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
             "the list at " + hex(list) + " does not lie in the module's writable data");
    c.expect("regions: the list begins with a parent",
             !regions.records.empty() && regions.records.front().kind == L::region::parent,
             "record 1 is a " + std::string(regionKindName(regions.records.front().kind)));
    for (const Region& r : regions.records) {
        Problems p;
        if (r.reserved)
            p.add("the reserved word is " + hex(r.reserved));
        switch (r.kind) {
        case L::region::parent:
            if (r.cursor != -1)
                p.add("cursor " + std::to_string(r.cursor) + " on a parent, not -1");
            if (r.mouseFlags)
                p.add("mouse flags " + hex(r.mouseFlags) + " on a parent, not 0");
            if (r.stored.width < 0 || r.stored.height < 0)
                p.add("a negative box size");
            break;
        case L::region::child: {
            if (!r.eventId && !r.handler)
                p.add("a child with neither an event nor a handler");
            if (r.stored.width <= 0 || r.stored.height <= 0)
                p.add("an empty box");
            const Region& group = regions.records.at(static_cast<std::size_t>(r.group));
            const Rect& g = group.area;
            const auto right = static_cast<std::int64_t>(r.area.x) + r.area.width;
            const auto bottom = static_cast<std::int64_t>(r.area.y) + r.area.height;
            if (r.area.x < g.x || r.area.y < g.y || right > static_cast<std::int64_t>(g.x) + g.width ||
                bottom > static_cast<std::int64_t>(g.y) + g.height)
                p.add("the box reaches outside its group (record " + std::to_string(group.index + 1) + ")");
            break;
        }
        default: // end of parent, end of list
            if (r.stored.x || r.stored.y || r.stored.width || r.stored.height)
                p.add("an end record with a box");
            if (r.cursor != -1)
                p.add("cursor " + std::to_string(r.cursor) + " on an end record, not -1");
            if (r.helpId || r.mouseFlags || r.eventId || r.handler)
                p.add("an end record with a help id, flags, event or handler");
            break;
        }
        c.expect("region record " + std::to_string(r.index + 1) + " (" + regionKindName(r.kind) + "): fields", p);
    }
}

// Runs a routine in the trap; a failed check names what went wrong.
bool run(Checker& c, const std::string& name, const std::function<void()>& routine, const TrapLimits& limits)
{
    const TrapResult result = trappedCall(routine, limits);
    if (result.ok())
        return true;
    c.expect(name, false, result.describe());
    return false;
}

void checkSequences(Checker& c, const std::string& path, const CheckOptions& options)
{
    std::unique_ptr<Host> host;
    try {
        host = std::make_unique<Host>(path);
    } catch (const Error& error) {
        c.expect("host: loads the module", false, error.what());
        return;
    }
    c.expect("host: loads the module", true);
    const ImageView& image = host->module().image();
    const TrapLimits limits{image.base(), image.size(), options.timeoutMs};
    const std::uint32_t root = host->elements().front().address;
    const std::uint32_t header = host->header().address;
    constexpr std::uint32_t installWord = 0x1A57A11u, generateWord = 0x6E4E7A7Eu;

    const TrapResult installed = trappedCall([&] { host->install(installWord); }, limits);
    const std::vector<ServiceCall> calls = host->serviceCalls();
    if (installed.kind == TrapResult::crashed || installed.kind == TrapResult::hung) {
        c.expect("install: gaugeInstall runs", false, installed.describe());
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
             sequence, callsText(calls));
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
        if (!run(c, r.name, r.call, limits))
            return;
        // Callbacks run during an update may refresh their stand-alone records.
        std::vector<ServiceCall> made;
        for (const ServiceCall& call : host->serviceCalls())
            if (call.slot != L::slot::readVariable)
                made.push_back(call);
        c.expect(r.name, made.size() == 1 && made[0].slot == r.slots[0] && made[0].arguments == r.arguments,
                 callsText(made));
    }
    host->clearServiceCalls();
    host->clearViolations();
    if (!run(c, "kill: unregisterMouseRegions(list, header), then killElements(root)", [&] { host->kill(); },
             limits))
        return;
    const std::vector<ServiceCall>& killed = host->serviceCalls();
    c.expect("kill: unregisterMouseRegions(list, header), then killElements(root)",
             killed.size() == 2 && killed[0].slot == L::slot::unregisterMouseRegions &&
                 killed[0].arguments == std::vector<std::uint32_t>{list, header} &&
                 killed[1].slot == L::slot::killElements && killed[1].arguments == std::vector<std::uint32_t>{root},
             callsText(killed));
    trappedCall([&] { host.reset(); }, limits);
}

// The standard sweep: every value of the standard set and every threshold, for
// all of a target's variables at once and for each alone beside fixed others;
// handlers at hostile positions too.
void checkSweep(Checker& c, const std::string& path, const GaugeFacts& facts, const CheckOptions& options)
{
    std::unique_ptr<Harness> harness;
    try {
        harness = std::make_unique<Harness>(path, facts, HostOptions{}, options.timeoutMs);
    } catch (const Error& error) {
        c.expect("sweep: the gauge installs", false, error.what());
        return;
    }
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
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::uint64_t fed = 0, failed = 0;
        std::vector<std::string> kinds; // the first failure of each kind, in the order met
        std::string first;
        auto feed = [&](const Input& input) {
            ++fed;
            const Target& target = harness->targets()[t];
            if (const std::optional<Failure> failure = harness->feed(target, input)) {
                ++failed;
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
                 std::to_string(failed) + " of " + std::to_string(fed) + " inputs failed; the first of each kind: " + first);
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

CheckReport checkModule(const std::string& path, const GaugeFacts& facts, const CheckOptions& options)
{
    static const std::string exportsPresent =
        "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present";
    CheckReport report;
    report.module = path;
    Checker c(report);
    const std::string name = fileName(path);
    const std::string gauge = withoutExtension(name);
    c.expect("file: named <gauge>.gau", gauge != name, "the file name does not end in .gau");
    // A file that cannot be read as a module is bad input, not a module that fails
    // checks: the one line from the reader goes to the caller.
    checkModuleFile(path);

    // The records as a host first meets them: loaded (the module's static
    // initialisation has run, and may have changed them), but before the host writes
    // anything or runs any gauge routine. The file's own image would miss what the
    // module does to its records as it loads.
    try {
        const Module module(path);
        c.expect(exportsPresent, true);
        checkExports(c, module, name);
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

    checkSequences(c, path, options);
    checkSweep(c, path, facts, options);
    return report;
}

std::string checkText(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    std::ostringstream out;
    std::size_t checks = 0, failed = 0;
    for (const CheckReport& report : reports) {
        for (const CheckItem& item : report.items) {
            ++checks;
            if (!item.passed) {
                ++failed;
                out << "FAIL " << report.module << ": " << item.name << ": " << item.detail << "\n";
            } else if (!onlyFailed) {
                out << "ok   " << report.module << ": " << item.name << "\n";
            }
        }
    }
    out << "checked " << reports.size() << " module(s): " << checks << " checks, " << failed << " failed\n";
    return out.str();
}

nlohmann::json checkJson(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    nlohmann::json modules = nlohmann::json::array();
    std::size_t checks = 0, failed = 0;
    for (const CheckReport& report : reports) {
        nlohmann::json items = nlohmann::json::array();
        for (const CheckItem& item : report.items) {
            ++checks;
            failed += item.passed ? 0 : 1;
            if (onlyFailed && item.passed)
                continue;
            nlohmann::json entry = {{"check", item.name}, {"passed", item.passed}};
            if (!item.passed)
                entry["detail"] = item.detail;
            items.push_back(entry);
        }
        modules.push_back({{"module", report.module}, {"failed", report.failed()}, {"checks", items}});
    }
    return {{"modules", modules}, {"checks", checks}, {"failed", failed}};
}

} // namespace ph
