// The rows of the records stage: the file, its exports and load hygiene, the
// records as a host first meets them (ImportTable, Linkage, the gauge header, every
// element) and the resources (bitmaps, version). Nothing here runs module code but
// loading it.
#include "judge/check_rows.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/layout.h"

#include <cmath>

namespace ph {

namespace L = layout;

std::string dimensions(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + "\u00D7" + std::to_string(height);
}

bool isWritableData(const ImageView& image, std::uint32_t address)
{
    const Section* section = image.sectionAt(address);
    return section && section->writable && !section->executable;
}

void Problems::add(const std::string& problem)
{
    if (count_++ < 3)
        text_ += (text_.empty() ? "" : "; ") + problem;
}

void Problems::expectZero(const ImageView& image, std::uint32_t address, std::uint32_t from, std::uint32_t to,
                          const std::string& what)
{
    for (std::uint32_t offset = from; offset < to; offset += 4) {
        const std::uint32_t word = image.u32(address + offset, what);
        if (word)
            add(what + " at offset " + std::to_string(offset) + " is " + hex(word) + ", not 0");
    }
}

std::string Problems::text() const
{
    const std::string found = count_ > 3 ? text_ + "; and " + std::to_string(count_ - 3) + " more" : text_;
    return where_.empty() ? found : found + " (" + where_ + ")";
}

// ---------------------------------------------------------------- what the rows read

ModuleRecords::ModuleRecords(std::string path, CallObserver* observer)
    : path_(std::move(path)), fileName_(fileNameOf(path_)), gauge_(gaugeNameOf(path_)), observer_(observer)
{
}

void ModuleRecords::load()
{
    module_ = std::make_unique<Module>(path_, Module::From::loader, observer_);
}

std::optional<std::uint32_t> ModuleRecords::header()
{
    const std::uint32_t a = image().u32(module().linkage() + L::linkage::gaugeHeader, "Linkage gauge header");
    if (!image().contains(a, L::header::size))
        return std::nullopt;
    return a;
}

const std::vector<Element>* ModuleRecords::elements()
{
    if (!elements_) {
        elements_.emplace();
        if (const std::optional<std::uint32_t> a = header()) {
            try {
                *elements_ = readElementTree(image(), image().u32(*a + L::header::elementList, "header"));
            } catch (const Error& error) {
                treeError_ = error.what();
            }
        }
    }
    return *elements_ ? &**elements_ : nullptr;
}

const std::map<std::int32_t, Bitmap>* ModuleRecords::bitmaps()
{
    if (!bitmaps_) {
        try {
            bitmaps_ = &module().bitmaps();
        } catch (const Error& error) {
            bitmaps_ = nullptr;
            bitmapsError_ = error.what();
        }
    }
    return *bitmaps_;
}

const Bitmap* ModuleRecords::background()
{
    const std::vector<Element>* tree = elements();
    const std::map<std::int32_t, Bitmap>* all = bitmaps();
    if (!tree || !all)
        return nullptr;
    const auto found = all->find(tree->front().resourceId);
    return found == all->end() ? nullptr : &found->second;
}

bool ModuleRecords::versionRead()
{
    if (!versionTried_) {
        versionTried_ = true;
        try {
            version_ = module().file().version();
            versionReadable_ = true;
        } catch (const Error& error) {
            versionError_ = error.what();
        }
    }
    return versionReadable_;
}

const VersionInfo* ModuleRecords::version()
{
    return versionRead() && version_ ? &*version_ : nullptr;
}

// ---------------------------------------------------------------- the file and its exports

void checkFileName(Checker& c, ModuleRecords& m)
{
    c.expect("file: named <gauge>.gau", m.gauge() != m.fileName(), "the file name does not end in .gau");
}

void checkExportsPresent(Checker& c, ModuleRecords& m)
{
    const std::string name = "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present";
    // A file that cannot be read as a module is bad input, not a module that fails
    // checks: the one line from the reader goes to the caller.
    checkModuleFile(m.path());
    c.running(0, name);
    try {
        m.load();
    } catch (const Error& error) {
        // The loader's refusal, or missing exports, leave nothing more to check.
        c.expect(name, false, error.what());
        c.endModule();
        return;
    }
    c.expect(name, true);
}

void checkExportName(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    c.expect("exports: directory name", image.exportName() == m.fileName(),
             "the export directory is named \"" + printable(image.exportName()) + "\", not \"" +
                 printable(m.fileName()) + "\"");
}

void checkExportsExact(Checker& c, ModuleRecords& m)
{
    Problems entries;
    for (const Export& e : m.image().exports())
        if (!((e.ordinal == 1 && e.name == "ImportTable") || (e.ordinal == 2 && e.name == "Linkage")))
            entries.add("extra export " + (e.name.empty() ? std::string("(no name)") : printable(e.name)) + " @" +
                        std::to_string(e.ordinal));
    c.expect("exports: exactly ImportTable @1 and Linkage @2", entries);
}

void checkExportsData(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    Problems data;
    for (const Export& e : image.exports())
        if (image.isCode(e.address))
            data.add((e.name.empty() ? "@" + std::to_string(e.ordinal) : printable(e.name)) + " at " +
                     image.place(e.address) + " lies in code");
    c.expect("exports: data, not code", data);
}

// ---------------------------------------------------------------- load hygiene

// PE hygiene, judged as warnings: what lets a loader map the module safely
// (relocatable, anywhere, with data that cannot run as code and code that cannot be
// written). Old tools made modules without these that still load, so none of them
// alone fails a module; one the loader then cannot place fails its load check.

void checkWritableCode(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    Problems writableCode;
    for (const Section& section : image.sections())
        if (section.writable && section.executable)
            writableCode.add("section " + (section.name.empty() ? std::string("(unnamed)") : section.name) + " (" +
                             std::to_string(section.size) + " bytes at image offset " +
                             hex(section.address - image.base()) + ") is both writable and executable");
    c.warn("PE: no section both writable and executable", writableCode);
}

void checkRelocations(Checker& c, ModuleRecords& m)
{
    const LoadSafety safety = readLoadSafety(m.module().file());
    Problems relocations;
    if (safety.relocationRva == 0 || safety.relocationSize == 0)
        relocations.add("the base relocation directory is empty (address " + hex(safety.relocationRva) + ", size " +
                        std::to_string(safety.relocationSize) +
                        "): the module loads only at its preferred base, and fails where that is taken");
    c.warn("PE: base relocations present", relocations);
}

void checkNx(Checker& c, ModuleRecords& m)
{
    const LoadSafety safety = readLoadSafety(m.module().file());
    Problems nx;
    if (!(safety.dllCharacteristics & LoadSafety::nxCompatible))
        nx.add("DllCharacteristics " + hex(safety.dllCharacteristics) +
               " lacks NX compatibility (0x100): its data may run as code");
    c.warn("PE: NX compatible (DllCharacteristics 0x100)", nx);
}

void checkDynamicBase(Checker& c, ModuleRecords& m)
{
    const LoadSafety safety = readLoadSafety(m.module().file());
    Problems dynamicBase;
    if (!(safety.dllCharacteristics & LoadSafety::dynamicBase))
        dynamicBase.add("DllCharacteristics " + hex(safety.dllCharacteristics) +
                        " lacks dynamic base (0x40): it loads at the same address every time");
    c.warn("PE: dynamic base (DllCharacteristics 0x40)", dynamicBase);
}

// ---------------------------------------------------------------- ImportTable, Linkage, the header

void checkImportTable(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    const std::uint32_t it = m.module().importTable();
    Problems importTable;
    if (const std::uint32_t id = image.u32(it + L::importTable::identifier, "ImportTable"); id != 0xF)
        importTable.add("identifier is " + hex(id) + ", not 0xF");
    if (const std::uint32_t pointer = image.u32(it + L::importTable::services, "ImportTable"); pointer)
        importTable.add("the service-table pointer is " + hex(pointer) + " before the host wrote it, not null");
    importTable.expectZero(image, it, 8, L::importTable::size, "ImportTable word");
    importTable.at("ImportTable at " + image.place(it));
    c.expect("ImportTable: identifier, null pointer, zero words", importTable);
}

void checkLinkage(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    const LinkageInfo k = readLinkage(image, m.module().linkage());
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
    linkage.at("Linkage at " + image.place(m.module().linkage()));
    c.expect("Linkage: id, routines, zero words, header, null", linkage);
}

void checkHeaderInside(Checker& c, ModuleRecords& m)
{
    const std::uint32_t a = m.image().u32(m.module().linkage() + L::linkage::gaugeHeader, "Linkage gauge header");
    c.expect("header: inside the module", m.header().has_value(),
             "the gauge header at " + hex(a) + " does not lie inside the module");
}

void checkHeaderVersion(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    const std::int32_t version = m.image().i32(*a + L::header::version, "header");
    c.expect("header: version 610", version == L::header::expectedVersion,
             "version is " + std::to_string(version) + ", not 610 (the header at " + m.image().place(*a) + ")");
}

void checkHeaderName(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    const ImageView& image = m.image();
    std::string name;
    std::string nameError;
    try {
        name = image.cstring(image.u32(*a + L::header::name, "header"), 255, "gauge name");
    } catch (const Error& error) {
        nameError = error.what();
    }
    c.expect("header: name equals the file name", nameError.empty() && name == m.gauge(),
             nameError.empty() ? "the name is \"" + name + "\", not \"" + m.gauge() + "\" (the header at " +
                                     image.place(*a) + ")"
                               : nameError);
}

void checkHeaderElementList(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    const ImageView& image = m.image();
    Problems list;
    const std::uint32_t elementList = image.u32(*a + L::header::elementList, "header");
    if (!image.contains(elementList, 8))
        list.add("the element list " + hex(elementList) + " does not lie inside the module");
    else if (!image.u32(elementList, "element list"))
        list.add("the element list is empty");
    else if (image.u32(elementList + 4, "element list"))
        list.add("the element list holds more than the root element");
    list.at("the list at " + image.place(elementList));
    c.expect("header: element list holds the root, then null", list);
}

void checkHeaderRoutines(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    const ImageView& image = m.image();
    Problems routines;
    const char* names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::uint32_t routine = image.u32(*a + L::header::query + 4 * i, "header");
        if (!image.isCode(routine))
            routines.add(std::string(names[i]) + " routine at " + image.place(routine) + " is not code of the module");
    }
    routines.at("the header at " + image.place(*a));
    c.expect("header: seven routines are code", routines);
}

