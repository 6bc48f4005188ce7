// The module file reader: the parse (headers, sections, the image laid out, then
// each directory), handing each resource's bytes to its decoder (resources.h). Every record is copied whole out of
// the file through the checked window (pe_format.h, byte_window.h); every refusal
// is one line naming the file and the place.
#include "read/module_file.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace ph {

namespace {

// Rounds up to the next multiple of alignment, which must be non-zero. For example, 0x1234 with
// 0x1000 gives (0x1234 + 0xFFF) / 0x1000 * 0x1000 = 0x2000, and 0x2000 stays 0x2000. Working in 64
// bits keeps a 32-bit size near 4 GiB from wrapping.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Clearing the lowest set bit leaves zero only for a power of two: 0x1000 & 0x0FFF is 0, but
// 0x1800 & 0x17FF is 0x1000. Zero is refused on its own because 0 & 0xFFFFFFFF would also give
// zero.
bool powerOfTwo(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// The index goes into the label because section names can repeat or be unreadable, and the name
// passes through printable() before it reaches a message.
std::string sectionLabel(const SectionHeader& section, std::size_t index)
{
    return "section " + printable(section.name) + " (#" + std::to_string(index) + ")";
}

} // namespace

// ---------------------------------------------------------------------------
// Small lookups

const ExportEntry* Exports::byOrdinal(std::uint32_t ordinal) const
{
    // This is a linear search that returns the first entry with the ordinal, or null. Entries hold
    // only exports with a non-zero address, so an unused ordinal slot finds nothing.
    for (const ExportEntry& entry : entries)
        if (entry.ordinal == ordinal)
            return &entry;
    return nullptr;
}

// The comparison is exact and case-sensitive. The first match wins.
const ExportEntry* Exports::byName(std::string_view name) const
{
    for (const ExportEntry& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// This text labels errors about the resource and names the window that resourceBytes builds over
// its data.
std::string ResourceEntry::text() const
{
    return "resource type " + type.text() + ", name " + name.text() + ", language " + hex(language);
}

// ---------------------------------------------------------------------------
// The parse

class ModuleFile::Parser {
public:
    // file_ reads the caller's vector by file offset without copying it, so the vector must
    // outlive the Parser. parse() ensures this by running the Parser within the call. The module's
    // name must already be set, because the window takes it for its messages.
    Parser(ModuleFile& module, const std::vector<std::uint8_t>& bytes)
        : m_(module), file_(bytes.data(), bytes.size(), module.name_, "the file")
    {
    }

    // The steps depend on one another in order. readHeaders fills the file and optional headers
    // and optionalOffset_, which readSections needs. layOut needs the sections and builds rva_ and
    // the image window. Every later step reads through rva_ and asks sectionAt, so none can move
    // ahead of layOut.
    void run()
    {
        // An empty file gets its own message before any header read is attempted.
        if (file_.size() == 0)
            file_.fail("the file is empty, not a module");
        // read() already applies this limit, but parse() can be handed bytes directly, so the
        // Parser checks again.
        if (file_.size() > limits::fileSize)
            file_.fail("the file is " + offsetHex(file_.size()) + " bytes, more than the " +
                       std::to_string(limits::fileSize >> 20) + " MiB a module may have");
        m_.fileSize_ = static_cast<std::uint32_t>(file_.size());
        readHeaders();
        readSections();
        layOut();
        checkDirectories();
        checkEntryPoint();
        readExports();
        readImports();
        readDelayImports();
        readRelocations();
        readTls();
        readResources();
    }

private:
    // -- headers ----------------------------------------------------------
    void readHeaders()
    {
        // The two-byte guard comes before the 16-bit read, so a one-byte file gets the plain "no
        // MZ signature" message.
        if (file_.size() < 2 || file_.get<std::uint16_t>(0, "MZ signature") != pe::dosMagic)
            file_.fail("not a PE module: no MZ signature at file offset 0x0");
        // Reading the whole DOS header requires it to fit in the file. newHeader is the file
        // offset of the PE signature.
        const std::uint32_t peAt = file_.get<pe::DosHeader>(0, "DOS header").newHeader;
        // Only the start is checked here. The bytes() call below then requires the full signature
        // to fit.
        if (peAt >= file_.size())
            file_.fail("DOS header: e_lfanew " + hex(peAt) + " points past the end of the file (" +
                       offsetHex(file_.size()) + " bytes)");
        const std::uint8_t* signature = file_.bytes(peAt, sizeof pe::signature, "PE signature");
        if (std::memcmp(signature, pe::signature, sizeof pe::signature) != 0)
            file_.fail("not a PE module: no PE signature at file offset " + hex(peAt) + " (found \"" +
                       printable(std::string_view(reinterpret_cast<const char*>(signature), sizeof pe::signature)) +
                       "\")");

        // The file header follows the four-byte signature. The sum is widened to 64 bits so an
        // offset near the 32-bit limit cannot wrap.
        const std::uint64_t header = std::uint64_t{peAt} + sizeof pe::signature;
        // The header is copied into the module and kept by reference, so the checks below read the
        // stored copy.
        pe::FileHeader& f = m_.fileHeader_ = file_.get<pe::FileHeader>(header, "file header");
        const std::string at = "file header at " + file_.place(header);
        if (f.machine != pe::machineI386)
            file_.fail(at + ": machine " + hex(f.machine) + " is not i386 (" + hex(pe::machineI386) +
                       "): not a 32-bit x86 module");
        if (!(f.characteristics & pe::fileExecutableImage))
            file_.fail(at + ": Characteristics " + hex(f.characteristics) +
                       " lack the executable-image flag (0x2): an object file, not a module");
        // This caps the section table before its size is used to reserve and read bytes.
        if (f.sectionCount > limits::sections)
            file_.fail(at + ": " + std::to_string(f.sectionCount) + " sections, more than the " +
                       std::to_string(limits::sections) + " the loader takes");

        // The optional header starts right after the file header. Its declared length, not sizeof,
        // later decides where the section table begins.
        optionalOffset_ = header + sizeof(pe::FileHeader);
        // This call only bounds-checks that the whole declared optional header lies in the file.
        // The bytes are read below.
        file_.bytes(optionalOffset_, f.optionalHeaderSize, "optional header");
        const std::string opt = "optional header at " + file_.place(optionalOffset_);
        if (f.optionalHeaderSize < sizeof(pe::OptionalHeader))
            file_.fail(at + ": SizeOfOptionalHeader " + hex(f.optionalHeaderSize) +
                       " is too small for a PE32 optional header (at least " + hex(sizeof(pe::OptionalHeader)) + ")");
        OptionalHeader& o = m_.optional_;
        // The fixed PE32 part is copied into the base of OptionalHeader. The directory array is
        // filled separately below, because the count of directories varies.
        static_cast<pe::OptionalHeader&>(o) = file_.get<pe::OptionalHeader>(optionalOffset_, "optional header");
        if (o.magic != pe::magicPe32)
            file_.fail(opt + ": magic " + hex(o.magic) + " is not PE32 (" + hex(pe::magicPe32) + ")");
        // Directories beyond the number this code knows are ignored. A count smaller than that
        // leaves the remaining directories at their default, so they read as absent.
        const std::uint32_t used = std::min<std::uint32_t>(o.directoryCount, pe::directoryCount);
        // This is the byte length the fixed part plus the used directories need. It must fit in
        // SizeOfOptionalHeader, so each directory read below stays inside the declared header.
        const std::uint64_t needed = sizeof(pe::OptionalHeader) + std::uint64_t{sizeof(pe::DataDirectory)} * used;
        if (needed > f.optionalHeaderSize)
            file_.fail(opt + ": NumberOfRvaAndSizes " + hex(o.directoryCount) + " needs " + offsetHex(needed) +
                       " bytes, SizeOfOptionalHeader is " + hex(f.optionalHeaderSize));
        // Each data directory is copied from its place after the fixed part, one by one, up to the
        // used count.
        for (std::uint32_t i = 0; i < used; ++i)
            o.directories[i] = file_.get<pe::DataDirectory>(
                optionalOffset_ + sizeof(pe::OptionalHeader) + std::uint64_t{sizeof(pe::DataDirectory)} * i,
                "data directory");

        // ImageBase must be a non-zero multiple of 0x10000. For example, 0x10000000 passes and
        // 0x10001000 fails.
        if (o.imageBase == 0 || o.imageBase % 0x10000 != 0)
            file_.fail(opt + ": ImageBase " + hex(o.imageBase) + " is not a non-zero multiple of 64 KiB");
        if (!powerOfTwo(o.sectionAlignment))
            file_.fail(opt + ": SectionAlignment " + hex(o.sectionAlignment) + " is not a power of two");
        // FileAlignment is limited to a power of two no larger than 64 KiB. The check below then
        // keeps it no larger than SectionAlignment.
        if (!powerOfTwo(o.fileAlignment) || o.fileAlignment > 0x10000)
            file_.fail(opt + ": FileAlignment " + hex(o.fileAlignment) + " is not a power of two up to 64 KiB");
        if (o.fileAlignment > o.sectionAlignment)
            file_.fail(opt + ": FileAlignment " + hex(o.fileAlignment) + " is larger than SectionAlignment " +
                       hex(o.sectionAlignment));
        // Below the page size the loader maps the file as it is: both alignments must agree.
        if (o.sectionAlignment < 0x1000 && o.fileAlignment != o.sectionAlignment)
            file_.fail(opt + ": SectionAlignment " + hex(o.sectionAlignment) +
                       " is below the page size, so FileAlignment must equal it, not " + hex(o.fileAlignment));
        // A zero SizeOfImage would leave no image to lay out, and the later RVA checks all compare
        // against this value.
        if (o.sizeOfImage == 0)
            file_.fail(opt + ": SizeOfImage is 0");
        if (o.sizeOfImage > limits::imageSize)
            file_.fail(opt + ": SizeOfImage " + hex(o.sizeOfImage) + " is more than the " +
                       std::to_string(limits::imageSize >> 20) + " MiB a module may take");
        // The 64-bit sum catches a wrap. For example, ImageBase 0xFFFF0000 plus SizeOfImage
        // 0x20000 is 0x1_0001_0000, which is past 4 GiB and refused.
        if (std::uint64_t{o.imageBase} + o.sizeOfImage > 0x100000000ull)
            file_.fail(opt + ": ImageBase " + hex(o.imageBase) + " + SizeOfImage " + hex(o.sizeOfImage) +
                       " runs past 4 GiB");
        if (o.sizeOfHeaders == 0)
            file_.fail(opt + ": SizeOfHeaders is 0");
        // The headers are copied to RVA 0 of the image, so they must fit inside it.
        if (o.sizeOfHeaders > o.sizeOfImage)
            file_.fail(opt + ": SizeOfHeaders " + hex(o.sizeOfHeaders) + " is larger than SizeOfImage " +
                       hex(o.sizeOfImage));
    }

    // -- sections ---------------------------------------------------------
    void readSections()
    {
        const pe::FileHeader& f = m_.fileHeader_;
        const OptionalHeader& o = m_.optional_;
        // The table starts after the declared optional-header length, so any extra optional-header
        // bytes are skipped rather than read as section headers.
        const std::uint64_t tableOffset = optionalOffset_ + f.optionalHeaderSize;
        const std::uint64_t tableSize = std::uint64_t{sizeof(pe::SectionHeader)} * f.sectionCount;
        // The whole section table must lie in the file before any entry is read.
        file_.bytes(tableOffset, tableSize, "section table");
        // layOut copies SizeOfHeaders bytes straight from the file, so they must all exist.
        if (o.sizeOfHeaders > file_.size())
            file_.fail("optional header at " + file_.place(optionalOffset_) + ": SizeOfHeaders " +
                       hex(o.sizeOfHeaders) + " runs past the end of the file (" + offsetHex(file_.size()) + " bytes)");
        // The section table has to lie within the headers the loader maps.
        if (tableOffset + tableSize > o.sizeOfHeaders)
            file_.fail("section table at " + file_.place(tableOffset) + " ends at " +
                       offsetHex(tableOffset + tableSize) + ", past SizeOfHeaders " + hex(o.sizeOfHeaders));

        // The vector is shared because both image windows name their sections from it in layOut,
        // and the module keeps it as well.
        auto sections = std::make_shared<std::vector<SectionHeader>>();
        // previousEnd starts at SizeOfHeaders. The first section therefore cannot overlap the
        // headers, and each later one must start at or after the loaded end of the one before it,
        // so the sections come in ascending RVA order.
        std::uint64_t previousEnd = o.sizeOfHeaders;
        std::string previous = "the headers";
        for (std::uint32_t i = 0; i < f.sectionCount; ++i) {
            SectionHeader s;
            static_cast<pe::SectionHeader&>(s) = file_.get<pe::SectionHeader>(
                tableOffset + std::uint64_t{sizeof(pe::SectionHeader)} * i, "section header");
            // A stored name fills its field without a terminator when it uses every byte, so
            // strnlen bounds its length by the field size.
            s.name.assign(s.storedName, strnlen(s.storedName, sizeof s.storedName));
            const std::string label = sectionLabel(s, i);

            if (s.virtualAddress % o.sectionAlignment != 0)
                file_.fail(label + ": VirtualAddress " + hex(s.virtualAddress) +
                           " is not a multiple of SectionAlignment " + hex(o.sectionAlignment));
            // A zero VirtualSize means the raw size is what gets mapped.
            const std::uint32_t mapped = s.virtualSize ? s.virtualSize : s.rawSize;
            const std::uint64_t end = std::uint64_t{s.virtualAddress} + mapped;
            if (end > o.sizeOfImage)
                file_.fail(label + ": VirtualAddress " + hex(s.virtualAddress) + " + " +
                           (s.virtualSize ? "VirtualSize " : "SizeOfRawData ") + hex(mapped) +
                           " runs past SizeOfImage " + hex(o.sizeOfImage));
            // This is an overlap check with a worked case. A previous section at 0x1000 loaded for
            // 0x2000 ends at 0x3000, so a section at 0x2000 is refused. "runs" agrees with the
            // singular section labels; "run" agrees with "the headers".
            if (s.virtualAddress < previousEnd)
                file_.fail(label + " at RVA " + hex(s.virtualAddress) + " overlaps " + previous +
                           ", which run" + (i ? "s" : "") + " to RVA " + offsetHex(previousEnd));
            // Raw data is bounds-checked only when the section has some. A zero rawSize is a
            // section the loader only zero-fills.
            if (s.rawSize != 0)
                file_.bytes(s.rawOffset, s.rawSize, label + " raw data");
            // The loaded span is the mapped size rounded up to SectionAlignment, cut at the end of
            // the image. For example, VA 0x3000 with 0x1234 mapped and alignment 0x1000 rounds to
            // 0x2000, but SizeOfImage 0x4800 cuts it to 0x1800. The subtraction cannot wrap
            // because the check above kept the end within SizeOfImage.
            s.loadedSize = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(alignUp(mapped, o.sectionAlignment), o.sizeOfImage - s.virtualAddress));
            // The next section is measured against this loaded end, not the raw or virtual size.
            previousEnd = std::uint64_t{s.virtualAddress} + s.loadedSize;
            previous = label;
            sections->push_back(std::move(s));
        }
        m_.sections_ = std::move(sections);
    }

    // -- the image as the loader lays it out -------------------------------
    void layOut()
    {
        const OptionalHeader& o = m_.optional_;
        std::vector<std::uint8_t>& image = m_.imageBytes_;
        // The image starts zero-filled, so any byte no section's raw data covers reads as zero, as
        // in a loaded module.
        image.assign(o.sizeOfImage, 0);
        // Copying from the file is in bounds because readHeaders kept SizeOfHeaders within
        // SizeOfImage and readSections kept it within the file.
        std::memcpy(image.data(), file_.bytes(0, o.sizeOfHeaders, "headers"), o.sizeOfHeaders);
        for (const SectionHeader& s : *m_.sections_) {
            // The loader maps no more raw data than the section's loaded span.
            const std::uint32_t copied = std::min<std::uint32_t>(s.rawSize, s.loadedSize);
            if (copied)
                std::memcpy(image.data() + s.virtualAddress, file_.bytes(s.rawOffset, copied, "raw data"), copied);
        }
        // One set of bytes, read by RVA while parsing and by address afterwards.
        rva_ = ByteWindow(image.data(), image.size(), m_.name_, "the image", ByteWindow::Space::rva)
                   .nameSections(o.imageBase, m_.sections_);
        // The address window sits over the same buffer as rva_, with its origin at ImageBase. Both
        // are built on imageBytes_'s storage, so that vector must not be resized while they are in
        // use.
        m_.image_ = ByteWindow(image.data(), image.size(), m_.name_, "the image", ByteWindow::Space::address,
                               o.imageBase)
                        .nameSections(o.imageBase, m_.sections_);
    }

    // -- data directories -------------------------------------------------
    void checkDirectories()
    {
        // Only these six directories get the bounds, section and readability checks below. Every
        // other directory slot is left unchecked.
        static constexpr std::pair<std::size_t, const char*> checked[] = {
            {pe::exportDirectory, "export directory"},     {pe::importDirectory, "import directory"},
            {pe::resourceDirectory, "resource directory"}, {pe::relocationDirectory, "relocation directory"},
            {pe::tlsDirectory, "TLS directory"},         {pe::delayImportDirectory, "delay-load import directory"},
        };
        for (const auto& [index, label] : checked) {
            const pe::DataDirectory& d = m_.optional_.directories[index];
            if (!d.present())
                continue;
            const std::string at = std::string(label) + " at " + rva_.place(d.rva);
            // The end is computed in 64 bits so an RVA plus size near 4 GiB cannot wrap past the
            // check.
            if (std::uint64_t{d.rva} + d.size > m_.optional_.sizeOfImage)
                rva_.fail(at + " (" + hex(d.size) + " bytes) lies outside the image (SizeOfImage " +
                          hex(m_.optional_.sizeOfImage) + ")");
            const SectionHeader* s = m_.sectionAt(d.rva);
            if (!s) {
                // A directory that lies wholly within the headers needs no section and is
                // accepted. One that only starts there falls through to the refusal.
                if (std::uint64_t{d.rva} + d.size <= m_.optional_.sizeOfHeaders)
                    continue; // in the headers, which are mapped readable
                rva_.fail(at + " lies outside every section");
            }
            // The directory must end within the section's loaded span, not merely start inside it.
            if (std::uint64_t{d.rva} + d.size > std::uint64_t{s->virtualAddress} + s->loadedSize)
                rva_.fail(at + " (" + hex(d.size) + " bytes) runs past the end of section " + printable(s->name));
            if (!s->readable())
                rva_.fail(at + " lies in section " + printable(s->name) + ", which is not readable (Characteristics " +
                          hex(s->characteristics) + ")");
        }
    }

    void checkEntryPoint()
    {
        // A zero entry point is accepted without any check.
        const std::uint32_t entry = m_.optional_.entryPoint;
        if (entry == 0)
            return;
        // The entry point must fall inside an executable section. Addresses in the headers or
        // outside every section fail.
        const SectionHeader* s = m_.sectionAt(entry);
        if (!s || !s->executable())
            rva_.fail("optional header: AddressOfEntryPoint " + m_.describeRva(entry) + " is not in executable code");
    }

    // -- exports ----------------------------------------------------------
    void readExports()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::exportDirectory];
        if (!d.present())
            return;
        const ByteWindow& w = rva_;
        // The export directory is copied out whole, and each of its tables is then reached by RVA.
        const auto dir = w.get<pe::ExportDirectory>(d.rva, "export directory");
        Exports& e = m_.exports_;
        e.present = true;
        e.name = w.cstring(dir.name, limits::nameLength, "export directory name");
        e.ordinalBase = dir.ordinalBase;
        const std::uint32_t functionCount = dir.functionCount;
        const std::uint32_t nameCount = dir.nameCount;
        const std::string at = "export directory at " + w.place(d.rva);
        // Both counts are capped before they size the windows and the slots vector below.
        if (functionCount > limits::exports)
            w.fail(at + ": NumberOfFunctions " + hex(functionCount) + " is more than " + hex(limits::exports));
        if (nameCount > limits::exports)
            w.fail(at + ": NumberOfNames " + hex(nameCount) + " is more than " + hex(limits::exports));
        using Slot = std::uint32_t;     // an address or a name's RVA
        using Ordinal = std::uint16_t;
        // Each table must lie in the image as a whole. These windows keep RVA addressing, which is
        // why the reads below pass absolute RVAs such as dir.functions + 4 * i.
        const ByteWindow functions =
            w.window(dir.functions, std::uint64_t{sizeof(Slot)} * functionCount, "export address table");
        const ByteWindow names = w.window(dir.names, std::uint64_t{sizeof(Slot)} * nameCount, "export name table");
        const ByteWindow ordinals =
            w.window(dir.nameOrdinals, std::uint64_t{sizeof(Ordinal)} * nameCount, "export ordinal table");

        // The slots are indexed by position in the address table, and the ordinal is ordinalBase +
        // index. For example, with base 1, index 0 is ordinal 1.
        std::vector<ExportEntry> slots(functionCount);
        for (std::uint32_t i = 0; i < functionCount; ++i) {
            ExportEntry& entry = slots[i];
            entry.ordinal = e.ordinalBase + i;
            entry.rva = functions.get<Slot>(dir.functions + std::uint64_t{sizeof(Slot)} * i, "export address table");
            // A zero address marks an unused ordinal. The slot stays here for name lookups and is
            // dropped at the end.
            if (entry.rva == 0)
                continue;
            // An address that falls inside the export directory's own range is a forwarder string
            // rather than code. For example, with the directory at 0x5000 and size 0x100, RVA
            // 0x5040 is a forwarder. The subtraction follows the >= test, so it cannot wrap.
            if (entry.rva >= d.rva && entry.rva - d.rva < d.size) {
                entry.forwarder = w.cstring(entry.rva, limits::nameLength, "export forwarder");
                continue;
            }
            if (entry.rva >= m_.optional_.sizeOfImage)
                w.fail(at + ": ordinal " + std::to_string(entry.ordinal) + " at RVA " + hex(entry.rva) +
                       " lies outside the image");
            const SectionHeader* s = m_.sectionAt(entry.rva);
            // code is true only when the target lies in an executable section. Data exports, or
            // addresses in the headers, leave it false.
            entry.code = s && s->executable();
        }
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            // The ordinal table holds an index into the address table, not an ordinal. ordinalBase
            // is not subtracted.
            const std::uint32_t index =
                ordinals.get<Ordinal>(dir.nameOrdinals + std::uint64_t{sizeof(Ordinal)} * i, "export ordinal table");
            std::string name = w.cstring(names.get<Slot>(dir.names + std::uint64_t{sizeof(Slot)} * i, "export name table"),
                                         limits::nameLength, "export name");
            // A name must refer to an index in range that holds an address. When two names share
            // one index, the later name overwrites the earlier one.
            if (index >= functionCount || slots[index].rva == 0)
                w.fail(at + ": export name " + quotedText(name, messageTextLimit) + " refers to function index " + std::to_string(index) +
                       ", which has no address");
            slots[index].name = std::move(name);
        }
        // Only slots with an address are kept, in index order, so ordinals stay ascending but may
        // have gaps.
        for (ExportEntry& entry : slots)
            if (entry.rva)
                e.entries.push_back(std::move(entry));
    }

    // -- imports ----------------------------------------------------------
    void readImports()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::importDirectory];
        if (!d.present())
            return;
        const ByteWindow& w = rva_;
        using Slot = std::uint32_t; // a lookup table entry, and the address the loader writes for it
        // This total counts functions across all imported modules, so the function limit applies
        // to the whole module, not to each descriptor.
        std::uint32_t functionTotal = 0;
        // The loader stops at the first descriptor without a name or an address table.
        for (std::uint32_t i = 0;; ++i) {
            const std::uint64_t at = d.rva + std::uint64_t{sizeof(pe::ImportDescriptor)} * i;
            // The bounds test comes before the read so that a missing terminator gets its own
            // message.
            if (!w.contains(at, sizeof(pe::ImportDescriptor)))
                w.fail("import directory at " + w.place(d.rva) +
                       ": the descriptor list runs past the end of the image without its terminating entry");
            const auto descriptor = w.get<pe::ImportDescriptor>(at, "import descriptor");
            // A zero name or a zero address table ends the list, so any descriptors after it are
            // never read.
            if (descriptor.name == 0 || descriptor.addressTable == 0)
                break;
            // The limit is tested after the terminator. A file may therefore hold exactly
            // limits::importModules descriptors; only one more is refused.
            if (i >= limits::importModules)
                w.fail("import directory at " + w.place(d.rva) + ": more than " +
                       std::to_string(limits::importModules) + " imported modules");
            ImportModule module;
            const std::string label = "import descriptor #" + std::to_string(i) + " at " + w.place(at);
            if (!w.contains(descriptor.name, 1))
                w.fail(label + ": module name at RVA " + hex(descriptor.name) + " lies outside the image");
            // The name's first byte is checked above so that a bad RVA gets a specific message
            // before the string read.
            module.name = w.cstring(descriptor.name, limits::nameLength, label + ": module name");
            const std::string from = "imports from " + quotedText(module.name, messageTextLimit);

            // With no lookup table, the entries are read from the address table as it stands in
            // the file.
            const std::uint32_t table = descriptor.lookupTable ? descriptor.lookupTable : descriptor.addressTable;
            for (std::uint32_t j = 0;; ++j) {
                const std::uint64_t slot = table + std::uint64_t{sizeof(Slot)} * j;
                if (!w.contains(slot, sizeof(Slot)))
                    w.fail(from + ": the lookup table at RVA " + hex(table) +
                           " runs past the end of the image without its terminating entry");
                const Slot value = w.get<Slot>(slot, "import lookup table");
                if (value == 0)
                    break;
                if (++functionTotal > limits::importFunctions)
                    w.fail(from + ": more than " + std::to_string(limits::importFunctions) + " imported functions");
                ImportFunction function;
                // slotRva is always the j-th slot of the address table, even when the entries were
                // read from the lookup table. It is where the loader stores the resolved address.
                function.slotRva = static_cast<std::uint32_t>(descriptor.addressTable + std::uint64_t{sizeof(Slot)} * j);
                // With the ordinal flag set, the masked low bits are the ordinal and no name is
                // read.
                if (value & pe::importByOrdinal) {
                    function.byOrdinal = true;
                    function.ordinal = static_cast<std::uint16_t>(value & pe::importOrdinalMask);
                } else {
                    // A hint/name entry is a 16-bit hint followed by the name, so at least the
                    // hint and one name byte must be in the image.
                    if (!w.contains(value, pe::importNameOffset + 1))
                        w.fail(from + ": function #" + std::to_string(j) + " name at RVA " + hex(value) +
                               " lies outside the image");
                    function.hint = w.get<pe::ImportByName>(value, "import hint").hint;
                    function.name = w.cstring(value + std::uint64_t{pe::importNameOffset}, limits::nameLength,
                                              from + ": function name");
                }
                module.functions.push_back(std::move(function));
            }
            // The loader writes one address per function into the address table.
            const std::uint64_t slots = std::uint64_t{sizeof(Slot)} * module.functions.size();
            // The address table must hold one slot per function found, which can differ from where
            // the lookup table ended.
            if (!w.contains(descriptor.addressTable, slots))
                w.fail(from + ": the address table at RVA " + hex(descriptor.addressTable) + " (" +
                       std::to_string(module.functions.size()) + " slots) lies outside the image");
            m_.imports_.push_back(std::move(module));
        }
    }

    // -- delay-load imports -------------------------------------------------
    // Read as the delay-load helper reads them, one descriptor after another up to
    // one without a name or the end of the directory. The older form (attributes
    // 0) holds addresses where the newer holds RVAs; its addresses are taken
    // relative to ImageBase, as they stand before relocation.
    void readDelayImports()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::delayImportDirectory];
        if (!d.present())
            return;
        const ByteWindow& w = rva_;
        using Slot = std::uint32_t; // a name table entry, and the address the helper writes for it
        constexpr std::uint32_t descriptorSize = sizeof(pe::DelayImportDescriptor);
        const std::string directory = "delay-load import directory at " + w.place(d.rva);
        // A directory too small for even one descriptor is refused outright instead of reading
        // nothing.
        if (d.size < descriptorSize)
            w.fail(directory + " (" + hex(d.size) + " bytes) is too small for one descriptor (" +
                   hex(descriptorSize) + " bytes)");
        const std::uint32_t imageBase = m_.optional_.imageBase;
        std::uint32_t functionTotal = 0;
        // The loop is bounded by the directory size as well as by a zero name. For example, a
        // directory exactly two descriptors long reads i = 0 and 1, and needs no terminator.
        for (std::uint32_t i = 0; std::uint64_t{descriptorSize} * (i + 1) <= d.size; ++i) {
            const std::uint64_t at = d.rva + std::uint64_t{descriptorSize} * i;
            const auto descriptor = w.get<pe::DelayImportDescriptor>(at, "delay-load descriptor");
            if (descriptor.name == 0)
                break;
            if (i >= limits::importModules)
                w.fail(directory + ": more than " + std::to_string(limits::importModules) + " delay-loaded modules");
            const std::string label = "delay-load descriptor #" + std::to_string(i) + " at " + w.place(at);
            // Only the two known attribute values are accepted, and the choice between them
            // decides how every field below is read.
            if (descriptor.attributes != 0 && descriptor.attributes != pe::delayAttributeRva)
                w.fail(label + ": attributes " + hex(descriptor.attributes) +
                       " are neither 1 (RVAs) nor 0 (the older form, with addresses)");
            const bool addresses = descriptor.attributes == 0;
            // A field's RVA: as stored, or from an address of the older form.
            auto rvaOf = [&](std::uint32_t value, const std::string& field) -> std::uint32_t {
                // In the older form a field is an address converted to an RVA. For example, with
                // ImageBase 0x10000000, 0x10003000 becomes RVA 0x3000, while 0x0FFFF000 or an
                // address at or past ImageBase + SizeOfImage is refused. RVAs of the newer form
                // pass through unchanged.
                if (!addresses)
                    return value;
                if (value < imageBase || value - imageBase >= m_.optional_.sizeOfImage)
                    w.fail(label + ": " + field + " " + hex(value) +
                           " is not an address inside the image (attributes 0: the fields are addresses; ImageBase " +
                           hex(imageBase) + ", SizeOfImage " + hex(m_.optional_.sizeOfImage) + ")");
                return value - imageBase;
            };
            ImportModule module;
            // The name is converted before the bounds check, so in the older form the check
            // applies to the RVA, not to the stored address.
            const std::uint32_t name = rvaOf(descriptor.name, "module name");
            if (!w.contains(name, 1))
                w.fail(label + ": module name at RVA " + hex(name) + " lies outside the image");
            module.name = w.cstring(name, limits::nameLength, label + ": module name");
            const std::string from = "delay-loads from " + quotedText(module.name, messageTextLimit);
            // All three fields must be set. The message names the first missing one in the order:
            // name table, address table, handle slot.
            if (descriptor.nameTable == 0 || descriptor.addressTable == 0 || descriptor.moduleHandle == 0)
                w.fail(from + ": the descriptor at " + w.place(at) + " lacks its " +
                       (descriptor.nameTable == 0      ? "import name table"
                        : descriptor.addressTable == 0 ? "address table"
                                                       : "module handle slot"));
            // The handle slot must hold one 32-bit word.
            const std::uint32_t handle = rvaOf(descriptor.moduleHandle, "module handle slot");
            if (!w.contains(handle, sizeof(Slot)))
                w.fail(from + ": the module handle slot at RVA " + hex(handle) + " lies outside the image");
            const std::uint32_t table = rvaOf(descriptor.nameTable, "import name table");
            const std::uint32_t addressTable = rvaOf(descriptor.addressTable, "address table");
            for (std::uint32_t j = 0;; ++j) {
                const std::uint64_t slot = table + std::uint64_t{sizeof(Slot)} * j;
                if (!w.contains(slot, sizeof(Slot)))
                    w.fail(from + ": the import name table at RVA " + hex(table) +
                           " runs past the end of the image without its terminating entry");
                const Slot value = w.get<Slot>(slot, "delay-load import name table");
                if (value == 0)
                    break;
                if (++functionTotal > limits::importFunctions)
                    w.fail(from + ": more than " + std::to_string(limits::importFunctions) + " delay-loaded functions");
                ImportFunction function;
                // As with ordinary imports, the slot is the j-th entry of the address table,
                // converted to an RVA when the descriptor uses the older form.
                function.slotRva = static_cast<std::uint32_t>(addressTable + std::uint64_t{sizeof(Slot)} * j);
                if (value & pe::importByOrdinal) {
                    function.byOrdinal = true;
                    function.ordinal = static_cast<std::uint16_t>(value & pe::importOrdinalMask);
                } else {
                    // Name entries in the older form are addresses too, so they go through the
                    // same conversion and range check.
                    const std::uint32_t entry = rvaOf(value, "function #" + std::to_string(j) + " name");
                    if (!w.contains(entry, pe::importNameOffset + 1))
                        w.fail(from + ": function #" + std::to_string(j) + " name at RVA " + hex(entry) +
                               " lies outside the image");
                    function.hint = w.get<pe::ImportByName>(entry, "import hint").hint;
                    function.name = w.cstring(entry + std::uint64_t{pe::importNameOffset}, limits::nameLength,
                                              from + ": function name");
                }
                module.functions.push_back(std::move(function));
            }
            // The helper writes one address per function into the address table.
            const std::uint64_t slots = std::uint64_t{sizeof(Slot)} * module.functions.size();
            // The address table must hold one slot per function found in the name table.
            if (!w.contains(addressTable, slots))
                w.fail(from + ": the address table at RVA " + hex(addressTable) + " (" +
                       std::to_string(module.functions.size()) + " slots) lies outside the image");
            // Delay-loaded modules go into their own list, kept apart from imports_.
            m_.delayImports_.push_back(std::move(module));
        }
    }

    // -- base relocations -------------------------------------------------
    void readRelocations()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::relocationDirectory];
        if (!d.present())
            return;
        // This is set as soon as the directory is present, even when every entry turns out to be
        // padding.
        m_.hasRelocations_ = true;
        // The window bounds every block read to the directory, while the reads still use RVAs.
        const ByteWindow dir = rva_.window(d.rva, d.size, "relocation directory");
        using Entry = std::uint16_t;
        constexpr std::uint32_t headerSize = sizeof(pe::RelocationBlock);
        constexpr std::uint32_t fixupSize = 4; // a 32-bit address
        // `offset` counts from the start of the directory.
        for (std::uint32_t offset = 0; offset < d.size;) {
            const std::uint64_t at = std::uint64_t{d.rva} + offset;
            const std::string block = "relocation block at " + dir.place(at);
            // The header-size check comes before the read so that a truncated last block is
            // reported in the directory's terms.
            if (d.size - offset < headerSize)
                dir.fail(block + " is cut short: " + hex(d.size - offset) + " bytes left in the directory");
            const auto header = dir.get<pe::RelocationBlock>(at, "relocation block");
            // A block must be at least a header long and fit in what remains of the directory.
            // This also makes the offset advance by at least the header size each time, so the
            // loop always ends.
            if (header.blockSize < headerSize || header.blockSize > d.size - offset)
                dir.fail(block + ": SizeOfBlock " + hex(header.blockSize) + " is not between " + hex(headerSize) +
                         " and the " + hex(d.size - offset) + " bytes left in the directory");
            // The 16-bit entries follow the header. A block of headerSize + 8 bytes holds 4
            // entries, and an odd trailing byte is dropped by the division.
            const std::uint32_t count = (header.blockSize - headerSize) / sizeof(Entry);
            for (std::uint32_t k = 0; k < count; ++k) {
                const Entry entry = dir.get<Entry>(at + headerSize + std::uint64_t{sizeof(Entry)} * k, "relocation");
                // The high bits of an entry give its type and the low bits its offset within the
                // block's page.
                const std::uint32_t type = entry >> pe::relocationTypeShift;
                // Absolute entries are padding and fix nothing.
                if (type == pe::relocationAbsolute)
                    continue;
                // Every other type except high-low is refused.
                if (type != pe::relocationHighLow)
                    dir.fail(block + ": entry #" + std::to_string(k) + " has type " + std::to_string(type) +
                             ", which an i386 image does not use");
                const std::uint64_t site = std::uint64_t{header.page} + (entry & pe::relocationOffsetMask);
                // The four-byte word being fixed must lie wholly inside the image.
                if (site + fixupSize > m_.optional_.sizeOfImage)
                    dir.fail(block + ": entry #" + std::to_string(k) + " fixes RVA " + offsetHex(site) +
                             ", outside the image");
                // The cap counts fix-ups across every block, not per block.
                if (m_.relocations_.size() >= limits::relocations)
                    dir.fail(block + ": more than " + std::to_string(limits::relocations) + " relocations");
                m_.relocations_.push_back(static_cast<std::uint32_t>(site));
            }
            // offset counts from the directory start, so the next block begins right after this
            // one's SizeOfBlock bytes.
            offset += header.blockSize;
        }
    }

    // -- TLS --------------------------------------------------------------
    void readTls()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::tlsDirectory];
        if (!d.present())
            return;
        TlsDirectory& t = m_.tls_;
        // The standard fields are copied into the base of TlsDirectory, and the callbacks are
        // gathered below.
        static_cast<pe::TlsDirectory&>(t) = rva_.get<pe::TlsDirectory>(d.rva, "TLS directory");
        t.present = true;
        // TLS fields hold virtual addresses, not RVAs, so they are checked through the address
        // window, whose origin is ImageBase.
        const ByteWindow& image = m_.image_;
        const std::uint32_t base = m_.optional_.imageBase;
        using Callback = std::uint32_t;
        const std::string at = "TLS directory at " + rva_.place(d.rva);
        const std::string range =
            " lies outside the image (" + hex(base) + " to " + offsetHex(std::uint64_t{base} + image.size()) + ")";
        // The loader copies [start, end) into each thread's block.
        if (t.rawDataStart != 0 || t.rawDataEnd != 0) {
            // end < start is tested first, so the length passed to contains() cannot wrap.
            if (t.rawDataEnd < t.rawDataStart || !image.contains(t.rawDataStart, t.rawDataEnd - t.rawDataStart))
                rva_.fail(at + ": template data " + hex(t.rawDataStart) + " to " + hex(t.rawDataEnd) + range);
        }
        // Each thread's block is the template plus the zero fill: the loader
        // allocates it whole, and reads the template from a readable section.
        const std::uint64_t block = std::uint64_t{t.rawDataEnd - t.rawDataStart} + t.zeroFillSize;
        if (block > limits::imageSize)
            rva_.fail(at + ": the template (" + hex(t.rawDataEnd - t.rawDataStart) + " bytes) and SizeOfZeroFill " +
                      hex(t.zeroFillSize) + " make a thread block of more than the " +
                      std::to_string(limits::imageSize >> 20) + " MiB a module may take");
        if (t.rawDataEnd != t.rawDataStart) {
            // Subtracting the base is in range because contains() above already required the start
            // to be at or after ImageBase.
            const SectionHeader* s = m_.sectionAt(t.rawDataStart - base);
            if (!s || !s->readable())
                rva_.fail(at + ": template data at " + image.place(t.rawDataStart) + " is not in a readable section");
        }
        // The loader writes the thread-storage index into its slot.
        if (t.indexAddress != 0) {
            // The index slot must hold a whole 32-bit word inside the image before its section is
            // looked up.
            if (!image.contains(t.indexAddress, sizeof(std::uint32_t)))
                rva_.fail(at + ": index slot at " + hex(t.indexAddress) + range);
            const SectionHeader* s = m_.sectionAt(t.indexAddress - base);
            if (!s || !s->writable())
                rva_.fail(at + ": index slot at " + image.place(t.indexAddress) + " is not in writable data");
        }
        // A zero callback pointer means there is no callback list.
        if (t.callbackTable == 0)
            return;
        // The callback list is a zero-terminated array of addresses, read one 32-bit word at a
        // time.
        for (std::uint32_t i = 0;; ++i) {
            const std::uint64_t slot = std::uint64_t{t.callbackTable} + std::uint64_t{sizeof(Callback)} * i;
            // If the first slot falls outside the image, the message gives the image range. If a
            // later slot does, the list ran off the end without its terminating zero.
            if (!image.contains(slot, sizeof(Callback)))
                rva_.fail(at + ": the callback list at " + hex(t.callbackTable) +
                          (i ? " runs past the end of the image without its terminating zero" : range));
            const Callback callback = image.get<Callback>(slot, "TLS callback");
            if (callback == 0)
                break;
            // The count is tested after the terminator, so exactly limits::tlsCallbacks callbacks
            // are allowed.
            if (i >= limits::tlsCallbacks)
                rva_.fail(at + ": more than " + std::to_string(limits::tlsCallbacks) + " TLS callbacks");
            const std::string label = at + ": callback #" + std::to_string(i) + " at " + image.place(callback);
            if (!image.contains(callback, 1))
                rva_.fail(label + range);
            // Each callback must lie in an executable section. contains() above ensured the
            // subtraction does not wrap.
            const SectionHeader* s = m_.sectionAt(callback - base);
            if (!s || !s->executable())
                rva_.fail(label + " is not in executable code");
            // Callbacks are stored as addresses, as the file holds them, not as RVAs.
            t.callbacks.push_back(callback);
        }
    }

    // -- resources --------------------------------------------------------
    // Offsets inside the resource tree count from the start of its directory.
    void readResources()
    {
        const pe::DataDirectory& d = m_.optional_.directories[pe::resourceDirectory];
        if (!d.present())
            return;
        // This window bounds every read of the tree to the directory. Its origin is the
        // directory's RVA, which resourceAt adds to tree offsets.
        resources_ = rva_.window(d.rva, d.size, "resource directory");
        ResourceEntry path;
        // The walk starts at the root (offset 0, level 0) with an empty path that each level fills
        // in.
        walkResources(0, 0, path);
    }

    // The RVA of an offset inside the resource tree.
    std::uint64_t resourceAt(std::uint32_t offset) const { return resources_.origin() + offset; }

    // If the flag bit is clear, the field is a numeric id. If it is set, the remaining bits are a
    // tree offset to a counted UTF-16 string.
    ResourceName resourceName(std::uint32_t field) const
    {
        ResourceName name;
        if (!(field & pe::resourceFlag)) {
            name.id = field;
            return name;
        }
        // A count of UTF-16 units, then the units.
        const std::uint64_t at = resourceAt(field & ~pe::resourceFlag);
        // For example, a length of 3 means 6 bytes of units after the two-byte count, and the
        // bytes() call bounds-checks all of them.
        const std::uint16_t length = resources_.get<std::uint16_t>(at, "resource name");
        const std::uint8_t* text = resources_.bytes(at + 2, std::uint64_t{2} * length, "resource name");
        // The units are copied into their own vector, so they are read as aligned 16-bit values
        // whatever the string's offset.
        std::vector<std::uint16_t> units(length);
        std::memcpy(units.data(), text, std::size_t{2} * length);
        name.named = true;
        name.name = utf8Text(units);
        return name;
    }

    // Level 0 holds types, 1 names, 2 languages whose entries point at data.
    void walkResources(std::uint32_t directory, std::uint32_t level, ResourceEntry& path)
    {
        // Each call walks one directory, recursing for subdirectory entries and recording one
        // ResourceEntry per data entry.
        const std::uint64_t at = resourceAt(directory);
        const std::string here = "resource directory at " + resources_.place(at);
        // open_ holds only the directories on the current path, so a child pointing back at an
        // ancestor is refused. Two siblings that share one subdirectory are still allowed.
        if (std::find(open_.begin(), open_.end(), directory) != open_.end())
            resources_.fail(here + " contains itself: the tree loops");
        open_.push_back(directory);
        const auto header = resources_.get<pe::ResourceDirectory>(at, "resource directory");
        // The named entries come first, then the id entries. Both are walked alike.
        const std::uint32_t count = std::uint32_t{header.namedCount} + header.idCount;
        const std::uint64_t first = at + sizeof(pe::ResourceDirectory);
        // The whole entry array is bounds-checked before any entry is read.
        resources_.bytes(first, std::uint64_t{sizeof(pe::ResourceDirectoryEntry)} * count, "resource directory entries");
        for (std::uint32_t i = 0; i < count; ++i) {
            // The count runs across the whole tree, including repeat visits to shared
            // subdirectories, so it bounds the total work of the walk.
            if (++entryCount_ > limits::resourceEntries)
                resources_.fail(here + ": the tree has more than " + std::to_string(limits::resourceEntries) +
                                " entries");
            const auto item = resources_.get<pe::ResourceDirectoryEntry>(
                first + std::uint64_t{sizeof(pe::ResourceDirectoryEntry)} * i, "resource entry");
            const ResourceName name = resourceName(item.name);
            const std::string entry = here + ": entry #" + std::to_string(i) + " (" + name.text() + ")";
            // path is shared with deeper calls. Each level overwrites only its own field, so a
            // data entry sees the type and name of the directories above it.
            if (level == 0)
                path.type = name;
            else if (level == 1)
                path.name = name;
            else if (name.named || name.id > 0xFFFF)
                resources_.fail(entry + " is not a language id");
            else
                path.language = static_cast<std::uint16_t>(name.id);

            // The flag bit on the target marks a subdirectory, and the remaining bits are its tree
            // offset.
            const bool isDirectory = item.target & pe::resourceFlag;
            // Every level before the last must hold directories and the last must hold data. This
            // also bounds the recursion depth.
            if (isDirectory != (level + 1 < pe::resourceLevels))
                resources_.fail(entry + (isDirectory ? " is a directory where data is expected"
                                                     : " is data where a directory is expected"));
            if (isDirectory) {
                walkResources(item.target & ~pe::resourceFlag, level + 1, path);
                continue;
            }
            // The data entry sits at a tree offset, but the rva inside it is an image RVA, so it
            // is checked through rva_, not resources_.
            const auto data = resources_.get<pe::ResourceDataEntry>(resourceAt(item.target), "resource data entry");
            path.dataRva = data.rva;
            path.size = data.size;
            path.codePage = data.codePage;
            if (!rva_.contains(path.dataRva, path.size))
                rva_.fail(path.text() + ": data at RVA " + hex(path.dataRva) + " (" + hex(path.size) +
                          " bytes) lies outside the image (SizeOfImage " + hex(m_.optional_.sizeOfImage) + ")");
            // A copy of the path is stored, so later entries overwriting path leave the stored one
            // unchanged.
            m_.resources_.push_back(path);
        }
        // Popping here lets a later sibling visit this directory again without being taken for a
        // loop.
        open_.pop_back();
    }

    // This is the module being filled in. Each read step writes its own members.
    ModuleFile& m_;
    // This window reads the raw file by file offset, and serves only readHeaders, readSections and
    // the copy in layOut.
    ByteWindow file_;
    ByteWindow rva_;                  // the laid-out image by RVA
    // readHeaders sets this, and readSections uses it to find the section table after the declared
    // optional header.
    std::uint64_t optionalOffset_ = 0;
    // This stays empty unless the module has a resource directory.
    ByteWindow resources_;            // the resource directory, by RVA
    std::vector<std::uint32_t> open_; // resource directories on the current path
    // This is the total number of resource entries visited, checked against
    // limits::resourceEntries.
    std::uint32_t entryCount_ = 0;
};

