// The rows of the records stage: the file, its exports and load hygiene, the
// records as a host first meets them (ImportTable, Linkage, the gauge header, every
// element), and what those rows read. Nothing here runs module code but loading it.
#include "judge/check_stages.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "read/layout.h"

#include <cmath>

namespace ph {

namespace L = layout;

// ---------------------------------------------------------------- what the rows read

ModuleRecords::ModuleRecords(std::shared_ptr<const ModuleFile> file, CallObserver* observer)
    : file_(std::move(file)), path_(file_->name()), fileName_(fileNameOf(path_)), gauge_(gaugeNameOf(path_)),
      observer_(observer)
{
}

// Builds the module through the loader. If construction throws, module_ is never assigned, and the
// error reaches the exports.present row. Every row below it reaches the records through module()
// and so depends on this call having succeeded.
void ModuleRecords::load()
{
    module_ = std::make_unique<Module>(file_, Module::From::loader, observer_);
}

// Follows the Linkage record's gauge-header pointer. The pointer counts only when all
// L::header::size bytes of the header lie inside the image. When they don't, each header row
// returns early and only records.header-inside reports it.
std::optional<std::uint32_t> ModuleRecords::header()
{
    const std::uint32_t a = image().u32(module().linkage() + L::linkage::gaugeHeader, "Linkage gauge header");
    if (!image().contains(a, L::header::size))
        return std::nullopt;
    return a;
}

// Reads the element tree once and caches it. The outer optional marks that a read was attempted;
// the inner one holds the tree. The inner one stays empty when there is no header or the read
// threw, so every later call returns the same pointer or the same null.
const std::vector<Element>* ModuleRecords::elements()
{
    if (!elements_) {
        // Emplacing before the read means a missing header or a failed read is remembered as "no
        // tree" and is not tried again by the next row.
        elements_.emplace();
        if (const std::optional<std::uint32_t> a = header()) {
            try {
                *elements_ = readElementTree(image(), image().u32(*a + L::header::elementList, "header"));
            } catch (const Error& error) {
                // The message is kept for elements.tree to report. When the header itself is
                // missing, treeError_ stays empty, but that row skips that case anyway.
                treeError_ = error.what();
            }
        }
    }
    // Null when there is no header or the tree could not be read, so callers never see a half-read
    // tree.
    return *elements_ ? &**elements_ : nullptr;
}

// Same caching scheme as elements(). The outer optional means tried, and the stored pointer is
// null when reading the module's bitmaps threw.
const std::map<std::int32_t, Bitmap>* ModuleRecords::bitmaps()
{
    if (!bitmaps_) {
        try {
            // Keeps the address of the module's own map, so the map must outlive these records. No
            // copy is made.
            bitmaps_ = &module().bitmaps();
        } catch (const Error& error) {
            bitmaps_ = nullptr;
            bitmapsError_ = error.what();
        }
    }
    // Returns the cached pointer, null after a failed read, on every call after the first.
    return *bitmaps_;
}

// The background is the bitmap named by the first element of the tree, the root. The result is
// null when either the tree or the bitmaps are unreadable, or when the root's resource id is not
// among the bitmaps.
const Bitmap* ModuleRecords::background()
{
    const std::vector<Element>* tree = elements();
    const std::map<std::int32_t, Bitmap>* all = bitmaps();
    if (!tree || !all)
        return nullptr;
    const auto found = all->find(tree->front().resourceId);
    return found == all->end() ? nullptr : &found->second;
}

// Attempts the version read once. versionReadable_ turns true only when the read returned without
// throwing. A failure leaves its message in versionError_.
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
    // A readable version can still hold no value, so both conditions must hold before a pointer is
    // handed out.
    return versionRead() && version_ ? &*version_ : nullptr;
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
    // The address goes through image.place and the drawn position through pointText, so every
    // element finding reads the same way.
    return "the record at " + image.place(e.address) + ", drawn at " + pointText(e.x, e.y);
}

// The elements to judge: none when the tree cannot be read (elements.tree says so).
const std::vector<Element>& elementsOf(ModuleRecords& m)
{
    // A function-local static gives a reference that stays valid after the call when there is no
    // tree. Each per-element row then simply loops zero times and reports nothing.
    static const std::vector<Element> none;
    const std::vector<Element>* elements = m.elements();
    return elements ? *elements : none;
}