void checkHeaderFields(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    const ImageView& image = m.image();
    Problems fields;
    if (const std::uint32_t reserved = image.u32(*a + L::header::reserved, "header"); reserved)
        fields.add("the reserved word is " + hex(reserved));
    if (const std::int32_t first = image.i32(*a + L::header::firstSize, "header"); first != 100)
        fields.add("the first size field is " + std::to_string(first) + ", not 100");
    if (const std::int32_t second = image.i32(*a + L::header::secondSize, "header"); second != 0)
        fields.add("the second size field is " + std::to_string(second) + ", not 0");
    fields.at("the header at " + image.place(*a));
    c.expect("header: reserved 0, size fields 100 and 0", fields);
}

void checkHeaderHostWords(Checker& c, ModuleRecords& m)
{
    const std::optional<std::uint32_t> a = m.header();
    if (!a)
        return;
    Problems hostWords;
    hostWords.expectZero(m.image(), *a, L::header::hostWords, L::header::size, "host word");
    hostWords.at("the header at " + m.image().place(*a));
    c.expect("header: host words zero", hostWords);
}

// ---------------------------------------------------------------- the elements

namespace {

// "element #3 (icon): ".
std::string elementName(const Element& e)
{
    return "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + "): ";
}

// Every finding on an element names its record and where it is drawn.
std::string elementPlace(const ImageView& image, const Element& e)
{
    return "the record at " + image.place(e.address) + ", drawn at " + pointText(e.x, e.y);
}

