#include "read/image.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>
#include <cstring>

namespace ph {

ImageView::ImageView(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base, bool writable)
    : data_(data), writable_(writable), base_(base), size_(file.optionalHeader().sizeOfImage), where_(file.name())
{
    for (const SectionHeader& header : file.sections()) {
        Section section;
        section.name = header.name;
        section.address = base_ + header.virtualAddress;
        section.size = std::min(header.virtualSize ? header.virtualSize : header.rawSize, header.loadedSize);
        section.writable = header.writable();
        section.executable = header.executable();
        sections_.push_back(std::move(section));
    }
    exportName_ = file.exports().name;
    for (const ExportEntry& entry : file.exports().entries)
        exports_.push_back({entry.name, entry.ordinal, base_ + entry.rva});
}

ImageView ImageView::loaded(const ModuleFile& file, std::uint32_t base)
{
    return ImageView(file, reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(base)), base, true);
}

ImageView ImageView::stored(const ModuleFile& file)
{
    return ImageView(file, file.image().bytes().data(), file.image().base(), false);
}

ImageView ImageView::copied(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base)
{
    return ImageView(file, data, base, false);
}

ImageView ImageView::raw(std::uint32_t base, std::uint32_t size, std::string where)
{
    ImageView view;
    view.data_ = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(base));
    view.writable_ = true;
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

const std::uint8_t* ImageView::at(std::uint32_t address, std::uint32_t length, const std::string& what) const
{
    if (!contains(address, length))
        throw Error(where_ + ": " + what + " at " + hex(address) + " lies outside the module");
    return data_ + (address - base_);
}

std::uint8_t* ImageView::writableAt(std::uint32_t address, std::uint32_t length, const std::string& what) const
{
    const std::uint8_t* place = at(address, length, what);
    if (!writable_)
        throw Error(where_ + ": " + what + " at " + hex(address) + " lies in the file's image, which is read-only");
    return const_cast<std::uint8_t*>(place);
}

std::uint32_t ImageView::u32(std::uint32_t address, const std::string& what) const
{
    std::uint32_t value;
    std::memcpy(&value, at(address, 4, what), 4);
    return value;
}

std::int32_t ImageView::i32(std::uint32_t address, const std::string& what) const
{
    return static_cast<std::int32_t>(u32(address, what));
}

double ImageView::f64(std::uint32_t address, const std::string& what) const
{
    double value;
    std::memcpy(&value, at(address, 8, what), 8);
    return value;
}

std::uint8_t ImageView::u8(std::uint32_t address, const std::string& what) const
{
    return *at(address, 1, what);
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
    std::memcpy(writableAt(address, 4, what), &value, 4);
}

void ImageView::writeF64(std::uint32_t address, double value, const std::string& what) const
{
    std::memcpy(writableAt(address, 8, what), &value, 8);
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
        return (section->name.empty() ? std::string("(unnamed section)") : printable(section->name)) + "+" +
               hex(address - section->address);
    if (contains(address, 1))
        return "headers+" + hex(address - base_);
    return hex(address) + " (outside the module)";
}

LoadSafety readLoadSafety(const ModuleFile& file)
{
    const OptionalHeader& header = file.optionalHeader();
    LoadSafety safety;
    safety.dllCharacteristics = header.dllCharacteristics;
    const DataDirectory& relocations = header.directories[pe::relocationDirectory];
    safety.relocationRva = relocations.rva;
    safety.relocationSize = relocations.size;
    return safety;
}

ModuleFile checkModuleFile(const std::string& path)
{
    ModuleFile file = ModuleFile::read(path);
    file.requireDll();
    return file;
}

} // namespace ph