ModuleFile ModuleFile::read(const std::string& path)
{
    // The size is judged before the file is read, so a huge file is never taken in.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The attribute query gives the size without opening the file for reading, so an oversized
    // file is refused before any byte is taken in.
    if (!GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data))
        throw Error(path + ": cannot open the file (" + systemReason(GetLastError()) + ")");
    // The two 32-bit halves combine into one 64-bit size. For example, high 1 and low 0 gives 4
    // GiB.
    const std::uint64_t size = std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    // Both size refusals share this message. The first reports the size from the query, the second
    // the size actually read.
    auto refuseSize = [&](std::uint64_t bytes) {
        return Error(path + ": the file is " + offsetHex(bytes) + " bytes, more than the " +
                     std::to_string(limits::fileSize >> 20) + " MiB a module may have");
    };
    if (size > limits::fileSize)
        throw refuseSize(size);
    const std::string text = readWholeFile(path, "the file");
    // The file may have grown since its size was read.
    if (text.size() > limits::fileSize)
        throw refuseSize(text.size());
    // The text read from the file is copied into a byte vector, and parse takes ownership of that
    // copy.
    return parse(std::vector<std::uint8_t>(text.begin(), text.end()), path);
}

// The name is set before the Parser is built because its file window takes the name for messages.
// The Parser only borrows the bytes during run(), and the module keeps its own laid-out image.
ModuleFile ModuleFile::parse(std::vector<std::uint8_t> bytes, std::string name)
{
    ModuleFile module;
    module.name_ = std::move(name);
    Parser(module, bytes).run();
    return module;
}