// The elements to judge: none when the tree cannot be read (elements.tree says so).
const std::vector<Element>& elementsOf(ModuleRecords& m)
{
    static const std::vector<Element> none;
    const std::vector<Element>* elements = m.elements();
    return elements ? *elements : none;
}

} // namespace

void checkElementTree(Checker& c, ModuleRecords& m)
{
    if (!m.header())
        return;
    c.expect("elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)",
             m.elements() != nullptr, m.treeError());
}

void checkRoot(Checker& c, ModuleRecords& m)
{
    const std::vector<Element>* elements = m.elements();
    if (!elements)
        return;
    const Element& root = elements->front();
    c.expect("elements: the root is a static image of bitmap 0x1000 at (0,0)",
             root.kind == L::kind::staticImage && root.resourceId == 0x1000 && root.x == 0 && root.y == 0,
             std::string("the root is a ") + kindName(root.kind) + " of bitmap " +
                 hex(static_cast<std::uint32_t>(root.resourceId)) + " at " + pointText(root.x, root.y) +
                 " (the record at " + m.image().place(root.address) + ")");
}

void checkElementsWritable(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    for (const Element& e : elementsOf(m))
        c.expect(elementName(e) + "in writable data",
                 isWritableData(image, e.address) && isWritableData(image, e.address + e.size() - 1),
                 "the record at " + image.place(e.address) + " does not lie in the module's writable data");
}

