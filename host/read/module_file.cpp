// The module file reader: the PE layout table, the checked byte window, the
// parse (headers, sections, the image laid out, then each directory) and the
// resource decoders. Every refusal is one line naming the file and the place.
#include "read/module_file.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace ph {

namespace {

// Byte offsets and sizes of the PE structures, each from the start of its own
// structure. Nothing else in this file names a PE field by number.
namespace layout {
namespace dos {
inline constexpr std::uint32_t size = 0x40;
inline constexpr std::uint32_t magic = 0;       // "MZ"
inline constexpr std::uint32_t newHeader = 0x3C; // e_lfanew: file offset of the PE signature
} // namespace dos
namespace signature {
inline constexpr std::uint32_t size = 4;        // "PE\0\0"
} // namespace signature
namespace fileHeader {
inline constexpr std::uint32_t size = 20;
inline constexpr std::uint32_t machine = 0;
inline constexpr std::uint32_t sectionCount = 2;
inline constexpr std::uint32_t timeDateStamp = 4;
inline constexpr std::uint32_t optionalHeaderSize = 16;
inline constexpr std::uint32_t characteristics = 18;
} // namespace fileHeader
namespace optional {
inline constexpr std::uint32_t magic = 0;
inline constexpr std::uint32_t entryPoint = 16;
inline constexpr std::uint32_t imageBase = 28;
inline constexpr std::uint32_t sectionAlignment = 32;
inline constexpr std::uint32_t fileAlignment = 36;
inline constexpr std::uint32_t sizeOfImage = 56;
inline constexpr std::uint32_t sizeOfHeaders = 60;
inline constexpr std::uint32_t checksum = 64;
inline constexpr std::uint32_t subsystem = 68;
inline constexpr std::uint32_t dllCharacteristics = 70;
inline constexpr std::uint32_t directoryCount = 92;
inline constexpr std::uint32_t directories = 96; // also the size of the fixed part
inline constexpr std::uint32_t directorySize = 8; // RVA, size
} // namespace optional
namespace section {
inline constexpr std::uint32_t size = 40;
inline constexpr std::uint32_t name = 0;
inline constexpr std::uint32_t nameSize = 8;
inline constexpr std::uint32_t virtualSize = 8;
inline constexpr std::uint32_t virtualAddress = 12;
inline constexpr std::uint32_t rawSize = 16;
inline constexpr std::uint32_t rawOffset = 20;
inline constexpr std::uint32_t characteristics = 36;
} // namespace section
namespace exportDirectory {
inline constexpr std::uint32_t size = 40;
inline constexpr std::uint32_t name = 12;
inline constexpr std::uint32_t ordinalBase = 16;
inline constexpr std::uint32_t functionCount = 20;
inline constexpr std::uint32_t nameCount = 24;
inline constexpr std::uint32_t functions = 28;   // RVA of the address table (4 bytes a slot)
inline constexpr std::uint32_t names = 32;       // RVA of the name pointer table (4 bytes each)
inline constexpr std::uint32_t nameOrdinals = 36; // RVA of the name ordinal table (2 bytes each)
} // namespace exportDirectory
namespace importDescriptor {
inline constexpr std::uint32_t size = 20;
inline constexpr std::uint32_t lookupTable = 0;
inline constexpr std::uint32_t name = 12;
inline constexpr std::uint32_t addressTable = 16;
} // namespace importDescriptor
namespace thunk {
inline constexpr std::uint32_t size = 4;
inline constexpr std::uint32_t byOrdinal = 0x80000000;
inline constexpr std::uint32_t ordinalMask = 0xFFFF;
} // namespace thunk
namespace hintName {
inline constexpr std::uint32_t hint = 0;
inline constexpr std::uint32_t name = 2;
} // namespace hintName
namespace relocationBlock {
inline constexpr std::uint32_t headerSize = 8;
inline constexpr std::uint32_t page = 0;
inline constexpr std::uint32_t blockSize = 4;
inline constexpr std::uint32_t entrySize = 2;
inline constexpr unsigned typeShift = 12;
inline constexpr std::uint32_t offsetMask = 0xFFF;
inline constexpr std::uint32_t typeAbsolute = 0; // padding
inline constexpr std::uint32_t typeHighLow = 3;  // a 32-bit address
inline constexpr std::uint32_t fixupSize = 4;
} // namespace relocationBlock
namespace tls {
inline constexpr std::uint32_t size = 24;
inline constexpr std::uint32_t rawDataStart = 0;
inline constexpr std::uint32_t rawDataEnd = 4;
inline constexpr std::uint32_t indexAddress = 8;
inline constexpr std::uint32_t callbacks = 12;
inline constexpr std::uint32_t zeroFillSize = 16;
inline constexpr std::uint32_t characteristics = 20;
inline constexpr std::uint32_t callbackSize = 4;
} // namespace tls
namespace resourceDirectory {
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint32_t namedCount = 12;
inline constexpr std::uint32_t idCount = 14;
inline constexpr std::uint32_t entrySize = 8;
inline constexpr std::uint32_t entryName = 0;    // an id, or flag | offset of a counted UTF-16 name
inline constexpr std::uint32_t entryTarget = 4;  // flag | offset of a subdirectory, or a data entry
inline constexpr std::uint32_t flag = 0x80000000;
inline constexpr std::uint32_t levels = 3;       // type, name, language
} // namespace resourceDirectory
namespace resourceData {
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint32_t rva = 0;
inline constexpr std::uint32_t dataSize = 4;
inline constexpr std::uint32_t codePage = 8;
} // namespace resourceData
namespace versionBlock {
inline constexpr std::uint32_t headerSize = 6;
inline constexpr std::uint32_t length = 0;
inline constexpr std::uint32_t valueLength = 2;  // in UTF-16 units for text values, else bytes
inline constexpr std::uint32_t type = 4;         // 1: text
inline constexpr std::uint32_t key = 6;
inline constexpr std::uint16_t textType = 1;
inline constexpr std::uint32_t alignment = 4;
} // namespace versionBlock
namespace fixedFileInfo {
inline constexpr std::uint32_t size = 52;
inline constexpr std::uint32_t signature = 0;
inline constexpr std::uint32_t structVersion = 4;
inline constexpr std::uint32_t fileVersionMs = 8;
inline constexpr std::uint32_t fileVersionLs = 12;
inline constexpr std::uint32_t productVersionMs = 16;
inline constexpr std::uint32_t productVersionLs = 20;
inline constexpr std::uint32_t fileFlagsMask = 24;
inline constexpr std::uint32_t fileFlags = 28;
inline constexpr std::uint32_t fileOs = 32;
inline constexpr std::uint32_t fileType = 36;
inline constexpr std::uint32_t fileSubtype = 40;
inline constexpr std::uint32_t fileDateMs = 44;
inline constexpr std::uint32_t fileDateLs = 48;
inline constexpr std::uint32_t expectedSignature = 0xFEEF04BD;
} // namespace fixedFileInfo
namespace bitmapInfo {
inline constexpr std::uint32_t minimumSize = 40; // BITMAPINFOHEADER; later versions are longer
inline constexpr std::uint32_t headerSize = 0;
inline constexpr std::uint32_t width = 4;
inline constexpr std::uint32_t height = 8;
inline constexpr std::uint32_t planes = 12;
inline constexpr std::uint32_t bitCount = 14;
inline constexpr std::uint32_t compression = 16;
inline constexpr std::uint32_t coloursUsed = 32;
inline constexpr std::uint32_t colourSize = 4;   // blue, green, red, reserved
inline constexpr std::uint32_t compressionNone = 0;
inline constexpr std::uint32_t compressionBitFields = 3;
inline constexpr std::uint32_t bitFieldMasksSize = 12; // after a 40-byte header
} // namespace bitmapInfo
} // namespace layout

namespace L = layout;

std::string offsetHex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

bool powerOfTwo(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(const std::vector<std::uint16_t>& units)
{
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | c >> 6));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | c >> 12));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | c >> 18));
            text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string quoted(std::string_view text)
{
    std::string out(1, '"');
    out += printable(text);
    out += '"';
    return out;
}