// This is a separate check so that callers that need a DLL can refuse an EXE that otherwise parses
// cleanly.
void ModuleFile::requireDll() const
{
    if (!fileHeader_.isDll())
        throw Error(name_ + ": an executable (EXE), not a dynamic library: file header Characteristics " +
                    hex(fileHeader_.characteristics) + " lack the DLL flag (0x2000)");
}

// This is a linear scan that returns the first section whose contains() accepts the RVA, or null.
// It is used by the Parser as well as by callers after the parse.
const SectionHeader* ModuleFile::sectionAt(std::uint32_t rva) const
{
    for (const SectionHeader& section : *sections_)
        if (section.contains(rva))
            return &section;
    return nullptr;
}

// The result names the section and the offset within it, then the headers, and otherwise says the
// address is outside every section. For example, RVA 0x1010 in a section at 0x1000 reads as that
// section +0x10.
std::string ModuleFile::describeRva(std::uint32_t rva) const
{
    if (const SectionHeader* s = sectionAt(rva))
        return "RVA " + hex(rva) + " (" + printable(s->name) + "+" + hex(rva - s->virtualAddress) + ")";
    if (rva < optional_.sizeOfHeaders)
        return "RVA " + hex(rva) + " (headers)";
    return "RVA " + hex(rva) + " (outside every section)";
}