void checkElementsHeaderPointer(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    const std::vector<Element>& elements = elementsOf(m);
    const std::uint32_t header = elements.empty() ? 0 : *m.header();
    for (const Element& e : elements) {
        c.expect(elementName(e) + "points to the gauge header", e.gaugeHeader == header,
                 "the gauge header pointer is " + image.place(e.gaugeHeader) + ", not the header at " +
                     image.place(header) + " (" + elementPlace(image, e) + ")");
    }
}

void checkElementsHostWords(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    for (const Element& e : elementsOf(m)) {
        const std::uint32_t a = e.address;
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
            host.expectZero(image, v.address, 4, L::variable::size,
                            "variable at offset " + std::to_string(v.address - a) + " (host words and value)");
        host.at(elementPlace(image, e));
        c.expect(elementName(e) + "host words zero", host);
    }
}

void checkElementsReserved(Checker& c, ModuleRecords& m)
{
    for (const Element& e : elementsOf(m)) {
        Problems reserved;
        if (e.reservedPointer)
            reserved.add("the reserved pointer is " + hex(e.reservedPointer));
        for (std::uint32_t word : e.reserved)
            if (word)
                reserved.add("a reserved word is " + hex(word));
        if (e.kind == L::kind::slider && e.padding)
            reserved.add("the padding word is " + hex(e.padding));
        reserved.at(elementPlace(m.image(), e));
        c.expect(elementName(e) + "reserved pointer and words zero", reserved);
    }
}

void checkElementsOffset(Checker& c, ModuleRecords& m)
{
    for (const Element& e : elementsOf(m))
        if (e.kind != L::kind::needle)
            c.expect(elementName(e) + "offset (0,0)", e.offsetX == 0 && e.offsetY == 0,
                     "the offset is " + pointText(e.offsetX, e.offsetY) + " (" + elementPlace(m.image(), e) + ")");
}

void checkElementsImageFlags(Checker& c, ModuleRecords& m)
{
    for (const Element& e : elementsOf(m)) {
        Problems flags;
        if (e.imageFlags & L::element::hideBit)
            flags.add("the hide bit is set in the static record");
        if (e.imageFlags & ~(0x7u | 0x4000u | L::element::hideBit))
            flags.add("image flags " + hex(e.imageFlags) + " carry bits other than 0x1, 0x2, 0x4 and 0x4000");
        flags.at(elementPlace(m.image(), e));
        c.expect(elementName(e) + "image flags", flags);
    }
}

void checkElementsBitmaps(Checker& c, ModuleRecords& m)
{
    // A module whose bitmaps cannot be read has that said by bitmaps.readable.
    const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps();
    for (const Element& e : elementsOf(m)) {
        Problems found;
        if (e.kind == L::kind::string) {
            if (e.resourceId != -1)
                found.add("a string element names bitmap " + std::to_string(e.resourceId) + ", not -1");
        } else if (bitmaps) {
            const std::int32_t count = e.kind == L::kind::icon ? e.imageCount : 1;
            for (std::int32_t k = 0; k < count; ++k) {
                const std::int32_t id = e.resourceId + L::icon::imageStep * k;
                if (!bitmaps->count(id))
                    found.add("bitmap " + hex(static_cast<std::uint32_t>(id)) + " is missing");
            }
        }
        found.at(elementPlace(m.image(), e));
        c.expect(elementName(e) + (e.kind == L::kind::icon ? "its images are bitmaps of the module" : "its bitmap"),
                 found);
    }
}

void checkNeedleTables(Checker& c, ModuleRecords& m)
{
    for (const Element& e : elementsOf(m)) {
        if (e.kind != L::kind::needle)
            continue;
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
        table.at(elementPlace(m.image(), e) + ", its table at " + m.image().place(e.table));
        c.expect(elementName(e) + "nonlinearity table", table);
    }
}

