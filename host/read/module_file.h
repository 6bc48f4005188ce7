// Reading a module file (a 32-bit x86 PE image) from disk without the system
// loader. The file is read into memory once and parsed once: every header and
// directory is checked for what the loader trips on, and the result is a typed
// view (headers, sections, exports, imports, relocations, TLS, resources) plus the
// image laid out as the loader maps it, before relocation. Every byte is read
// through one bounds- and overflow-checked accessor (ByteWindow); a damaged or
// hostile file gives one ph::Error line naming the file and the place, never a
// read past the end. Text taken from the file is escaped before it goes into a
// message.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph {

// Values of PE fields the host tests against.
namespace pe {
inline constexpr std::uint16_t machineI386 = 0x14C;
inline constexpr std::uint16_t magicPe32 = 0x10B;
// File header characteristics.
inline constexpr std::uint16_t fileExecutableImage = 0x0002;
inline constexpr std::uint16_t fileDll = 0x2000;
// Section characteristics.
inline constexpr std::uint32_t sectionCode = 0x00000020;
inline constexpr std::uint32_t sectionExecute = 0x20000000;
inline constexpr std::uint32_t sectionRead = 0x40000000;
inline constexpr std::uint32_t sectionWrite = 0x80000000;
// Data directory indices.
inline constexpr std::size_t exportDirectory = 0;
inline constexpr std::size_t importDirectory = 1;
inline constexpr std::size_t resourceDirectory = 2;
inline constexpr std::size_t securityDirectory = 4; // a file offset, not an RVA
inline constexpr std::size_t relocationDirectory = 5;
inline constexpr std::size_t tlsDirectory = 9;
inline constexpr std::size_t directoryCount = 16;
// Resource types.
inline constexpr std::uint32_t resourceBitmap = 2;
inline constexpr std::uint32_t resourceVersion = 16;
} // namespace pe

// The limits past which a file is refused rather than read.
namespace limits {
inline constexpr std::uint64_t fileSize = 256u << 20;
inline constexpr std::uint32_t imageSize = 64u << 20;
inline constexpr std::uint32_t sections = 96;
inline constexpr std::uint32_t nameLength = 4096;    // export and import names
inline constexpr std::uint32_t importModules = 1024;
inline constexpr std::uint32_t importFunctions = 65536;
inline constexpr std::uint32_t exports = 65536;
inline constexpr std::uint32_t relocations = 1u << 20;
inline constexpr std::uint32_t tlsCallbacks = 1024;
inline constexpr std::uint32_t resourceEntries = 65536;
inline constexpr std::int32_t bitmapSide = 16384;
} // namespace limits

// Text taken from a file, made fit for a one-line message: printable ASCII stays,
// a backslash and every other byte become \xNN, and text longer than `limit`
// bytes is cut with "...".
std::string printable(std::string_view text, std::size_t limit = 64);

struct SectionHeader;

// A window on bytes (the file, the laid-out image, one resource) in which every
// read is checked: [offset, offset + length) must lie inside the window, computed
// without overflow, or the read throws ph::Error naming what was read and where.
// Offsets are relative to the window; messages give them in the window's own
// terms: a file offset, an RVA or an absolute address, with the section for the
// last two ("RVA 0x301C (.data+0x1C)").
class ByteWindow {
public:
    // What an offset means in messages: a file offset, an RVA, an absolute
    // address in the image, or an offset within one resource.
    enum class Space { file, rva, address, resource };

    ByteWindow() = default;
    // A window on `size` bytes at `data`, which the caller keeps alive. `where` is
    // the file name, `region` what the bytes are ("the file", "the image").
    ByteWindow(const std::uint8_t* data, std::uint64_t size, std::string where, std::string region,
               Space space = Space::file, std::uint64_t origin = 0);

    std::uint64_t size() const { return size_; }
    const std::string& where() const { return where_; }
    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }

    // The one accessor every read goes through: the `length` bytes at `offset`.
    const std::uint8_t* bytes(std::uint64_t offset, std::uint64_t length, std::string_view what) const;
    std::uint8_t u8(std::uint64_t offset, std::string_view what) const;
    std::uint16_t u16(std::uint64_t offset, std::string_view what) const;
    std::uint32_t u32(std::uint64_t offset, std::string_view what) const;
    std::int32_t i32(std::uint64_t offset, std::string_view what) const;
    double f64(std::uint64_t offset, std::string_view what) const;
    // A NUL-terminated string of at most `limit` bytes (the NUL not counted).
    std::string cstring(std::uint64_t offset, std::uint32_t limit, std::string_view what) const;
    // The `length` bytes at `offset` as a window of their own on `what` (a
    // structure: "optional header"); its messages give places in this window's terms.
    ByteWindow window(std::uint64_t offset, std::uint64_t length, std::string_view what) const;

    // How a message names position `offset` ("file offset 0x3C", "RVA 0x301C (.data+0x1C)").
    std::string place(std::uint64_t offset) const;
    // Throws ph::Error "<where>: <text>".
    [[noreturn]] void fail(const std::string& text) const;