// Only numeric types and names match, in any language. The first entry in tree order wins.
const ResourceEntry* ModuleFile::findResource(std::uint32_t type, std::uint32_t id) const
{
    for (const ResourceEntry& entry : resources_)
        if (!entry.type.named && entry.type.id == type && !entry.name.named && entry.name.id == id)
            return &entry;
    return nullptr;
}

// The entry holds an RVA, and adding image_'s origin (ImageBase) turns it into the address this
// window reads by. The new window is labelled after the resource, so decoding errors name it.
ByteWindow ModuleFile::resourceBytes(const ResourceEntry& entry) const
{
    const std::uint8_t* data = image_.bytes(image_.origin() + entry.dataRva, entry.size, "resource");
    return ByteWindow(data, entry.size, name_ + ": " + entry.text(), "the resource", ByteWindow::Space::resource);
}

// Every numeric-type bitmap resource is decoded in tree order, each keeping its resource name and
// language. Named types are skipped.
std::vector<Bitmap> ModuleFile::bitmaps() const
{
    std::vector<Bitmap> bitmaps;
    for (const ResourceEntry& entry : resources_) {
        if (entry.type.named || entry.type.id != pe::resourceBitmap)
            continue;
        Bitmap bitmap = decodeBitmap(resourceBytes(entry));
        bitmap.name = entry.name;
        bitmap.language = entry.language;
        bitmaps.push_back(std::move(bitmap));
    }
    return bitmaps;
}

// Only the first numeric-type version resource in tree order is parsed. Without one, the result is
// empty.
std::optional<VersionInfo> ModuleFile::version() const
{
    for (const ResourceEntry& entry : resources_)
        if (!entry.type.named && entry.type.id == pe::resourceVersion)
            return parseVersion(resourceBytes(entry));
    return std::nullopt;
}

} // namespace ph
