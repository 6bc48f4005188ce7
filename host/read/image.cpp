#include "read/image.h"

#include "base/error.h"
#include "base/text.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace ph {

namespace {

// PE header offsets (from the start of the "PE\0\0" signature unless noted).
constexpr std::uint32_t dosNewHeaderOffset = 0x3C; // from the file start
constexpr std::uint32_t peMachine = 4;
constexpr std::uint32_t peSectionCount = 6;
constexpr std::uint32_t peOptionalHeaderSize = 20;
constexpr std::uint32_t peCharacteristics = 22;
constexpr std::uint32_t peOptionalHeader = 24;
constexpr std::uint32_t optMagic = 0;
constexpr std::uint32_t optSizeOfImage = 56;
constexpr std::uint32_t optDirectoryCount = 92;
constexpr std::uint32_t optDirectories = 96;
constexpr std::uint32_t sectionHeaderSize = 40;
constexpr std::uint16_t machineI386 = 0x14C;
constexpr std::uint16_t magicPe32 = 0x10B;
constexpr std::uint16_t characteristicDll = 0x2000;
constexpr std::uint32_t scnExecute = 0x20000000;
constexpr std::uint32_t scnWrite = 0x80000000;

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

ImageView::ImageView(std::uint32_t base, std::uint32_t size, std::string where)
    : base_(base), size_(size), where_(std::move(where))
{
    readHeaders();
}

ImageView ImageView::raw(std::uint32_t base, std::uint32_t size, std::string where)
{
    ImageView view;
    view.base_ = base;
    view.size_ = size;
    view.where_ = std::move(where);
    return view;
}

bool ImageView::contains(std::uint32_t address, std::uint32_t length) const
{
    if (address < base_)
        return false;
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    return end <= static_cast<std::uint64_t>(base_) + size_;
}

void ImageView::check(std::uint32_t address, std::uint32_t length, const std::string& what) const
{
    if (!contains(address, length))
        throw Error(where_ + ": " + what + " at " + hex(address) + " lies outside the module");
}

std::uint32_t ImageView::u32(std::uint32_t address, const std::string& what) const
{
    check(address, 4, what);
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), 4);
    return value;
}

std::int32_t ImageView::i32(std::uint32_t address, const std::string& what) const
{
    return static_cast<std::int32_t>(u32(address, what));
}

double ImageView::f64(std::uint32_t address, const std::string& what) const
{
    check(address, 8, what);
    double value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), 8);
    return value;
}

std::uint8_t ImageView::u8(std::uint32_t address, const std::string& what) const
{
    check(address, 1, what);
    return *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::string ImageView::cstring(std::uint32_t address, std::uint32_t limit, const std::string& what) const
{
    std::string text;
    for (std::uint32_t i = 0;; ++i) {
        if (i > limit)
            throw Error(where_ + ": " + what + " at " + hex(address) + " is not terminated within " +
                        std::to_string(limit) + " characters");
        const std::uint8_t c = u8(address + i, what);
        if (c == 0)
            return text;
        text.push_back(static_cast<char>(c));
    }
}

void ImageView::writeU32(std::uint32_t address, std::uint32_t value, const std::string& what) const
{
    check(address, 4, what);
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &value, 4);
}

void ImageView::writeF64(std::uint32_t address, double value, const std::string& what) const
{
    check(address, 8, what);
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &value, 8);
}

const Section* ImageView::sectionAt(std::uint32_t address) const
{
    for (const Section& section : sections_)
        if (address >= section.address && address - section.address < section.size)
            return &section;
    return nullptr;
}

bool ImageView::isCode(std::uint32_t address) const
{
    const Section* section = sectionAt(address);
    return section && section->executable;
}

std::string ImageView::place(std::uint32_t address) const
{
    if (const Section* section = sectionAt(address))
        return (section->name.empty() ? std::string("(unnamed section)") : section->name) + "+" +
               hex(address - section->address);
    if (contains(address, 1))
        return "headers+" + hex(address - base_);
    return hex(address) + " (outside the module)";
}

