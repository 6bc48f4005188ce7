// A view of a module's image by absolute address, every access checked through the
// reader's one accessor (a ByteWindow whose origin is the view's base) to lie
// inside the image: either the image the system loader mapped (live memory the
// host may write its words into) or the image a ModuleFile laid out from the file
// (the records as stored, read-only). Sections and exports are not parsed here:
// they come from the ModuleFile, which read and checked the headers once, moved to
// the view's base.
#pragma once

#include "read/module_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

struct Section {
    std::string name;
    std::uint32_t address = 0; // absolute
    std::uint32_t size = 0;    // VirtualSize (the raw size when that is 0), within the image
    bool writable = false;
    bool executable = false;
};

struct Export {
    std::string name;          // empty for an export by ordinal only
    std::uint32_t ordinal = 0;
    std::uint32_t address = 0; // absolute
};

class ImageView {
public:
    ImageView() = default;
    // The image the loader mapped at `base` from `file`: reads and writes go to
    // that memory.
    static ImageView loaded(const ModuleFile& file, std::uint32_t base);
    // The file's own laid-out image at its ImageBase, as stored: `file` must
    // outlive the view; writes are refused.
    static ImageView stored(const ModuleFile& file);
    // A copy of the image another process's loader mapped at `base` (the bytes a
    // worker sent): `data` holds the image's size in bytes and must outlive the
    // view; writes are refused.
    static ImageView copied(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base);
    // A view over plain memory with no PE headers (no sections, no exports).
    static ImageView raw(std::uint32_t base, std::uint32_t size, std::string where);

    std::uint32_t base() const { return static_cast<std::uint32_t>(bytes_.origin()); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    bool contains(std::uint32_t address, std::uint32_t length) const { return bytes_.contains(address, length); }

    // Each throws ph::Error naming `what` when [address, address + length) is not
    // inside the image.
    std::uint32_t u32(std::uint32_t address, const std::string& what) const;
    std::int32_t i32(std::uint32_t address, const std::string& what) const;
    double f64(std::uint32_t address, const std::string& what) const;
    std::uint8_t u8(std::uint32_t address, const std::string& what) const;
    // A NUL-terminated string of at most `limit` characters.
    std::string cstring(std::uint32_t address, std::uint32_t limit, const std::string& what) const;

    // Writes into a loaded image; a stored image throws ph::Error.
    void writeU32(std::uint32_t address, std::uint32_t value, const std::string& what) const;
    void writeF64(std::uint32_t address, double value, const std::string& what) const;

    const std::vector<Section>& sections() const { return sections_; }
    const Section* sectionAt(std::uint32_t address) const;
    // Whether `address` lies in an executable section: code of the module.
    bool isCode(std::uint32_t address) const;
    // An address as a person finds it in the file: ".data+0x1C" inside a section,
    // "headers+0x1C" elsewhere inside the image, "0x… (outside the module)" outside it.
    std::string place(std::uint32_t address) const;
    // The export directory's own name ("<gauge>.gau") and its entries.
    const std::string& exportName() const { return exportName_; }
    const std::vector<Export>& exports() const { return exports_; }

private:
    ImageView(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base, bool writable);
    // The window on `size` bytes at `data`, based at `base`.
    static ByteWindow window(const std::uint8_t* data, std::uint32_t base, std::uint32_t size, std::string where);
    std::uint8_t* writableAt(std::uint32_t address, std::uint32_t length, const std::string& what) const;

    ByteWindow bytes_;                   // by absolute address
    bool writable_ = false;
    std::vector<Section> sections_;
    std::string exportName_;
    std::vector<Export> exports_;
};

// The header fields that decide how safely the loader can map a module: the DLL
// characteristics word and the base relocation directory (zero when absent), from
// the reader's typed view of the headers.
struct LoadSafety {
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t relocationRva = 0, relocationSize = 0;
    static constexpr std::uint16_t dynamicBase = 0x40;
    static constexpr std::uint16_t nxCompatible = 0x100;
};
LoadSafety readLoadSafety(const ModuleFile& file);

// Reads the file at `path` as a module: a 32-bit x86 PE dynamic library, every
// header and directory checked, every import found in the library the loader
// would take it from; throws ph::Error with one line saying what it is not, before
// any loader sees the file.
ModuleFile checkModuleFile(const std::string& path);

} // namespace ph