// ---------------------------------------------------------------- the rows

constexpr RecordsRow records[] = {
    // ---------------------------------------------------------------- the file and its exports

    {"file.name", "the file name ends in .gau",
     [](Checker& c, ModuleRecords& m) {
         // gauge() and fileName() are both derived from the path in the constructor. The row
         // passes when they differ, which is taken to mean that a .gau suffix was stripped.
         c.expect("file: named <gauge>.gau", m.gauge() != m.fileName(), "the file name does not end in .gau");
     }},
    {"exports.present", "the loader accepts the module, which exports ImportTable @1 and Linkage @2", setup,
     [](Checker& c, ModuleRecords& m) {
         const std::string name = "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present";
         c.running(0, name);
         // Loading happens inside this row, so this row must come before every row that touches
         // module().
         try {
             m.load();
         } catch (const Error& error) {
             // The loader's refusal, or missing exports, leave nothing more to check.
             c.expect(name, false, error.what());
             // The failure is recorded first. Returning right after endModule keeps the rest of
             // this row away from a module that never loaded.
             c.endModule();
             return;
         }
         c.expect(name, true);
     }},
    {"exports.directory-name", "the export directory is named after the file",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         // The export directory name must match the file name exactly. printable() is applied only
         // to the message text.
         c.expect("exports: directory name", image.exportName() == m.fileName(),
                  "the export directory is named \"" + printable(image.exportName()) + "\", not \"" +
                      printable(m.fileName()) + "\"");
     }},
    {"exports.exact", "the module exports ImportTable @1 and Linkage @2 and nothing else",
     [](Checker& c, ModuleRecords& m) {
         Problems entries;
         // Only extras are collected here. A correct name at the wrong ordinal, such as Linkage
         // @1, is also reported as extra. An absent export is left to the loader in
         // exports.present.
         for (const Export& e : m.image().exports())
             if (!((e.ordinal == 1 && e.name == "ImportTable") || (e.ordinal == 2 && e.name == "Linkage")))
                 entries.add("extra export " + (e.name.empty() ? std::string("(no name)") : printable(e.name)) + " @" +
                             std::to_string(e.ordinal));
         c.expect("exports: exactly ImportTable @1 and Linkage @2", entries);
     }},
    {"exports.data", "both exports are data, outside code sections",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         Problems data;
         // An export without a name is identified by its ordinal, as in "@2".
         for (const Export& e : image.exports())
             if (image.isCode(e.address))
                 data.add((e.name.empty() ? "@" + std::to_string(e.ordinal) : printable(e.name)) + " at " +
                          image.place(e.address) + " lies in code");
         c.expect("exports: data, not code", data);
     }},
    // ---------------------------------------------------------------- load hygiene

    // PE hygiene, judged as warnings: what lets a loader map the module safely
    // (relocatable, anywhere, with data that cannot run as code and code that cannot be
    // written). Old tools made modules without these that still load, so none of them
    // alone fails a module; one the loader then cannot place fails its load check.

    {"hygiene.writable-code", "no section is both writable and executable (a warning)",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         Problems writableCode;
         // Each offending section is reported with its offset from the image base, address minus
         // base(), rather than its absolute address.
         for (const Section& section : image.sections())
             if (section.writable && section.executable)
                 writableCode.add("section " + (section.name.empty() ? std::string("(unnamed)") : section.name) + " (" +
                                  std::to_string(section.size) + " bytes at image offset " +
                                  hex(section.address - image.base()) + ") is both writable and executable");
         // warn rather than expect: as the comment above says, none of these checks alone fails a
         // module.
         c.warn("PE: no section both writable and executable", writableCode);
     }},
    {"hygiene.relocations", "the base relocation directory is not empty (a warning)",
     [](Checker& c, ModuleRecords& m) {
         // Each hygiene row reads the load-safety fields afresh from the file, so the rows do not
         // depend on one another.
         const LoadSafety safety = readLoadSafety(m.module().file());
         Problems relocations;
         // Either a zero address or a zero size counts as an empty directory.
         if (safety.relocationRva == 0 || safety.relocationSize == 0)
             relocations.add("the base relocation directory is empty (address " + hex(safety.relocationRva) + ", size " +
                             std::to_string(safety.relocationSize) +
                             "): the module loads only at its preferred base, and fails where that is taken");
         c.warn("PE: base relocations present", relocations);
     }},
    {"hygiene.nx", "DllCharacteristics has NX compatibility, 0x100 (a warning)",
     [](Checker& c, ModuleRecords& m) {
         const LoadSafety safety = readLoadSafety(m.module().file());
         Problems nx;
         // A warning is added only when the NX bit is clear. Other DllCharacteristics bits are
         // ignored here.
         if (!(safety.dllCharacteristics & LoadSafety::nxCompatible))
             nx.add("DllCharacteristics " + hex(safety.dllCharacteristics) +
                    " lacks NX compatibility (0x100): its data may run as code");
         c.warn("PE: NX compatible (DllCharacteristics 0x100)", nx);
     }},
    {"hygiene.dynamic-base", "DllCharacteristics has dynamic base, 0x40 (a warning)",
     [](Checker& c, ModuleRecords& m) {
         const LoadSafety safety = readLoadSafety(m.module().file());
         Problems dynamicBase;
         // Same test as the NX row, applied to the dynamic-base bit.
         if (!(safety.dllCharacteristics & LoadSafety::dynamicBase))
             dynamicBase.add("DllCharacteristics " + hex(safety.dllCharacteristics) +
                             " lacks dynamic base (0x40): it loads at the same address every time");
         c.warn("PE: dynamic base (DllCharacteristics 0x40)", dynamicBase);
     }},
    // ---------------------------------------------------------------- ImportTable, Linkage, the header

    {"records.import-table", "ImportTable: identifier 0xF, a null service-table pointer, zero words",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         const std::uint32_t it = m.module().importTable();
         Problems importTable;
         // The identifier and the service-table pointer are checked first. The remaining bytes,
         // from offset 8 up to the record's size, must all be zero.
         if (const std::uint32_t id = image.u32(it + L::importTable::identifier, "ImportTable"); id != 0xF)
             importTable.add("identifier is " + hex(id) + ", not 0xF");
         if (const std::uint32_t pointer = image.u32(it + L::importTable::services, "ImportTable"); pointer)
             importTable.add("the service-table pointer is " + hex(pointer) + " before the host wrote it, not null");
         importTable.expectZero(image, it, 8, L::importTable::size, "ImportTable word");
         // at() attaches the record's place to every problem collected above.
         importTable.at("ImportTable at " + image.place(it));
         c.expect("ImportTable: identifier, null pointer, zero words", importTable);
     }},
    {"records.linkage", "Linkage: id 0x13, two routines that are code, zero words, the header, a null pointer",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         // readLinkage decodes the whole record, so each field below is compared against its
         // expected value with no further reads.
         const LinkageInfo k = readLinkage(image, m.module().linkage());
         Problems linkage;
         if (k.id != L::linkage::expectedId)
             linkage.add("id is " + hex(k.id) + ", not 0x13");
         // Both module init and module deinit must point into the module's code, not merely
         // somewhere inside the image.
         if (!image.isCode(k.moduleInit))
             linkage.add("module init at " + image.place(k.moduleInit) + " is not code of the module");
         if (!image.isCode(k.moduleDeinit))
             linkage.add("module deinit at " + image.place(k.moduleDeinit) + " is not code of the module");
         for (std::uint32_t word : k.reserved)
             if (word)
                 linkage.add("a reserved word is " + hex(word) + ", not 0");
         // This is the same containment test header() applies, so this finding and
         // records.header-inside agree.
         if (!image.contains(k.gaugeHeader, L::header::size))
             linkage.add("the gauge header pointer " + hex(k.gaugeHeader) + " lies outside the module");
         if (k.reservedPointer)
             linkage.add("the reserved pointer is " + hex(k.reservedPointer) + ", not null");
         linkage.at("Linkage at " + image.place(m.module().linkage()));
         c.expect("Linkage: id, routines, zero words, header, null", linkage);
     }},
    {"records.header-inside", "the gauge header lies inside the module",
     [](Checker& c, ModuleRecords& m) {
         // The raw pointer is read again only so the message can show its value when header() has
         // rejected it.
         const std::uint32_t a = m.image().u32(m.module().linkage() + L::linkage::gaugeHeader, "Linkage gauge header");
         c.expect("header: inside the module", m.header().has_value(),
                  "the gauge header at " + hex(a) + " does not lie inside the module");
     }},
    {"records.header-version", "the gauge header's version is 610",
     [](Checker& c, ModuleRecords& m) {
         // Without a header there is nothing to read. The missing header is reported once, by
         // records.header-inside, not by every header row.
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         // The version is read as signed, so a negative value prints as negative in the message.
         const std::int32_t version = m.image().i32(*a + L::header::version, "header");
         c.expect("header: version 610", version == L::header::expectedVersion,
                  "version is " + std::to_string(version) + ", not 610 (the header at " + m.image().place(*a) + ")");
     }},
    {"records.header-name", "the gauge header's name is the file name without .gau",
     [](Checker& c, ModuleRecords& m) {
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         const ImageView& image = m.image();
         std::string name;
         std::string nameError;
         try {
             // The name is read as a C string of at most 255 characters. A bad pointer or an
             // overlong name throws, and that message replaces the comparison message.
             name = image.cstring(image.u32(*a + L::header::name, "header"), 255, "gauge name");
         } catch (const Error& error) {
             nameError = error.what();
         }
         // The row passes only when the read succeeded and the name equals gauge() exactly.
         c.expect("header: name equals the file name", nameError.empty() && name == m.gauge(),
                  nameError.empty() ? "the name is \"" + name + "\", not \"" + m.gauge() + "\" (the header at " +
                                          image.place(*a) + ")"
                                    : nameError);
     }},
    {"records.header-element-list", "the header's element list holds the root element, then null",
     [](Checker& c, ModuleRecords& m) {
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         const ImageView& image = m.image();
         Problems list;
         // The list must be two words: a non-zero root pointer, then a null terminator.
         const std::uint32_t elementList = image.u32(*a + L::header::elementList, "header");
         // The else-if order matters. Neither word is read unless both 8 bytes lie in the image,
         // and the terminator is checked only once a root exists.
         if (!image.contains(elementList, 8))
             list.add("the element list " + hex(elementList) + " does not lie inside the module");
         else if (!image.u32(elementList, "element list"))
             list.add("the element list is empty");
         else if (image.u32(elementList + 4, "element list"))
             list.add("the element list holds more than the root element");
         // The place is attached even when the list pointer lies outside the image, so the message
         // still shows where it pointed.
         list.at("the list at " + image.place(elementList));
         c.expect("header: element list holds the root, then null", list);
     }},
    {"records.header-routines", "the header's seven routines are code of the module",
     [](Checker& c, ModuleRecords& m) {
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         const ImageView& image = m.image();
         Problems routines;
         const char* names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
         // The seven routine pointers are consecutive words starting at L::header::query, in the
         // order of names. For example, i = 3 reads query + 12, the update routine.
         for (std::uint32_t i = 0; i < 7; ++i) {
             const std::uint32_t routine = image.u32(*a + L::header::query + 4 * i, "header");
             if (!image.isCode(routine))
                 routines.add(std::string(names[i]) + " routine at " + image.place(routine) + " is not code of the module");
         }
         routines.at("the header at " + image.place(*a));
         c.expect("header: seven routines are code", routines);
     }},
    {"records.header-fields", "the header's reserved word is 0, its size fields 100 and 0",
     [](Checker& c, ModuleRecords& m) {
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         const ImageView& image = m.image();
         Problems fields;
         // Three independent tests: the reserved word must be 0, the first size field 100, and the
         // second 0. Each failing field adds its own problem.
         if (const std::uint32_t reserved = image.u32(*a + L::header::reserved, "header"); reserved)
             fields.add("the reserved word is " + hex(reserved));
         if (const std::int32_t first = image.i32(*a + L::header::firstSize, "header"); first != 100)
             fields.add("the first size field is " + std::to_string(first) + ", not 100");
         if (const std::int32_t second = image.i32(*a + L::header::secondSize, "header"); second != 0)
             fields.add("the second size field is " + std::to_string(second) + ", not 0");
         fields.at("the header at " + image.place(*a));
         c.expect("header: reserved 0, size fields 100 and 0", fields);
     }},
    {"records.header-host-words", "the header's host words are zero",
     [](Checker& c, ModuleRecords& m) {
         const std::optional<std::uint32_t> a = m.header();
         if (!a)
             return;
         Problems hostWords;
         // Checks every byte from the first host word to the end of the header.
         hostWords.expectZero(m.image(), *a, L::header::hostWords, L::header::size, "host word");
         hostWords.at("the header at " + m.image().place(*a));
         c.expect("header: host words zero", hostWords);
     }},
    {"elements.tree", "the element tree can be read: kinds, sizes, 8-byte alignment, pointers inside the module",
     [](Checker& c, ModuleRecords& m) {
         // When the header is missing, the tree is not judged here, because records.header-inside
         // already said why it cannot exist.
         if (!m.header())
             return;
         c.expect("elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)",
                  m.elements() != nullptr, m.treeError());
     }},
    {"elements.root", "the root is a static image of bitmap 0x1000 at (0,0)",
     [](Checker& c, ModuleRecords& m) {
         const std::vector<Element>* elements = m.elements();
         if (!elements)
             return;
         // front() is the root. The message is built in full even when the test passes.
         const Element& root = elements->front();
         // The resource id is cast to unsigned so that hex() shows a negative id as its 32-bit
         // pattern.
         c.expect("elements: " + c.description(),
                  root.kind == L::kind::staticImage && root.resourceId == 0x1000 && root.x == 0 && root.y == 0,
                  std::string("the root is a ") + kindName(root.kind) + " of bitmap " +
                      hex(static_cast<std::uint32_t>(root.resourceId)) + " at " + pointText(root.x, root.y) +
                      " (the record at " + m.image().place(root.address) + ")");
     }},
    {"elements.writable", "each element record lies in writable data",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         // Checks both the first and the last byte of each record. For example, a 0x40-byte record
         // at 0x3000 tests 0x3000 and 0x303F.
         for (const Element& e : elementsOf(m))
             c.expect(elementName(e) + "in writable data",
                      isWritableData(image, e.address) && isWritableData(image, e.address + e.size() - 1),
                      "the record at " + image.place(e.address) + " does not lie in the module's writable data");
     }},
    {"elements.header-pointer", "each element points to the gauge header",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         const std::vector<Element>& elements = elementsOf(m);
         // A non-empty element list implies elements() succeeded, which needs a header, so
         // dereferencing header() is only reached when it has a value.
         const std::uint32_t header = elements.empty() ? 0 : *m.header();
         for (const Element& e : elements) {
             c.expect(elementName(e) + "points to the gauge header", e.gaugeHeader == header,
                      "the gauge header pointer is " + image.place(e.gaugeHeader) + ", not the header at " +
                          image.place(header) + " (" + elementPlace(image, e) + ")");
         }
     }},
    {"elements.host-words", "each element's host words, and its variables' host words and values, are zero",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         for (const Element& e : elementsOf(m)) {
             const std::uint32_t a = e.address;
             Problems host;
             // Two fixed spans apply to every kind: the bytes from hostWord16 up to offsetX, and
             // the 4-byte host pointer.
             host.expectZero(image, a, L::element::hostWord16, L::element::offsetX, "host word");
             host.expectZero(image, a, L::element::hostPointer, L::element::hostPointer + 4, "host pointer");
             auto expectZeroRanges = [&](const auto& ranges) {
                 for (const L::ByteRange& r : ranges)
                     host.expectZero(image, a, r.from, r.to, "host word");
             };
             // Each kind with extra host words has its own table of byte ranges. All of them are
             // checked relative to the element's address.
             switch (e.kind) {
             case L::kind::staticImage: expectZeroRanges(L::hostWords::staticImage); break;
             case L::kind::needle: expectZeroRanges(L::hostWords::needle); break;
             case L::kind::string: expectZeroRanges(L::hostWords::string); break;
             case L::kind::slider: expectZeroRanges(L::hostWords::slider); break;
             case L::kind::icon: expectZeroRanges(L::hostWords::icon); break;
             // A kind not listed has only the common spans checked.
             default: break;
             }
             // Each variable slot is zeroed from byte 4 up to L::variable::size. Its first word is
             // not part of this check. The message gives the slot's offset within the element.
             for (const VariableSlot& v : e.variables)
                 host.expectZero(image, v.address, 4, L::variable::size,
                                 "variable at offset " + std::to_string(v.address - a) + " (host words and value)");
             host.at(elementPlace(image, e));
             c.expect(elementName(e) + "host words zero", host);
         }
     }},
    {"elements.reserved", "each element's reserved pointer and words, and a slider's padding, are zero",
     [](Checker& c, ModuleRecords& m) {
         for (const Element& e : elementsOf(m)) {
             Problems reserved;
             // The reserved pointer, each reserved word and, for sliders only, the padding word
             // must be zero. Each non-zero one is listed separately.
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
     }},
    {"elements.offset", "each element but a needle has offset (0,0)",
     [](Checker& c, ModuleRecords& m) {
         // Needles are skipped, so only the other kinds must sit at offset (0,0).
         for (const Element& e : elementsOf(m))
             if (e.kind != L::kind::needle)
                 c.expect(elementName(e) + "offset (0,0)", e.offsetX == 0 && e.offsetY == 0,
                          "the offset is " + pointText(e.offsetX, e.offsetY) + " (" + elementPlace(m.image(), e) + ")");
     }},
    {"elements.image-flags", "each element's image flags hold only 0x1, 0x2, 0x4 and 0x4000, not the hide bit",
     [](Checker& c, ModuleRecords& m) {
         for (const Element& e : elementsOf(m)) {
             Problems flags;
             // The mask below also permits the hide bit, so a set hide bit is reported once, by
             // the line above, and not again as a stray bit. For example, with the hide bit clear,
             // 0x4003 passes and 0x4008 fails.
             if (e.imageFlags & L::element::hideBit)
                 flags.add("the hide bit is set in the static record");
             if (e.imageFlags & ~(0x7u | 0x4000u | L::element::hideBit))
                 flags.add("image flags " + hex(e.imageFlags) + " carry bits other than 0x1, 0x2, 0x4 and 0x4000");
             flags.at(elementPlace(m.image(), e));
             c.expect(elementName(e) + "image flags", flags);
         }
     }},
    {"elements.bitmaps", "each element's bitmap, and each of an icon's images, is a bitmap of the module",
     [](Checker& c, ModuleRecords& m) {
         // A module whose bitmaps cannot be read has that said by bitmaps.readable.
         const std::map<std::int32_t, Bitmap>* bitmaps = m.bitmaps();
         // A string element must name resource -1 instead of a bitmap. For every other kind,
         // bitmaps are looked up only when the map could be read.
         for (const Element& e : elementsOf(m)) {
             Problems found;
             if (e.kind == L::kind::string) {
                 if (e.resourceId != -1)
                     found.add("a string element names bitmap " + std::to_string(e.resourceId) + ", not -1");
             } else if (bitmaps) {
                 // An icon's images sit imageStep apart. With resourceId R and imageCount 3, the
                 // ids R, R + step and R + 2·step are looked up. A count of zero or less checks
                 // nothing.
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
     }},
    {"elements.needle-table", "each needle's table rows increase in value, are finite and have zero angles",
     [](Checker& c, ModuleRecords& m) {
         for (const Element& e : elementsOf(m)) {
             if (e.kind != L::kind::needle)
                 continue;
             Problems table;
             if (e.rows.empty())
                 table.add("the nonlinearity table has no rows");
             for (std::size_t r = 0; r < e.rows.size(); ++r) {
                 // Values must rise strictly. A NaN fails the comparison, so it also shows up as
                 // not increasing, besides the finiteness test. Row numbers in messages start at
                 // 1.
                 if (r > 0 && !(e.rows[r].value > e.rows[r - 1].value))
                     table.add("row " + std::to_string(r + 1) + " does not increase in value");
                 // signbit catches -0.0, which compares equal to 0.0 and would otherwise pass.
                 if (e.rows[r].angle != 0.0 || std::signbit(e.rows[r].angle))
                     table.add("row " + std::to_string(r + 1) + " has a non-zero angle");
                 if (!std::isfinite(e.rows[r].value))
                     table.add("row " + std::to_string(r + 1) + " has a value that is not finite");
             }
             table.at(elementPlace(m.image(), e) + ", its table at " + m.image().place(e.table));
             c.expect(elementName(e) + "nonlinearity table", table);
         }
     }},
    {"elements.needle-points",
     "each needle's table points lie on the background, or beyond it by at most half its size",
     [](Checker& c, ModuleRecords& m) {
         // When the background cannot be found, there is no size to judge the points against, so
         // the row reports nothing.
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
                 // Coordinates are doubled so that half the size needs no division. The rule -w/2
                 // ≤ x ≤ 3w/2 becomes -w ≤ 2x ≤ 3w, computed in 64 bits. With w = 200, x = 300
                 // passes and x = 301 fails, since 602 > 600.
                 if (2 * static_cast<std::int64_t>(row.x) < -w || 2 * static_cast<std::int64_t>(row.x) > 3 * w ||
                     2 * static_cast<std::int64_t>(row.y) < -h || 2 * static_cast<std::int64_t>(row.y) > 3 * h)
                     outside.add("row " + std::to_string(r + 1) + " (value " + shortNumber(row.value) + ") points at " +
                                 pointText(row.x, row.y) + ", beyond the " + dimensions(background->width, background->height) +
                                 " background by more than half its size");
             }
             outside.at(elementPlace(m.image(), e) + ", its table at " + m.image().place(e.table));
             c.expect(elementName(e) + "table points on or near the background", outside);
         }
     }},
    {"elements.string-fields",
     "each string: a null text pointer, maximum characters and box above 0, a NUL-padded printable font face",
     [](Checker& c, ModuleRecords& m) {
         const ImageView& image = m.image();
         for (const Element& e : elementsOf(m)) {
             if (e.kind != L::kind::string)
                 continue;
             const std::uint32_t a = e.address;
             Problems text;
             // The text pointer is read straight from the record, at L::string::textPointer.
             const std::uint32_t pointer = image.u32(a + L::string::textPointer, "text pointer");
             if (pointer)
                 text.add("the text pointer is " + hex(pointer) + " before the host wrote it, not null");
             if (e.maximumCharacters < 1)
                 text.add("maximum characters is " + std::to_string(e.maximumCharacters));
             if (e.boxWidth <= 0 || e.boxHeight <= 0)
                 text.add("text box " + dimensions(e.boxWidth, e.boxHeight));
             // Scans the fixed-size font face field. Bytes before the first NUL must be printable
             // ASCII. After the first NUL, any non-zero byte is a padding fault and stops the
             // scan.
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
             // A field with no NUL anywhere is unterminated. Otherwise a face whose decoded text
             // is empty, meaning the first byte is NUL, is still reported.
             if (!ended)
                 text.add("the font face is not NUL-terminated within 32 bytes");
             else if (e.fontFace.empty())
                 text.add("the font face is empty");
             // A zero trailing reference is allowed. A non-zero one must cover trailingWords words
             // inside the image.
             if (e.trailing && !image.contains(e.trailing, 4 * L::string::trailingWords))
                 text.add("the trailing reference " + hex(e.trailing) + " lies outside the module");
             text.at(elementPlace(image, e));
             c.expect(elementName(e) + "string fields", text);
         }
     }},
    {"elements.slider-scales", "each slider's scales are finite",
     [](Checker& c, ModuleRecords& m) {
         // Only sliders are checked here. NaN and infinite scales both fail, and both values are
         // printed in the message.
         for (const Element& e : elementsOf(m))
             if (e.kind == L::kind::slider)
                 c.expect(elementName(e) + "scales are finite", std::isfinite(e.xScale) && std::isfinite(e.yScale),
                          "the scales are " + shortNumber(e.xScale) + " and " + shortNumber(e.yScale) + " (" +
                              elementPlace(m.image(), e) + ")");
     }},
};

} // namespace

// The table lists exports.present before every row that uses the loaded module or its records.
std::span<const RecordsRow> recordRows()
{
    return records;
}

} // namespace ph