private:
    friend class ModuleFile;

    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::string where_;
    std::string region_;
    Space space_ = Space::file;
    std::uint64_t origin_ = 0;                 // the position of offset 0
    std::uint32_t imageBase_ = 0;              // for Space::address
    std::shared_ptr<const std::vector<SectionHeader>> sections_; // for naming RVAs
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    bool present() const { return rva != 0; }
};

struct FileHeader {
    std::uint16_t machine = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint16_t characteristics = 0;
    bool isDll() const { return characteristics & pe::fileDll; }
};

struct OptionalHeader {
    std::uint16_t magic = 0;
    std::uint32_t entryPoint = 0;       // RVA; 0 for none
    std::uint32_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checksum = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t directoryCount = 0;   // NumberOfRvaAndSizes as stored
    std::array<DataDirectory, pe::directoryCount> directories{}; // absent past directoryCount
};

struct SectionHeader {
    std::string name;                   // as stored, up to 8 bytes ("/4" for a long name)
    std::uint32_t virtualAddress = 0;   // RVA
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
    std::uint32_t loadedSize = 0;       // the span the loader maps: VirtualSize (or the raw size
                                        // when 0) rounded up to SectionAlignment, within the image

    bool readable() const { return characteristics & pe::sectionRead; }
    bool writable() const { return characteristics & pe::sectionWrite; }
    bool executable() const { return characteristics & pe::sectionExecute; }
    bool contains(std::uint32_t rva) const { return rva >= virtualAddress && rva - virtualAddress < loadedSize; }
};

struct ExportEntry {
    std::uint32_t ordinal = 0;
    std::string name;                   // empty for an export by ordinal only
    std::uint32_t rva = 0;
    bool code = false;                  // in an executable section (else data)
    std::string forwarder;              // "LIBRARY.Name" for a forwarded export, else empty
};

struct Exports {
    bool present = false;
    std::string name;                   // the directory's own name ("torvane.gau")
    std::uint32_t ordinalBase = 0;
    std::vector<ExportEntry> entries;   // by ordinal, the unused slots left out

    const ExportEntry* byOrdinal(std::uint32_t ordinal) const;
    const ExportEntry* byName(std::string_view name) const;
};

struct ImportFunction {
    bool byOrdinal = false;
    std::uint16_t ordinal = 0;          // when byOrdinal
    std::uint16_t hint = 0;             // when by name
    std::string name;                   // when by name
    std::uint32_t slotRva = 0;          // its import address table slot
};

struct ImportModule {
    std::string name;                   // "KERNEL32.dll"
    std::vector<ImportFunction> functions;
};

struct TlsDirectory {
    bool present = false;
    // Absolute addresses, as stored (relative to ImageBase).
    std::uint32_t rawDataStart = 0, rawDataEnd = 0, indexAddress = 0, callbackTable = 0;
    std::uint32_t zeroFillSize = 0, characteristics = 0;
    std::vector<std::uint32_t> callbacks;
};

// A resource type, name or language: a number or a string.
struct ResourceName {
    bool named = false;
    std::uint32_t id = 0;               // when !named
    std::string name;                   // when named, UTF-8
    // "0x1000" or "\"NAME\"", escaped, for messages.
    std::string text() const;
    bool operator==(const ResourceName&) const = default;
};

struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    std::uint16_t language = 0;
    std::uint32_t dataRva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    // "resource type 0x2, name 0x1000, language 0x409", for messages.
    std::string text() const;
};

// A bitmap resource (BITMAPINFOHEADER, colour table, pixels), decoded.
struct BitmapResource {
    ResourceName name;
    std::uint16_t language = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;            // always positive; see topDown
    bool topDown = false;               // stored with a negative height
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;      // as stored; 0 means all 2^bitCount
    std::vector<std::uint32_t> palette; // 0x00RRGGBB; 256 entries for 8-bit (past the table: 0)
    std::vector<std::uint8_t> indices;  // width * height, top row first (8-bit uncompressed only)

    // Colour of a pixel as 0x00RRGGBB (8-bit bitmaps).
    std::uint32_t pixel(int x, int y) const
    {
        return palette.at(indices.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                     static_cast<std::size_t>(x)));
    }
};

struct FixedFileInfo {
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
    std::uint32_t productVersionMs = 0, productVersionLs = 0;
    std::uint32_t fileFlagsMask = 0, fileFlags = 0;
    std::uint32_t fileOs = 0, fileType = 0, fileSubtype = 0;
    std::uint32_t fileDateMs = 0, fileDateLs = 0;
};