void ImageView::readHeaders()
{
    const std::uint32_t pe = base_ + u32(base_ + dosNewHeaderOffset, "PE header offset");
    const std::uint32_t opt = pe + peOptionalHeader;
    const std::uint32_t sectionCount = u32(pe + peSectionCount, "section count") & 0xFFFF;
    const std::uint32_t optSize = u32(pe + peOptionalHeaderSize, "optional header size") & 0xFFFF;
    std::uint32_t sectionHeader = opt + optSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i, sectionHeader += sectionHeaderSize) {
        Section section;
        for (std::uint32_t c = 0; c < 8; ++c) {
            const std::uint8_t ch = u8(sectionHeader + c, "section name");
            if (ch == 0)
                break;
            section.name.push_back(static_cast<char>(ch));
        }
        const std::uint32_t virtualSize = u32(sectionHeader + 8, "section size");
        const std::uint32_t rawSize = u32(sectionHeader + 16, "section raw size");
        section.address = base_ + u32(sectionHeader + 12, "section address");
        section.size = virtualSize ? virtualSize : rawSize;
        const std::uint32_t flags = u32(sectionHeader + 36, "section flags");
        section.writable = flags & scnWrite;
        section.executable = flags & scnExecute;
        sections_.push_back(section);
    }

    const std::uint32_t directoryCount = u32(opt + optDirectoryCount, "data directory count");
    if (directoryCount == 0)
        return;
    const std::uint32_t exportRva = u32(opt + optDirectories, "export directory");
    const std::uint32_t exportSize = u32(opt + optDirectories + 4, "export directory size");
    if (exportRva == 0 || exportSize == 0)
        return;
    const std::uint32_t dir = base_ + exportRva;
    exportName_ = cstring(base_ + u32(dir + 12, "export name"), 260, "export name");
    const std::uint32_t ordinalBase = u32(dir + 16, "export ordinal base");
    const std::uint32_t functionCount = u32(dir + 20, "export count");
    const std::uint32_t nameCount = u32(dir + 24, "export name count");
    const std::uint32_t functions = base_ + u32(dir + 28, "export address table");
    const std::uint32_t names = base_ + u32(dir + 32, "export name table");
    const std::uint32_t nameOrdinals = base_ + u32(dir + 36, "export ordinal table");
    if (functionCount > 0x10000 || nameCount > functionCount)
        throw Error(where_ + ": export directory claims " + std::to_string(functionCount) + " entries");
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        const std::uint32_t rva = u32(functions + 4 * i, "export address");
        if (rva == 0)
            continue;
        exports_.push_back({"", ordinalBase + i, base_ + rva});
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::uint32_t index = u8(nameOrdinals + 2 * i, "export ordinal") |
                                    static_cast<std::uint32_t>(u8(nameOrdinals + 2 * i + 1, "export ordinal")) << 8;
        const std::string name = cstring(base_ + u32(names + 4 * i, "export name"), 260, "export name");
        for (Export& entry : exports_)
            if (entry.ordinal == ordinalBase + index)
                entry.name = name;
    }
}

LoadSafety readLoadSafety(const ImageView& image)
{
    constexpr std::uint32_t optDllCharacteristics = 70; // a 16-bit field
    constexpr std::uint32_t relocationDirectory = 5;     // index in the data directories
    const std::uint32_t base = image.base();
    const std::uint32_t opt = base + image.u32(base + dosNewHeaderOffset, "PE header offset") + peOptionalHeader;
    LoadSafety safety;
    safety.dllCharacteristics =
        static_cast<std::uint16_t>(image.u32(opt + optDllCharacteristics - 2, "DLL characteristics") >> 16);
    if (image.u32(opt + optDirectoryCount, "data directory count") > relocationDirectory) {
        const std::uint32_t entry = opt + optDirectories + 8 * relocationDirectory;
        safety.relocationRva = image.u32(entry, "base relocation directory");
        safety.relocationSize = image.u32(entry + 4, "base relocation directory size");
    }
    return safety;
}

void checkModuleFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error(path + ": cannot open the file");
    std::vector<unsigned char> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z')
        throw Error(path + ": not a PE file (no MZ signature at offset 0)");
    const std::uint32_t pe = le32(&head[dosNewHeaderOffset]);
    if (pe > head.size() - peOptionalHeader - 2 || std::memcmp(&head[pe], "PE\0\0", 4) != 0)
        throw Error(path + ": not a PE file (no PE signature at offset " + hex(pe) + ")");
    if (le16(&head[pe + peMachine]) != machineI386)
        throw Error(path + ": not a 32-bit x86 module (machine " + hex(le16(&head[pe + peMachine])) + ")");
    if (!(le16(&head[pe + peCharacteristics]) & characteristicDll))
        throw Error(path + ": not a dynamic library (an executable)");
    if (le16(&head[pe + peOptionalHeader + optMagic]) != magicPe32)
        throw Error(path + ": not a PE32 optional header");
    if (le32(&head[pe + peOptionalHeader + optSizeOfImage]) == 0)
        throw Error(path + ": image size is 0");
}

} // namespace ph