void checkNeedlePoints(Checker& c, ModuleRecords& m)
{
    const Bitmap* background = m.background();
    if (!background)
        return;
    // A row's point is the target the needle turns toward. Any point gives a
    // direction, and a dial's marks may sit on or just past the edge of the face,
    // so points within half the background's size beyond it pass; one farther out
    // lies off anything the gauge draws, the mark of coordinates in other units or
    // of another picture.
    const std::int64_t w = background->width, h = background->height;
    for (const Element& e : elementsOf(m)) {
        if (e.kind != L::kind::needle)
            continue;
        Problems outside;
        for (std::size_t r = 0; r < e.rows.size(); ++r) {
            const TableRow& row = e.rows[r];
            if (2 * static_cast<std::int64_t>(row.x) < -w || 2 * static_cast<std::int64_t>(row.x) > 3 * w ||
                2 * static_cast<std::int64_t>(row.y) < -h || 2 * static_cast<std::int64_t>(row.y) > 3 * h)
                outside.add("row " + std::to_string(r + 1) + " (value " + shortNumber(row.value) + ") points at " +
                            pointText(row.x, row.y) + ", beyond the " + dimensions(background->width, background->height) +
                            " background by more than half its size");
        }
        outside.at(elementPlace(m.image(), e) + ", its table at " + m.image().place(e.table));
        c.expect(elementName(e) + "table points on or near the background", outside);
    }
}

void checkStringFields(Checker& c, ModuleRecords& m)
{
    const ImageView& image = m.image();
    for (const Element& e : elementsOf(m)) {
        if (e.kind != L::kind::string)
            continue;
        const std::uint32_t a = e.address;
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
        text.at(elementPlace(image, e));
        c.expect(elementName(e) + "string fields", text);
    }
}

void checkSliderScales(Checker& c, ModuleRecords& m)
{
    for (const Element& e : elementsOf(m))
        if (e.kind == L::kind::slider)
            c.expect(elementName(e) + "scales are finite", std::isfinite(e.xScale) && std::isfinite(e.yScale),
                     "the scales are " + shortNumber(e.xScale) + " and " + shortNumber(e.yScale) + " (" +
                         elementPlace(m.image(), e) + ")");
}

// ---------------------------------------------------------------- the resources

void checkBitmapsReadable(Checker& c, ModuleRecords& m)
{
    c.expect("bitmaps: every bitmap resource can be read", m.bitmaps() != nullptr, m.bitmapsError());
}

void checkBackgroundBitmap(Checker& c, ModuleRecords& m)
{
    if (const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps())
        c.expect("bitmaps: the background 0x1000 is present", bitmaps->count(0x1000) > 0,
                 "the module carries no bitmap 0x1000");
}

void checkBitmapFormats(Checker& c, ModuleRecords& m)
{
    const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps();
    if (!bitmaps)
        return;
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
}

void checkVersionReadable(Checker& c, ModuleRecords& m)
{
    c.expect("version resource: can be read", m.versionRead(), m.versionError());
}

void checkVersionPresent(Checker& c, ModuleRecords& m)
{
    if (m.versionRead())
        c.expect("version resource: present", m.version() != nullptr, "the module carries no version resource");
}

void checkVersionFields(Checker& c, ModuleRecords& m)
{
    const VersionInfo* found = m.version();
    if (!found)
        return;
    // Without fixed file information every number reads 0.
    const pe::FixedFileInfo v = found->fixed.value_or(pe::FixedFileInfo{});
    const VersionInfo::StringTable& table = found->stringTable();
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
    if (table.key != "040904b0")
        p.add("the string table is \"" + table.key + "\", not \"040904b0\"");
    if (table.strings.count("CompanyName") == 0 || table.strings.at("CompanyName").empty())
        p.add("no CompanyName string");
    const auto product = table.strings.find("ProductName");
    if (product == table.strings.end() || product->second != m.gauge())
        p.add("ProductName is \"" + (product == table.strings.end() ? std::string() : product->second) + "\", not \"" +
              m.gauge() + "\"");
    if (found->translations != std::vector<std::uint32_t>{0x04B00409})
        p.add("the translation entry is not 0x0409, 0x04B0");
    c.expect("version resource: 1.0.0.0, flags 0, OS 0x10004, type 1, 040904b0, ProductName, translation", p);
}

void checkVersionSubtypeAndDate(Checker& c, ModuleRecords& m)
{
    const VersionInfo* found = m.version();
    if (!found)
        return;
    const pe::FixedFileInfo fixed = found->fixed.value_or(pe::FixedFileInfo{});
    const pe::FixedFileInfo* v = &fixed;
    // A library has no subtype (that field is for drivers and fonts), and the date
    // fields stay zero: a gauge's version is its version numbers alone.
    Problems zero;
    if (v->fileSubtype != 0)
        zero.add("file subtype is " + hex(v->fileSubtype) + ", not 0");
    if (v->fileDateMs != 0 || v->fileDateLs != 0)
        zero.add("file date is " + hex(v->fileDateMs) + ":" + hex(v->fileDateLs) + ", not 0:0");
    c.expect("version resource: file subtype and file date zero", zero);
}

} // namespace ph
