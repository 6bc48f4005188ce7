// Reading a module file (a 32-bit x86 PE image) from disk without the system
// loader. The file is read into memory once and parsed once: every header and
// directory is checked for what the loader trips on, and the result is a typed
// view (headers, sections, exports, imports and delay-load imports, relocations,
// TLS, resources) plus the image laid out as the loader maps it, before relocation. Every record is copied
// whole out of the file (pe_format.h) through the one bounds- and overflow-checked
// accessor (ByteWindow); a damaged or hostile file gives one ph::Error line naming
// the file and the place, never a read past the end. Text taken from the file is
// escaped before it goes into a message.
#pragma once

#include "read/byte_window.h"
#include "read/pe_format.h"
#include "read/resources.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph {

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
} // namespace limits

// The optional header as stored, with its data directories.
struct OptionalHeader : pe::OptionalHeader {
    // As many as NumberOfRvaAndSizes names, up to 16; the rest absent (zero).
    std::array<pe::DataDirectory, pe::directoryCount> directories{};
};

// A section header as stored, with its name as text and the span the loader maps.
struct SectionHeader : pe::SectionHeader {
    std::string name;                   // storedName up to its first NUL
    std::uint32_t loadedSize = 0;       // VirtualSize (or the raw size when 0) rounded up to
                                        // SectionAlignment, within the image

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

// The TLS directory as stored, with the callbacks its table lists.
struct TlsDirectory : pe::TlsDirectory {
    bool present = false;
    std::vector<std::uint32_t> callbacks;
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

class ModuleFile {
public:
    // Reads and parses the file at `path`; throws ph::Error with one line saying
    // what is wrong and where.
    static ModuleFile read(const std::string& path);
    // Parses `bytes`, naming them `name` in messages.
    static ModuleFile parse(std::vector<std::uint8_t> bytes, std::string name);

    // Throws ph::Error when the file is an executable rather than a dynamic library.
    void requireDll() const;

    // The file can be moved (the image's window points into bytes a move keeps),
    // not copied.
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    ModuleFile(ModuleFile&&) = default;
    ModuleFile& operator=(ModuleFile&&) = default;

    const std::string& name() const { return name_; }
    std::uint32_t fileSize() const { return fileSize_; }
    const pe::FileHeader& fileHeader() const { return fileHeader_; }
    const OptionalHeader& optionalHeader() const { return optional_; }
    const std::vector<SectionHeader>& sections() const { return *sections_; }
    // The section whose loaded span holds `rva`, or nullptr.
    const SectionHeader* sectionAt(std::uint32_t rva) const;
    // "RVA 0x301C (.data+0x1C)", "RVA 0x10 (headers)" or "RVA 0x99999 (outside every section)".
    std::string describeRva(std::uint32_t rva) const;

    const Exports& exports() const { return exports_; }
    const std::vector<ImportModule>& imports() const { return imports_; }
    // The libraries and functions the delay-load directory names, read as imports
    // are (slotRva: the delay-load address table's slot).
    const std::vector<ImportModule>& delayImports() const { return delayImports_; }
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
    std::vector<Bitmap> bitmaps() const;
    // The RT_VERSION resource, or nothing when there is none.
    std::optional<VersionInfo> version() const;

    // The image as the loader lays it out before relocation: SizeOfImage bytes, the
    // headers and each section's raw data at its RVA, zero elsewhere. Read by
    // absolute address (its origin is ImageBase), so pointers stored in the module
    // read as they are; messages name the section ("0x6C1C301C (.data+0x1C)").
    const ByteWindow& image() const { return image_; }
    const std::vector<std::uint8_t>& imageBytes() const { return imageBytes_; }

private:
    ModuleFile() = default;
    class Parser;

    std::string name_;
    std::uint32_t fileSize_ = 0;
    pe::FileHeader fileHeader_;
    OptionalHeader optional_;
    std::shared_ptr<const std::vector<SectionHeader>> sections_;
    Exports exports_;
    std::vector<ImportModule> imports_;
    std::vector<ImportModule> delayImports_;
    bool hasRelocations_ = false;
    std::vector<std::uint32_t> relocations_;
    TlsDirectory tls_;
    std::vector<ResourceEntry> resources_;
    std::vector<std::uint8_t> imageBytes_;
    ByteWindow image_;
};

} // namespace ph