struct VersionResource {
    std::optional<FixedFileInfo> fixed;
    struct StringTable {
        std::string key;                // "040904b0": language and code page
        std::map<std::string, std::string> strings;
    };
    std::vector<StringTable> stringTables;
    std::vector<std::uint32_t> translations; // language in the low word, code page in the high
};

// The image as the loader lays it out before relocation: SizeOfImage bytes, the
// headers and each section's raw data at its RVA, zero elsewhere, based at
// ImageBase, so pointers stored in the module read as they are. Reads by absolute
// address take the same arguments as the host's view of a loaded module.
class MappedImage {
public:
    MappedImage() = default;
    // The windows point into the bytes: a move keeps them, a copy would not.
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;
    MappedImage(MappedImage&&) = default;
    MappedImage& operator=(MappedImage&&) = default;

    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool contains(std::uint32_t address, std::uint32_t length) const;

    // Reads by absolute address; each throws ph::Error naming `what` when
    // [address, address + length) is not inside the image.
    std::uint8_t u8(std::uint32_t address, std::string_view what) const;
    std::uint16_t u16(std::uint32_t address, std::string_view what) const;
    std::uint32_t u32(std::uint32_t address, std::string_view what) const;
    std::int32_t i32(std::uint32_t address, std::string_view what) const;
    double f64(std::uint32_t address, std::string_view what) const;
    std::string cstring(std::uint32_t address, std::uint32_t limit, std::string_view what) const;
    const std::uint8_t* data(std::uint32_t address, std::uint32_t length, std::string_view what) const;

    // The image by absolute address, and by RVA.
    const ByteWindow& byAddress() const { return byAddress_; }
    const ByteWindow& byRva() const { return byRva_; }
    // "0x6C1C301C (.data+0x1C)"
    std::string describe(std::uint32_t address) const;

private:
    friend class ModuleFile;
    std::uint32_t base_ = 0;
    std::vector<std::uint8_t> bytes_;
    ByteWindow byAddress_;
    ByteWindow byRva_;
};

class ModuleFile {
public:
    // Reads and parses the file at `path`; throws ph::Error with one line saying
    // what is wrong and where.
    static ModuleFile read(const std::string& path);
    // Parses `bytes`, naming them `name` in messages.
    static ModuleFile parse(std::vector<std::uint8_t> bytes, std::string name);

    // Throws ph::Error when the file is an executable rather than a dynamic library.
    void requireDll() const;

    const std::string& name() const { return name_; }
    std::uint32_t fileSize() const { return fileSize_; }
    const FileHeader& fileHeader() const { return fileHeader_; }
    const OptionalHeader& optionalHeader() const { return optional_; }
    const std::vector<SectionHeader>& sections() const { return *sections_; }
    // The section whose loaded span holds `rva`, or nullptr.
    const SectionHeader* sectionAt(std::uint32_t rva) const;
    // "RVA 0x301C (.data+0x1C)", "RVA 0x10 (headers)" or "RVA 0x99999 (outside every section)".
    std::string describeRva(std::uint32_t rva) const;

    const Exports& exports() const { return exports_; }
    const std::vector<ImportModule>& imports() const { return imports_; }
    bool hasRelocations() const { return hasRelocations_; }
    // The RVA of every 32-bit fixup the relocation directory lists.
    const std::vector<std::uint32_t>& relocations() const { return relocations_; }
    const TlsDirectory& tls() const { return tls_; }

    const std::vector<ResourceEntry>& resources() const { return resources_; }
    // The entry with a numeric type and name, the first language, or nullptr.
    const ResourceEntry* findResource(std::uint32_t type, std::uint32_t id) const;
    // The bytes of one resource.
    ByteWindow resourceBytes(const ResourceEntry& entry) const;
    // Every RT_BITMAP entry, decoded; throws ph::Error for one that cannot be.
    std::vector<BitmapResource> bitmaps() const;
    // The RT_VERSION resource, or nothing when there is none.
    std::optional<VersionResource> version() const;

    const MappedImage& image() const { return image_; }

private:
    ModuleFile() = default;
    class Parser;

    std::string name_;
    std::uint32_t fileSize_ = 0;
    FileHeader fileHeader_;
    OptionalHeader optional_;
    std::shared_ptr<const std::vector<SectionHeader>> sections_;
    Exports exports_;
    std::vector<ImportModule> imports_;
    bool hasRelocations_ = false;
    std::vector<std::uint32_t> relocations_;
    TlsDirectory tls_;
    std::vector<ResourceEntry> resources_;
    MappedImage image_;
};

// Decodes a bitmap resource; refuses sizes past limits::bitmapSide before
// allocating anything.
BitmapResource decodeBitmap(const ByteWindow& bytes);
// Parses a version resource (VS_VERSIONINFO and its string and translation tables).
VersionResource parseVersion(const ByteWindow& bytes);

} // namespace ph