std::string sectionLabel(const SectionHeader& section, std::size_t index)
{
    return "section " + printable(section.name) + " (#" + std::to_string(index) + ")";
}

} // namespace

std::string printable(std::string_view text, std::size_t limit)
{
    std::string out;
    const std::size_t shown = std::min(text.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (shown < text.size())
        out += "...";
    return out;
}

// ---------------------------------------------------------------------------
// ByteWindow

ByteWindow::ByteWindow(const std::uint8_t* data, std::uint64_t size, std::string where, std::string region,
                       Space space, std::uint64_t origin)
    : data_(data), size_(size), where_(std::move(where)), region_(std::move(region)), space_(space), origin_(origin)
{
}

std::string ByteWindow::place(std::uint64_t offset) const
{
    const std::uint64_t position = origin_ + offset;
    std::string text;
    switch (space_) {
    case Space::file: return "file offset " + offsetHex(position);
    case Space::resource: return "offset " + offsetHex(position);
    case Space::rva: text = "RVA " + offsetHex(position); break;
    case Space::address: text = offsetHex(position); break;
    }
    const std::uint64_t rva = space_ == Space::address ? position - imageBase_ : position;
    if (space_ == Space::address && position < imageBase_)
        return text;
    if (sections_)
        for (const SectionHeader& section : *sections_)
            if (rva <= 0xFFFFFFFFu && section.contains(static_cast<std::uint32_t>(rva)))
                return text + " (" + printable(section.name) + "+" + offsetHex(rva - section.virtualAddress) + ")";
    return text;
}

void ByteWindow::fail(const std::string& text) const
{
    throw Error(where_ + ": " + text);
}

const std::uint8_t* ByteWindow::bytes(std::uint64_t offset, std::uint64_t length, std::string_view what) const
{
    if (contains(offset, length))
        return data_ + offset;
    std::string text = std::string(what) + " at " + place(offset) + " (" + offsetHex(length) + " bytes) ";
    if (space_ == Space::file && origin_ == 0)
        text += "runs past the end of " + region_ + " (" + offsetHex(size_) + " bytes)";
    else
        text += "lies outside " + region_ + " (" + place(0) + " to " + offsetHex(origin_ + size_) + ")";
    fail(text);
}

std::uint8_t ByteWindow::u8(std::uint64_t offset, std::string_view what) const
{
    return *bytes(offset, 1, what);
}

std::uint16_t ByteWindow::u16(std::uint64_t offset, std::string_view what) const
{
    const std::uint8_t* p = bytes(offset, 2, what);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t ByteWindow::u32(std::uint64_t offset, std::string_view what) const
{
    const std::uint8_t* p = bytes(offset, 4, what);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t ByteWindow::i32(std::uint64_t offset, std::string_view what) const
{
    return static_cast<std::int32_t>(u32(offset, what));
}

double ByteWindow::f64(std::uint64_t offset, std::string_view what) const
{
    double value;
    std::memcpy(&value, bytes(offset, 8, what), 8);
    return value;
}

std::string ByteWindow::cstring(std::uint64_t offset, std::uint32_t limit, std::string_view what) const
{
    bytes(offset, 1, what);
    const std::uint64_t available = std::min<std::uint64_t>(size_ - offset, std::uint64_t{limit} + 1);
    const std::uint8_t* start = data_ + offset;
    const void* end = std::memchr(start, 0, static_cast<std::size_t>(available));
    if (!end) {
        if (available <= limit)
            fail(std::string(what) + " at " + place(offset) + " is not terminated before the end of " + region_);
        fail(std::string(what) + " at " + place(offset) + " is not terminated within " + std::to_string(limit) +
             " bytes");
    }
    return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(
                                                                  static_cast<const std::uint8_t*>(end) - start));
}

ByteWindow ByteWindow::window(std::uint64_t offset, std::uint64_t length, std::string_view what) const
{
    ByteWindow sub = *this;
    sub.data_ = bytes(offset, length, what);
    sub.size_ = length;
    sub.origin_ = origin_ + offset;
    sub.region_ = "the " + std::string(what);
    return sub;
}

// ---------------------------------------------------------------------------
// Small lookups

const ExportEntry* Exports::byOrdinal(std::uint32_t ordinal) const
{
    for (const ExportEntry& entry : entries)
        if (entry.ordinal == ordinal)
            return &entry;
    return nullptr;
}

const ExportEntry* Exports::byName(std::string_view name) const
{
    for (const ExportEntry& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::string ResourceName::text() const
{
    return named ? quoted(name) : hex(id);
}

std::string ResourceEntry::text() const
{
    return "resource type " + type.text() + ", name " + name.text() + ", language " + hex(language);
}

// ---------------------------------------------------------------------------
// MappedImage

bool MappedImage::contains(std::uint32_t address, std::uint32_t length) const
{
    return address >= base_ && byAddress_.contains(address - base_, length);
}

const std::uint8_t* MappedImage::data(std::uint32_t address, std::uint32_t length, std::string_view what) const
{
    // Below the base, the unsigned difference is past the end and the window refuses it.
    if (address < base_)
        byRva_.fail(std::string(what) + " at " + hex(address) + " lies below the image (" + hex(base_) + " to " +
                    offsetHex(std::uint64_t{base_} + size()) + ")");
    return byAddress_.bytes(address - base_, length, what);
}

std::uint8_t MappedImage::u8(std::uint32_t address, std::string_view what) const
{
    return *data(address, 1, what);
}

std::uint16_t MappedImage::u16(std::uint32_t address, std::string_view what) const
{
    data(address, 2, what);
    return byAddress_.u16(address - base_, what);
}

std::uint32_t MappedImage::u32(std::uint32_t address, std::string_view what) const
{
    data(address, 4, what);
    return byAddress_.u32(address - base_, what);
}

std::int32_t MappedImage::i32(std::uint32_t address, std::string_view what) const
{
    return static_cast<std::int32_t>(u32(address, what));
}

double MappedImage::f64(std::uint32_t address, std::string_view what) const
{
    data(address, 8, what);
    return byAddress_.f64(address - base_, what);
}

std::string MappedImage::cstring(std::uint32_t address, std::uint32_t limit, std::string_view what) const
{
    data(address, 1, what);
    return byAddress_.cstring(address - base_, limit, what);
}

std::string MappedImage::describe(std::uint32_t address) const
{
    return address < base_ ? hex(address) : byAddress_.place(address - base_);
}

// ---------------------------------------------------------------------------
// The parse

class ModuleFile::Parser {
public:
    Parser(ModuleFile& module, const std::vector<std::uint8_t>& bytes)
        : m_(module), file_(bytes.data(), bytes.size(), module.name_, "the file")
    {
    }

    void run()
    {
        if (file_.size() == 0)
            file_.fail("the file is empty, not a module");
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
        readRelocations();
        readTls();
        readResources();
    }

private:
    // -- headers ----------------------------------------------------------
    void readHeaders()
    {
        if (file_.size() < 2 || file_.u16(L::dos::magic, "MZ signature") != 0x5A4D)
            file_.fail("not a PE module: no MZ signature at file offset 0x0");
        file_.bytes(0, L::dos::size, "DOS header");
        const std::uint32_t pe = file_.u32(L::dos::newHeader, "DOS header e_lfanew");
        if (pe >= file_.size())
            file_.fail("DOS header: e_lfanew " + hex(pe) + " points past the end of the file (" +
                       offsetHex(file_.size()) + " bytes)");
        const std::uint8_t* signature = file_.bytes(pe, L::signature::size, "PE signature");
        if (std::memcmp(signature, "PE\0\0", L::signature::size) != 0)
            file_.fail("not a PE module: no PE signature at file offset " + hex(pe) + " (found \"" +
                       printable(std::string_view(reinterpret_cast<const char*>(signature), L::signature::size)) +
                       "\")");

        const std::uint64_t header = std::uint64_t{pe} + L::signature::size;
        const ByteWindow fh = file_.window(header, L::fileHeader::size, "file header");
        FileHeader& f = m_.fileHeader_;
        f.machine = fh.u16(L::fileHeader::machine, "machine");
        f.sectionCount = fh.u16(L::fileHeader::sectionCount, "section count");
        f.timeDateStamp = fh.u32(L::fileHeader::timeDateStamp, "time stamp");
        f.optionalHeaderSize = fh.u16(L::fileHeader::optionalHeaderSize, "optional header size");
        f.characteristics = fh.u16(L::fileHeader::characteristics, "characteristics");
        const std::string at = "file header at " + file_.place(header);
        if (f.machine != pe::machineI386)
            file_.fail(at + ": machine " + hex(f.machine) + " is not i386 (" + hex(pe::machineI386) +
                       "): not a 32-bit x86 module");
        if (!(f.characteristics & pe::fileExecutableImage))
            file_.fail(at + ": Characteristics " + hex(f.characteristics) +
                       " lack the executable-image flag (0x2): an object file, not a module");
        if (f.sectionCount > limits::sections)
            file_.fail(at + ": " + std::to_string(f.sectionCount) + " sections, more than the " +
                       std::to_string(limits::sections) + " the loader takes");

        optionalOffset_ = header + L::fileHeader::size;
        const ByteWindow oh = file_.window(optionalOffset_, f.optionalHeaderSize, "optional header");
        const std::string opt = "optional header at " + file_.place(optionalOffset_);
        if (f.optionalHeaderSize < L::optional::directories)
            file_.fail(at + ": SizeOfOptionalHeader " + hex(f.optionalHeaderSize) +
                       " is too small for a PE32 optional header (at least " + hex(L::optional::directories) + ")");
        OptionalHeader& o = m_.optional_;
        o.magic = oh.u16(L::optional::magic, "optional header magic");
        if (o.magic != pe::magicPe32)
            file_.fail(opt + ": magic " + hex(o.magic) + " is not PE32 (" + hex(pe::magicPe32) + ")");
        o.entryPoint = oh.u32(L::optional::entryPoint, "AddressOfEntryPoint");
        o.imageBase = oh.u32(L::optional::imageBase, "ImageBase");
        o.sectionAlignment = oh.u32(L::optional::sectionAlignment, "SectionAlignment");
        o.fileAlignment = oh.u32(L::optional::fileAlignment, "FileAlignment");
        o.sizeOfImage = oh.u32(L::optional::sizeOfImage, "SizeOfImage");
        o.sizeOfHeaders = oh.u32(L::optional::sizeOfHeaders, "SizeOfHeaders");
        o.checksum = oh.u32(L::optional::checksum, "CheckSum");
        o.subsystem = oh.u16(L::optional::subsystem, "Subsystem");
        o.dllCharacteristics = oh.u16(L::optional::dllCharacteristics, "DllCharacteristics");
        o.directoryCount = oh.u32(L::optional::directoryCount, "NumberOfRvaAndSizes");
        const std::uint32_t used = std::min<std::uint32_t>(o.directoryCount, pe::directoryCount);
        const std::uint64_t needed = L::optional::directories + std::uint64_t{L::optional::directorySize} * used;
        if (needed > f.optionalHeaderSize)
            file_.fail(opt + ": NumberOfRvaAndSizes " + hex(o.directoryCount) + " needs " + offsetHex(needed) +
                       " bytes, SizeOfOptionalHeader is " + hex(f.optionalHeaderSize));
        for (std::uint32_t i = 0; i < used; ++i) {
            const std::uint32_t entry = L::optional::directories + L::optional::directorySize * i;
            o.directories[i] = {oh.u32(entry, "data directory"), oh.u32(entry + 4, "data directory")};
        }

        if (o.imageBase == 0 || o.imageBase % 0x10000 != 0)
            file_.fail(opt + ": ImageBase " + hex(o.imageBase) + " is not a non-zero multiple of 64 KiB");
        if (!powerOfTwo(o.sectionAlignment))
            file_.fail(opt + ": SectionAlignment " + hex(o.sectionAlignment) + " is not a power of two");
        if (!powerOfTwo(o.fileAlignment) || o.fileAlignment > 0x10000)
            file_.fail(opt + ": FileAlignment " + hex(o.fileAlignment) + " is not a power of two up to 64 KiB");
        if (o.fileAlignment > o.sectionAlignment)
            file_.fail(opt + ": FileAlignment " + hex(o.fileAlignment) + " is larger than SectionAlignment " +
                       hex(o.sectionAlignment));
        // Below the page size the loader maps the file as it is: both alignments must agree.
        if (o.sectionAlignment < 0x1000 && o.fileAlignment != o.sectionAlignment)
            file_.fail(opt + ": SectionAlignment " + hex(o.sectionAlignment) +
                       " is below the page size, so FileAlignment must equal it, not " + hex(o.fileAlignment));
        if (o.sizeOfImage == 0)
            file_.fail(opt + ": SizeOfImage is 0");
        if (o.sizeOfImage > limits::imageSize)
            file_.fail(opt + ": SizeOfImage " + hex(o.sizeOfImage) + " is more than the " +
                       std::to_string(limits::imageSize >> 20) + " MiB a module may take");
        if (std::uint64_t{o.imageBase} + o.sizeOfImage > 0x100000000ull)
            file_.fail(opt + ": ImageBase " + hex(o.imageBase) + " + SizeOfImage " + hex(o.sizeOfImage) +
                       " runs past 4 GiB");
        if (o.sizeOfHeaders == 0)
            file_.fail(opt + ": SizeOfHeaders is 0");
        if (o.sizeOfHeaders > o.sizeOfImage)
            file_.fail(opt + ": SizeOfHeaders " + hex(o.sizeOfHeaders) + " is larger than SizeOfImage " +
                       hex(o.sizeOfImage));
    }

    // -- sections ---------------------------------------------------------
    void readSections()
    {
        const FileHeader& f = m_.fileHeader_;
        const OptionalHeader& o = m_.optional_;
        const std::uint64_t tableOffset = optionalOffset_ + f.optionalHeaderSize;
        const std::uint64_t tableSize = std::uint64_t{L::section::size} * f.sectionCount;
        const ByteWindow table = file_.window(tableOffset, tableSize, "section table");
        if (o.sizeOfHeaders > file_.size())
            file_.fail("optional header at " + file_.place(optionalOffset_) + ": SizeOfHeaders " +
                       hex(o.sizeOfHeaders) + " runs past the end of the file (" + offsetHex(file_.size()) + " bytes)");
        if (tableOffset + tableSize > o.sizeOfHeaders)
            file_.fail("section table at " + file_.place(tableOffset) + " ends at " +
                       offsetHex(tableOffset + tableSize) + ", past SizeOfHeaders " + hex(o.sizeOfHeaders));

        auto sections = std::make_shared<std::vector<SectionHeader>>();
        std::uint64_t previousEnd = o.sizeOfHeaders;
        std::string previous = "the headers";
        for (std::uint32_t i = 0; i < f.sectionCount; ++i) {
            const std::uint32_t at = L::section::size * i;
            SectionHeader s;
            const std::uint8_t* name = table.bytes(at + L::section::name, L::section::nameSize, "section name");
            s.name.assign(reinterpret_cast<const char*>(name),
                          strnlen(reinterpret_cast<const char*>(name), L::section::nameSize));
            s.virtualSize = table.u32(at + L::section::virtualSize, "VirtualSize");
            s.virtualAddress = table.u32(at + L::section::virtualAddress, "VirtualAddress");
            s.rawSize = table.u32(at + L::section::rawSize, "SizeOfRawData");
            s.rawOffset = table.u32(at + L::section::rawOffset, "PointerToRawData");
            s.characteristics = table.u32(at + L::section::characteristics, "section characteristics");
            const std::string label = sectionLabel(s, i);

            if (s.virtualAddress % o.sectionAlignment != 0)
                file_.fail(label + ": VirtualAddress " + hex(s.virtualAddress) +
                           " is not a multiple of SectionAlignment " + hex(o.sectionAlignment));
            const std::uint32_t mapped = s.virtualSize ? s.virtualSize : s.rawSize;
            const std::uint64_t end = std::uint64_t{s.virtualAddress} + mapped;
            if (end > o.sizeOfImage)
                file_.fail(label + ": VirtualAddress " + hex(s.virtualAddress) + " + " +
                           (s.virtualSize ? "VirtualSize " : "SizeOfRawData ") + hex(mapped) +
                           " runs past SizeOfImage " + hex(o.sizeOfImage));
            if (s.virtualAddress < previousEnd)
                file_.fail(label + " at RVA " + hex(s.virtualAddress) + " overlaps " + previous +
                           ", which run" + (i ? "s" : "") + " to RVA " + offsetHex(previousEnd));
            if (s.rawSize != 0)
                file_.bytes(s.rawOffset, s.rawSize, label + " raw data");
            s.loadedSize = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(alignUp(mapped, o.sectionAlignment), o.sizeOfImage - s.virtualAddress));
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
        MappedImage& image = m_.image_;
        image.base_ = o.imageBase;
        image.bytes_.assign(o.sizeOfImage, 0);
        std::memcpy(image.bytes_.data(), file_.bytes(0, o.sizeOfHeaders, "headers"), o.sizeOfHeaders);
        for (const SectionHeader& s : *m_.sections_) {
            // The loader maps no more raw data than the section's loaded span.
            const std::uint32_t copied = std::min(s.rawSize, s.loadedSize);
            if (copied)
                std::memcpy(image.bytes_.data() + s.virtualAddress, file_.bytes(s.rawOffset, copied, "raw data"),
                            copied);
        }
        image.byRva_ = ByteWindow(image.bytes_.data(), image.bytes_.size(), m_.name_, "the image",
                                  ByteWindow::Space::rva, 0);
        image.byRva_.sections_ = m_.sections_;
        image.byAddress_ = ByteWindow(image.bytes_.data(), image.bytes_.size(), m_.name_, "the image",
                                      ByteWindow::Space::address, o.imageBase);
        image.byAddress_.imageBase_ = o.imageBase;
        image.byAddress_.sections_ = m_.sections_;
    }

    const ByteWindow& rva() const { return m_.image_.byRva_; }

    // -- data directories -------------------------------------------------
    void checkDirectories()
    {
        static constexpr std::pair<std::size_t, const char*> checked[] = {
            {pe::exportDirectory, "export directory"},     {pe::importDirectory, "import directory"},
            {pe::resourceDirectory, "resource directory"}, {pe::relocationDirectory, "relocation directory"},
            {pe::tlsDirectory, "TLS directory"},
        };
        for (const auto& [index, label] : checked) {
            const DataDirectory& d = m_.optional_.directories[index];
            if (!d.present())
                continue;
            const std::string at = std::string(label) + " at " + rva().place(d.rva);
            if (std::uint64_t{d.rva} + d.size > m_.optional_.sizeOfImage)
                m_.image_.byRva_.fail(at + " (" + hex(d.size) + " bytes) lies outside the image (SizeOfImage " +
                                      hex(m_.optional_.sizeOfImage) + ")");
            const SectionHeader* s = m_.sectionAt(d.rva);
            if (!s) {
                if (std::uint64_t{d.rva} + d.size <= m_.optional_.sizeOfHeaders)
                    continue; // in the headers, which are mapped readable
                rva().fail(at + " lies outside every section");
            }
            if (std::uint64_t{d.rva} + d.size > std::uint64_t{s->virtualAddress} + s->loadedSize)
                rva().fail(at + " (" + hex(d.size) + " bytes) runs past the end of section " + printable(s->name));
            if (!s->readable())
                rva().fail(at + " lies in section " + printable(s->name) + ", which is not readable (Characteristics " +
                           hex(s->characteristics) + ")");
        }
    }

    void checkEntryPoint()
    {
        const std::uint32_t entry = m_.optional_.entryPoint;
        if (entry == 0)
            return;
        const SectionHeader* s = m_.sectionAt(entry);
        if (!s || !s->executable())
            rva().fail("optional header: AddressOfEntryPoint " + m_.describeRva(entry) + " is not in executable code");
    }

    // -- exports ----------------------------------------------------------
    void readExports()
    {
        const DataDirectory& d = m_.optional_.directories[pe::exportDirectory];
        if (!d.present())
            return;
        const ByteWindow& w = rva();
        const ByteWindow dir = w.window(d.rva, L::exportDirectory::size, "export directory");
        Exports& e = m_.exports_;
        e.present = true;
        e.name = w.cstring(dir.u32(L::exportDirectory::name, "export directory"), limits::nameLength,
                           "export directory name");
        e.ordinalBase = dir.u32(L::exportDirectory::ordinalBase, "export directory");
        const std::uint32_t functionCount = dir.u32(L::exportDirectory::functionCount, "export directory");
        const std::uint32_t nameCount = dir.u32(L::exportDirectory::nameCount, "export directory");
        const std::string at = "export directory at " + w.place(d.rva);
        if (functionCount > limits::exports)
            w.fail(at + ": NumberOfFunctions " + hex(functionCount) + " is more than " + hex(limits::exports));
        if (nameCount > limits::exports)
            w.fail(at + ": NumberOfNames " + hex(nameCount) + " is more than " + hex(limits::exports));
        const ByteWindow functions = w.window(dir.u32(L::exportDirectory::functions, "export directory"),
                                              std::uint64_t{4} * functionCount, "export address table");
        const ByteWindow names = w.window(dir.u32(L::exportDirectory::names, "export directory"),
                                          std::uint64_t{4} * nameCount, "export name table");
        const ByteWindow ordinals = w.window(dir.u32(L::exportDirectory::nameOrdinals, "export directory"),
                                             std::uint64_t{2} * nameCount, "export ordinal table");

        std::vector<ExportEntry> slots(functionCount);
        for (std::uint32_t i = 0; i < functionCount; ++i) {
            ExportEntry& entry = slots[i];
            entry.ordinal = e.ordinalBase + i;
            entry.rva = functions.u32(std::uint64_t{4} * i, "export address table");
            if (entry.rva == 0)
                continue;
            if (entry.rva >= d.rva && entry.rva - d.rva < d.size) {
                entry.forwarder = w.cstring(entry.rva, limits::nameLength, "export forwarder");
                continue;
            }
            if (entry.rva >= m_.optional_.sizeOfImage)
                w.fail(at + ": ordinal " + std::to_string(entry.ordinal) + " at RVA " + hex(entry.rva) +
                       " lies outside the image");
            const SectionHeader* s = m_.sectionAt(entry.rva);
            entry.code = s && s->executable();
        }
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            const std::uint32_t index = ordinals.u16(std::uint64_t{2} * i, "export ordinal table");
            std::string name = w.cstring(names.u32(std::uint64_t{4} * i, "export name table"), limits::nameLength,
                                         "export name");
            if (index >= functionCount || slots[index].rva == 0)
                w.fail(at + ": export name " + quoted(name) + " refers to function index " + std::to_string(index) +
                       ", which has no address");
            slots[index].name = std::move(name);
        }
        for (ExportEntry& entry : slots)
            if (entry.rva)
                e.entries.push_back(std::move(entry));
    }

    // -- imports ----------------------------------------------------------
    void readImports()
    {
        const DataDirectory& d = m_.optional_.directories[pe::importDirectory];
        if (!d.present())
            return;
        const ByteWindow& w = rva();
        std::uint32_t functionTotal = 0;
        // The loader stops at the first descriptor without a name or an address table.
        for (std::uint32_t i = 0;; ++i) {
            const std::uint64_t at = d.rva + std::uint64_t{L::importDescriptor::size} * i;
            if (!w.contains(at, L::importDescriptor::size))
                w.fail("import directory at " + w.place(d.rva) +
                       ": the descriptor list runs past the end of the image without its terminating entry");
            const std::uint32_t nameRva = w.u32(at + L::importDescriptor::name, "import descriptor");
            const std::uint32_t addressTable = w.u32(at + L::importDescriptor::addressTable, "import descriptor");
            const std::uint32_t lookupTable = w.u32(at + L::importDescriptor::lookupTable, "import descriptor");
            if (nameRva == 0 || addressTable == 0)
                break;
            if (i >= limits::importModules)
                w.fail("import directory at " + w.place(d.rva) + ": more than " +
                       std::to_string(limits::importModules) + " imported modules");
            ImportModule module;
            const std::string descriptor = "import descriptor #" + std::to_string(i) + " at " + w.place(at);
            if (!w.contains(nameRva, 1))
                w.fail(descriptor + ": module name at RVA " + hex(nameRva) + " lies outside the image");
            module.name = w.cstring(nameRva, limits::nameLength, descriptor + ": module name");
            const std::string from = "imports from " + quoted(module.name);

            const std::uint32_t table = lookupTable ? lookupTable : addressTable;
            for (std::uint32_t j = 0;; ++j) {
                const std::uint64_t slot = table + std::uint64_t{L::thunk::size} * j;
                if (!w.contains(slot, L::thunk::size))
                    w.fail(from + ": the lookup table at RVA " + hex(table) +
                           " runs past the end of the image without its terminating entry");
                const std::uint32_t value = w.u32(slot, "import lookup table");
                if (value == 0)
                    break;
                if (++functionTotal > limits::importFunctions)
                    w.fail(from + ": more than " + std::to_string(limits::importFunctions) + " imported functions");
                ImportFunction function;
                function.slotRva = static_cast<std::uint32_t>(addressTable + std::uint64_t{L::thunk::size} * j);
                if (value & L::thunk::byOrdinal) {
                    function.byOrdinal = true;
                    function.ordinal = static_cast<std::uint16_t>(value & L::thunk::ordinalMask);
                } else {
                    if (!w.contains(value, L::hintName::name + 1))
                        w.fail(from + ": function #" + std::to_string(j) + " name at RVA " + hex(value) +
                               " lies outside the image");
                    function.hint = w.u16(value + L::hintName::hint, "import hint");
                    function.name = w.cstring(value + std::uint64_t{L::hintName::name}, limits::nameLength,
                                              from + ": function name");
                }
                module.functions.push_back(std::move(function));
            }
            // The loader writes one address per function into the address table.
            const std::uint64_t slots = std::uint64_t{L::thunk::size} * module.functions.size();
            if (!w.contains(addressTable, slots))
                w.fail(from + ": the address table at RVA " + hex(addressTable) + " (" +
                       std::to_string(module.functions.size()) + " slots) lies outside the image");
            m_.imports_.push_back(std::move(module));
        }
    }

    // -- base relocations -------------------------------------------------
    void readRelocations()
    {
        const DataDirectory& d = m_.optional_.directories[pe::relocationDirectory];
        if (!d.present())
            return;
        m_.hasRelocations_ = true;
        const ByteWindow dir = rva().window(d.rva, d.size, "relocation directory");
        namespace R = L::relocationBlock;
        for (std::uint32_t at = 0; at < d.size;) {
            const std::string block = "relocation block at " + dir.place(at);
            if (d.size - at < R::headerSize)
                dir.fail(block + " is cut short: " + hex(d.size - at) + " bytes left in the directory");
            const std::uint32_t page = dir.u32(at + R::page, "relocation block");
            const std::uint32_t size = dir.u32(at + R::blockSize, "relocation block");
            if (size < R::headerSize || size > d.size - at)
                dir.fail(block + ": SizeOfBlock " + hex(size) + " is not between " + hex(R::headerSize) + " and the " +
                         hex(d.size - at) + " bytes left in the directory");
            const std::uint32_t count = (size - R::headerSize) / R::entrySize;
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint16_t entry = dir.u16(at + R::headerSize + std::uint64_t{R::entrySize} * k, "relocation");
                const std::uint32_t type = entry >> R::typeShift;
                if (type == R::typeAbsolute)
                    continue;
                if (type != R::typeHighLow)
                    dir.fail(block + ": entry #" + std::to_string(k) + " has type " + std::to_string(type) +
                             ", which an i386 image does not use");
                const std::uint64_t site = std::uint64_t{page} + (entry & R::offsetMask);
                if (site + R::fixupSize > m_.optional_.sizeOfImage)
                    dir.fail(block + ": entry #" + std::to_string(k) + " fixes RVA " + offsetHex(site) +
                             ", outside the image");
                if (m_.relocations_.size() >= limits::relocations)
                    dir.fail(block + ": more than " + std::to_string(limits::relocations) + " relocations");
                m_.relocations_.push_back(static_cast<std::uint32_t>(site));
            }
            at += size;
        }
    }

    // -- TLS --------------------------------------------------------------
    void readTls()
    {
        const DataDirectory& d = m_.optional_.directories[pe::tlsDirectory];
        if (!d.present())
            return;
        const ByteWindow dir = rva().window(d.rva, L::tls::size, "TLS directory");
        const MappedImage& image = m_.image_;
        TlsDirectory& t = m_.tls_;
        t.present = true;
        t.rawDataStart = dir.u32(L::tls::rawDataStart, "TLS directory");
        t.rawDataEnd = dir.u32(L::tls::rawDataEnd, "TLS directory");
        t.indexAddress = dir.u32(L::tls::indexAddress, "TLS directory");
        t.callbackTable = dir.u32(L::tls::callbacks, "TLS directory");
        t.zeroFillSize = dir.u32(L::tls::zeroFillSize, "TLS directory");
        t.characteristics = dir.u32(L::tls::characteristics, "TLS directory");
        const std::string at = "TLS directory at " + rva().place(d.rva);
        const std::string range = " lies outside the image (" + hex(image.base()) + " to " +
                                  offsetHex(std::uint64_t{image.base()} + image.size()) + ")";
        // The loader copies [start, end) into each thread's block.
        if (t.rawDataStart != 0 || t.rawDataEnd != 0) {
            if (t.rawDataEnd < t.rawDataStart || !image.contains(t.rawDataStart, t.rawDataEnd - t.rawDataStart))
                rva().fail(at + ": template data " + hex(t.rawDataStart) + " to " + hex(t.rawDataEnd) + range);
        }
        // Each thread's block is the template plus the zero fill: the loader
        // allocates it whole, and reads the template from a readable section.
        const std::uint64_t block = std::uint64_t{t.rawDataEnd - t.rawDataStart} + t.zeroFillSize;
        if (block > limits::imageSize)
            rva().fail(at + ": the template (" + hex(t.rawDataEnd - t.rawDataStart) + " bytes) and SizeOfZeroFill " +
                       hex(t.zeroFillSize) + " make a thread block of more than the " +
                       std::to_string(limits::imageSize >> 20) + " MiB a module may take");
        if (t.rawDataEnd != t.rawDataStart) {
            const SectionHeader* s = m_.sectionAt(t.rawDataStart - image.base());
            if (!s || !s->readable())
                rva().fail(at + ": template data at " + image.describe(t.rawDataStart) +
                           " is not in a readable section");
        }
        // The loader writes the thread-storage index into its slot.
        if (t.indexAddress != 0) {
            if (!image.contains(t.indexAddress, 4))
                rva().fail(at + ": index slot at " + hex(t.indexAddress) + range);
            const SectionHeader* s = m_.sectionAt(t.indexAddress - image.base());
            if (!s || !s->writable())
                rva().fail(at + ": index slot at " + image.describe(t.indexAddress) + " is not in writable data");
        }
        if (t.callbackTable == 0)
            return;
        for (std::uint32_t i = 0;; ++i) {
            const std::uint64_t slot = std::uint64_t{t.callbackTable} + std::uint64_t{L::tls::callbackSize} * i;
            if (slot > 0xFFFFFFFFu || !image.contains(static_cast<std::uint32_t>(slot), L::tls::callbackSize))
                rva().fail(at + ": the callback list at " + hex(t.callbackTable) +
                           (i ? " runs past the end of the image without its terminating zero" : range));
            const std::uint32_t callback = image.u32(static_cast<std::uint32_t>(slot), "TLS callback");
            if (callback == 0)
                break;
            if (i >= limits::tlsCallbacks)
                rva().fail(at + ": more than " + std::to_string(limits::tlsCallbacks) + " TLS callbacks");
            const std::string label = at + ": callback #" + std::to_string(i) + " at " + image.describe(callback);
            if (!image.contains(callback, 1))
                rva().fail(label + range);
            const SectionHeader* s = m_.sectionAt(callback - image.base());
            if (!s || !s->executable())
                rva().fail(label + " is not in executable code");
            t.callbacks.push_back(callback);
        }
    }

    // -- resources --------------------------------------------------------
    void readResources()
    {
        const DataDirectory& d = m_.optional_.directories[pe::resourceDirectory];
        if (!d.present())
            return;
        resources_ = rva().window(d.rva, d.size, "resource directory");
        ResourceEntry path;
        walkResources(0, 0, path);
    }

    ResourceName resourceName(std::uint32_t field) const
    {
        ResourceName name;
        if (!(field & L::resourceDirectory::flag)) {
            name.id = field;
            return name;
        }
        const std::uint32_t at = field & ~L::resourceDirectory::flag;
        const std::uint16_t length = resources_.u16(at, "resource name");
        const std::uint8_t* text = resources_.bytes(at + std::uint64_t{2}, std::uint64_t{2} * length, "resource name");
        std::vector<std::uint16_t> units(length);
        for (std::uint16_t i = 0; i < length; ++i)
            units[i] = static_cast<std::uint16_t>(text[2 * i] | text[2 * i + 1] << 8);
        name.named = true;
        name.name = utf8(units);
        return name;
    }

    // Level 0 holds types, 1 names, 2 languages whose entries point at data.
    void walkResources(std::uint32_t directory, std::uint32_t level, ResourceEntry& path)
    {
        namespace D = L::resourceDirectory;
        const std::string here = "resource directory at " + resources_.place(directory);
        if (std::find(open_.begin(), open_.end(), directory) != open_.end())
            resources_.fail(here + " contains itself: the tree loops");
        open_.push_back(directory);
        const ByteWindow header = resources_.window(directory, D::size, "resource directory");
        const std::uint32_t count = std::uint32_t{header.u16(D::namedCount, "resource directory")} +
                                    header.u16(D::idCount, "resource directory");
        const ByteWindow entries = resources_.window(directory + std::uint64_t{D::size},
                                                     std::uint64_t{D::entrySize} * count, "resource directory entries");
        for (std::uint32_t i = 0; i < count; ++i) {
            if (++entryCount_ > limits::resourceEntries)
                resources_.fail(here + ": the tree has more than " + std::to_string(limits::resourceEntries) +
                                " entries");
            const std::uint32_t nameField = entries.u32(std::uint64_t{D::entrySize} * i + D::entryName, "resource entry");
            const std::uint32_t target = entries.u32(std::uint64_t{D::entrySize} * i + D::entryTarget, "resource entry");
            const ResourceName name = resourceName(nameField);
            const std::string entry = here + ": entry #" + std::to_string(i) + " (" + name.text() + ")";
            if (level == 0)
                path.type = name;
            else if (level == 1)
                path.name = name;
            else if (name.named || name.id > 0xFFFF)
                resources_.fail(entry + " is not a language id");
            else
                path.language = static_cast<std::uint16_t>(name.id);

            const bool isDirectory = target & D::flag;
            if (isDirectory != (level + 1 < D::levels))
                resources_.fail(entry + (isDirectory ? " is a directory where data is expected"
                                                     : " is data where a directory is expected"));
            if (isDirectory) {
                walkResources(target & ~D::flag, level + 1, path);
                continue;
            }
            const ByteWindow data = resources_.window(target, L::resourceData::size, "resource data entry");
            path.dataRva = data.u32(L::resourceData::rva, "resource data entry");
            path.size = data.u32(L::resourceData::dataSize, "resource data entry");
            path.codePage = data.u32(L::resourceData::codePage, "resource data entry");
            if (!rva().contains(path.dataRva, path.size))
                rva().fail(path.text() + ": data at RVA " + hex(path.dataRva) + " (" + hex(path.size) +
                           " bytes) lies outside the image (SizeOfImage " + hex(m_.optional_.sizeOfImage) + ")");
            m_.resources_.push_back(path);
        }
        open_.pop_back();
    }

    ModuleFile& m_;
    ByteWindow file_;
    std::uint64_t optionalOffset_ = 0;
    ByteWindow resources_;
    std::vector<std::uint32_t> open_; // resource directories on the current path
    std::uint32_t entryCount_ = 0;
};

ModuleFile ModuleFile::read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw Error(path + ": cannot open the file");
    const std::streamoff size = file.tellg();
    if (size < 0)
        throw Error(path + ": cannot read the file");
    if (static_cast<std::uint64_t>(size) > limits::fileSize)
        throw Error(path + ": the file is " + offsetHex(static_cast<std::uint64_t>(size)) + " bytes, more than the " +
                    std::to_string(limits::fileSize >> 20) + " MiB a module may have");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    if (file.gcount() != size)
        throw Error(path + ": cannot read the file");
    return parse(std::move(bytes), path);
}

ModuleFile ModuleFile::parse(std::vector<std::uint8_t> bytes, std::string name)
{
    ModuleFile module;
    module.name_ = std::move(name);
    Parser(module, bytes).run();
    return module;
}

void ModuleFile::requireDll() const
{
    if (!fileHeader_.isDll())
        throw Error(name_ + ": an executable (EXE), not a dynamic library: file header Characteristics " +
                    hex(fileHeader_.characteristics) + " lack the DLL flag (0x2000)");
}

const SectionHeader* ModuleFile::sectionAt(std::uint32_t rva) const
{
    for (const SectionHeader& section : *sections_)
        if (section.contains(rva))
            return &section;
    return nullptr;
}

std::string ModuleFile::describeRva(std::uint32_t rva) const
{
    if (const SectionHeader* s = sectionAt(rva))
        return "RVA " + hex(rva) + " (" + printable(s->name) + "+" + hex(rva - s->virtualAddress) + ")";
    if (rva < optional_.sizeOfHeaders)
        return "RVA " + hex(rva) + " (headers)";
    return "RVA " + hex(rva) + " (outside every section)";
}

const ResourceEntry* ModuleFile::findResource(std::uint32_t type, std::uint32_t id) const
{
    for (const ResourceEntry& entry : resources_)
        if (!entry.type.named && entry.type.id == type && !entry.name.named && entry.name.id == id)
            return &entry;
    return nullptr;
}

ByteWindow ModuleFile::resourceBytes(const ResourceEntry& entry) const
{
    ByteWindow bytes = image_.byRva_.window(entry.dataRva, entry.size, "resource");
    bytes.where_ = name_ + ": " + entry.text();
    bytes.space_ = ByteWindow::Space::resource;
    bytes.origin_ = 0;
    return bytes;
}

std::vector<BitmapResource> ModuleFile::bitmaps() const
{
    std::vector<BitmapResource> bitmaps;
    for (const ResourceEntry& entry : resources_) {
        if (entry.type.named || entry.type.id != pe::resourceBitmap)
            continue;
        BitmapResource bitmap = decodeBitmap(resourceBytes(entry));
        bitmap.name = entry.name;
        bitmap.language = entry.language;
        bitmaps.push_back(std::move(bitmap));
    }
    return bitmaps;
}

std::optional<VersionResource> ModuleFile::version() const
{
    for (const ResourceEntry& entry : resources_)
        if (!entry.type.named && entry.type.id == pe::resourceVersion)
            return parseVersion(resourceBytes(entry));
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Bitmaps

BitmapResource decodeBitmap(const ByteWindow& bytes)
{
    namespace B = L::bitmapInfo;
    BitmapResource b;
    b.headerSize = bytes.u32(B::headerSize, "bitmap header size");
    if (b.headerSize < B::minimumSize)
        bytes.fail("bitmap header size " + hex(b.headerSize) + " is not a BITMAPINFOHEADER (at least " +
                   hex(B::minimumSize) + " bytes)");
    const ByteWindow header = bytes.window(0, b.headerSize, "bitmap header");
    b.width = header.i32(B::width, "bitmap width");
    const std::int32_t height = header.i32(B::height, "bitmap height");
    b.planes = header.u16(B::planes, "bitmap planes");
    b.bitCount = header.u16(B::bitCount, "bitmap bit count");
    b.compression = header.u32(B::compression, "bitmap compression");
    b.coloursUsed = header.u32(B::coloursUsed, "bitmap colours used");
    // Checked in 64 bits: the negation of INT32_MIN does not fit 32.
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    if (b.width <= 0 || b.width > limits::bitmapSide || rows == 0 || rows > limits::bitmapSide)
        bytes.fail("bitmap size " + std::to_string(b.width) + " x " + std::to_string(height) +
                   " is not drawable (each side 1 to " + std::to_string(limits::bitmapSide) + ")");
    b.height = static_cast<std::int32_t>(rows);
    b.topDown = height < 0;
    if (b.planes != 1)
        bytes.fail("bitmap has " + std::to_string(b.planes) + " planes, not 1");
    static constexpr std::uint16_t depths[] = {1, 4, 8, 16, 24, 32};
    if (std::find(std::begin(depths), std::end(depths), b.bitCount) == std::end(depths))
        bytes.fail("bitmap bit count " + std::to_string(b.bitCount) + " is not 1, 4, 8, 16, 24 or 32");

    std::uint32_t colours = b.coloursUsed;
    if (b.bitCount <= 8) {
        const std::uint32_t most = 1u << b.bitCount;
        if (colours > most)
            bytes.fail("bitmap claims " + std::to_string(colours) + " colours, more than " + std::to_string(b.bitCount) +
                       "-bit pixels can index");
        if (colours == 0)
            colours = most;
    } else if (colours > 256) {
        bytes.fail("bitmap claims " + std::to_string(colours) + " colours in its table, more than 256");
    }
    const std::uint32_t masks =
        b.compression == B::compressionBitFields && b.headerSize == B::minimumSize ? B::bitFieldMasksSize : 0;
    const std::uint64_t tableStart = std::uint64_t{b.headerSize} + masks;
    const std::uint8_t* table = bytes.bytes(tableStart, std::uint64_t{B::colourSize} * colours, "colour table");
    b.palette.reserve(256);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* c = table + std::size_t{B::colourSize} * i;
        b.palette.push_back(std::uint32_t{c[2]} << 16 | std::uint32_t{c[1]} << 8 | c[0]);
    }
    if (b.bitCount != 8)
        return b; // only 8-bit pixels are decoded; the size is still known
    b.palette.resize(256, 0);
    if (b.compression != B::compressionNone)
        return b;
    const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(b.width)} * b.bitCount + 31) / 32 * 4;
    const std::uint64_t pixelsStart = tableStart + std::uint64_t{B::colourSize} * colours;
    const std::uint8_t* pixels = bytes.bytes(pixelsStart, stride * static_cast<std::uint64_t>(rows), "pixel rows");
    const auto width = static_cast<std::size_t>(b.width);
    b.indices.resize(width * static_cast<std::size_t>(rows));
    for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
        // Stored bottom row first unless the height is negative.
        const std::size_t source = b.topDown ? row : static_cast<std::size_t>(rows) - 1 - row;
        std::memcpy(&b.indices[row * width], pixels + stride * source, width);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Version resources

namespace {

// One block of a version resource: length, value length, type, a UTF-16 key,
// padding to 4, the value, padding to 4, then child blocks up to the length.
// Offsets are from the start of the resource, which the image keeps 4-aligned.
struct VersionBlock {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    std::uint32_t value = 0;
    std::uint32_t valueBytes = 0;
    std::uint32_t children = 0;
};

std::uint32_t align4(std::uint64_t offset)
{
    return static_cast<std::uint32_t>(alignUp(offset, L::versionBlock::alignment));
}

VersionBlock readVersionBlock(const ByteWindow& bytes, std::uint32_t at, std::uint32_t limit)
{
    namespace V = L::versionBlock;
    const std::string here = "version block at " + bytes.place(at);
    if (limit - at < V::headerSize)
        bytes.fail(here + " is cut short: " + std::to_string(limit - at) + " bytes left in its parent");
    VersionBlock block;
    block.start = at;
    const std::uint16_t length = bytes.u16(at + V::length, "version block");
    block.valueLength = bytes.u16(at + V::valueLength, "version block");
    block.type = bytes.u16(at + V::type, "version block");
    if (length < V::headerSize || length > limit - at)
        bytes.fail(here + ": length " + hex(length) + " does not fit its parent, which ends at " + hex(limit));
    block.end = at + length;
    std::vector<std::uint16_t> key;
    std::uint32_t p = at + V::key;
    for (;; p += 2) {
        if (block.end - p < 2)
            bytes.fail(here + ": the key is not terminated within the block");
        const std::uint16_t unit = bytes.u16(p, "version block key");
        if (unit == 0)
            break;
        key.push_back(unit);
    }
    block.key = utf8(key);
    block.value = align4(p + 2);
    block.valueBytes = block.type == V::textType ? 2u * block.valueLength : block.valueLength;
    if (block.valueBytes && (block.value > block.end || block.valueBytes > block.end - block.value))
        bytes.fail(here + " (" + quoted(block.key) + "): its value of " + hex(block.valueBytes) +
                   " bytes runs past the end of the block");
    block.children = align4(std::uint64_t{block.value} + block.valueBytes);
    return block;
}

// Calls visit(child) for each child block of `parent`; trailing padding shorter
// than a block header ends the list.
template <typename Visit>
void eachChild(const ByteWindow& bytes, const VersionBlock& parent, Visit visit)
{
    for (std::uint32_t at = parent.children; at < parent.end && parent.end - at >= L::versionBlock::headerSize;) {
        const VersionBlock child = readVersionBlock(bytes, at, parent.end);
        visit(child);
        at = align4(child.end);
    }
}

std::string versionText(const ByteWindow& bytes, const VersionBlock& block)
{
    std::vector<std::uint16_t> units;
    for (std::uint32_t i = 0; i + 2 <= block.valueBytes; i += 2) {
        const std::uint16_t unit = bytes.u16(std::uint64_t{block.value} + i, "version string");
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return utf8(units);
}

} // namespace

VersionResource parseVersion(const ByteWindow& bytes)
{
    namespace F = L::fixedFileInfo;
    VersionResource info;
    // Block offsets stay well inside 32 bits.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes.size(), 0x7FFFFFFF));
    const VersionBlock root = readVersionBlock(bytes, 0, size);
    if (root.key != "VS_VERSION_INFO")
        bytes.fail("version resource: the root block's key is " + quoted(root.key) + ", not \"VS_VERSION_INFO\"");
    if (root.valueBytes != 0) {
        if (root.valueBytes < F::size)
            bytes.fail("version resource: fixed file information of " + hex(root.valueBytes) +
                       " bytes is shorter than " + hex(F::size));
        const ByteWindow fixed = bytes.window(root.value, F::size, "fixed file information");
        const std::uint32_t signature = fixed.u32(F::signature, "VS_FIXEDFILEINFO");
        if (signature != F::expectedSignature)
            bytes.fail("version resource: fixed file information signature " + hex(signature) + " is not " +
                       hex(F::expectedSignature));
        FixedFileInfo& f = info.fixed.emplace();
        f.structVersion = fixed.u32(F::structVersion, "VS_FIXEDFILEINFO");
        f.fileVersionMs = fixed.u32(F::fileVersionMs, "VS_FIXEDFILEINFO");
        f.fileVersionLs = fixed.u32(F::fileVersionLs, "VS_FIXEDFILEINFO");
        f.productVersionMs = fixed.u32(F::productVersionMs, "VS_FIXEDFILEINFO");
        f.productVersionLs = fixed.u32(F::productVersionLs, "VS_FIXEDFILEINFO");
        f.fileFlagsMask = fixed.u32(F::fileFlagsMask, "VS_FIXEDFILEINFO");
        f.fileFlags = fixed.u32(F::fileFlags, "VS_FIXEDFILEINFO");
        f.fileOs = fixed.u32(F::fileOs, "VS_FIXEDFILEINFO");
        f.fileType = fixed.u32(F::fileType, "VS_FIXEDFILEINFO");
        f.fileSubtype = fixed.u32(F::fileSubtype, "VS_FIXEDFILEINFO");
        f.fileDateMs = fixed.u32(F::fileDateMs, "VS_FIXEDFILEINFO");
        f.fileDateLs = fixed.u32(F::fileDateLs, "VS_FIXEDFILEINFO");
    }
    eachChild(bytes, root, [&](const VersionBlock& section) {
        if (section.key == "StringFileInfo") {
            eachChild(bytes, section, [&](const VersionBlock& table) {
                VersionResource::StringTable& strings = info.stringTables.emplace_back();
                strings.key = table.key;
                eachChild(bytes, table, [&](const VersionBlock& entry) {
                    strings.strings[entry.key] = versionText(bytes, entry);
                });
            });
        } else if (section.key == "VarFileInfo") {
            eachChild(bytes, section, [&](const VersionBlock& var) {
                for (std::uint32_t i = 0; i + 4 <= var.valueBytes; i += 4)
                    info.translations.push_back(bytes.u32(std::uint64_t{var.value} + i, "translation"));
            });
        }
    });
    return info;
}

} // namespace ph
