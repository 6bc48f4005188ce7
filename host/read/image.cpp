/*
 * Builds ImageView objects over a module's image from a ModuleFile's already checked headers. Each
 * view gets a module-space ByteWindow whose origin is the base, so every read by absolute address
 * is bounds-checked. The four factories differ only in where the bytes live and whether writes are
 * allowed. Sections and exports are rebased by adding the view's base to their RVAs. The file also
 * reads the load-safety header fields and runs the whole module check: read, requireDll, then
 * import resolution.
 */
#include "read/image.h"

#include "read/imports.h"

#include "base/text.h"

#include <algorithm>
#include <cstring>

namespace ph {

ByteWindow ImageView::window(const std::uint8_t* data, std::uint32_t base, std::uint32_t size, std::string where)
{
    // File-based views pass sizeOfImage, so reads stop at the image's declared end.
    return ByteWindow(data, size, std::move(where), "the module", ByteWindow::Space::module, base);
}

ImageView::ImageView(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base, bool writable)
    : bytes_(window(data, base, file.optionalHeader().sizeOfImage, file.name())), writable_(writable)
{
    for (const SectionHeader& header : file.sections()) {
        Section section;
        section.name = header.name;
        section.address = base + header.virtualAddress;
        // A virtual size of 0 falls back to the raw size, then loadedSize caps it: virtual 0, raw
        // 0x1200 and loaded 0x1000 give 0x1000.
        section.size = std::min<std::uint32_t>(header.virtualSize ? header.virtualSize : header.rawSize,
                                               header.loadedSize);
        section.writable = header.writable();
        section.executable = header.executable();
        sections_.push_back(std::move(section));
    }
    exportName_ = file.exports().name;
    for (const ExportEntry& entry : file.exports().entries)
        exports_.push_back({entry.name, entry.ordinal, base + entry.rva});
}

ImageView ImageView::loaded(const ModuleFile& file, std::uint32_t base)
{
    // The loader mapped the image into this process, so its base address is the pointer to its
    // bytes; writes go to that memory.
    return ImageView(file, reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(base)), base, true);
}

ImageView ImageView::stored(const ModuleFile& file)
{
    // Points at the file's own laid-out bytes, so the ModuleFile must outlive the view.
    return ImageView(file, file.imageBytes().data(), file.optionalHeader().imageBase, false);
}

ImageView ImageView::copied(const ModuleFile& file, const std::uint8_t* data, std::uint32_t base)
{
    return ImageView(file, data, base, false);
}

ImageView ImageView::raw(std::uint32_t base, std::uint32_t size, std::string where)
{
    ImageView view;
    // No sections or exports are set, so place() can only say headers+ or outside.
    view.bytes_ = window(reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(base)), base, size,
                         std::move(where));
    view.writable_ = true;
    return view;
}

std::uint8_t* ImageView::writableAt(std::uint32_t address, std::uint32_t length, const std::string& what) const
{
    // The bounds check runs first, so an out-of-range write is reported as outside before any
    // read-only refusal.
    const std::uint8_t* place = bytes_.bytes(address, length, what);
    if (!writable_)
        bytes_.fail(what + " at " + hex(address) + " lies in the file's image, which is read-only");
    // The window holds const bytes; the cast is reached only when writable_ is set.
    return const_cast<std::uint8_t*>(place);
}

std::uint32_t ImageView::u32(std::uint32_t address, const std::string& what) const
{
    return bytes_.get<std::uint32_t>(address, what);
}

std::int32_t ImageView::i32(std::uint32_t address, const std::string& what) const
{
    return bytes_.get<std::int32_t>(address, what);
}

double ImageView::f64(std::uint32_t address, const std::string& what) const
{
    return bytes_.get<double>(address, what);
}

std::uint8_t ImageView::u8(std::uint32_t address, const std::string& what) const
{
    return bytes_.get<std::uint8_t>(address, what);
}

std::string ImageView::cstring(std::uint32_t address, std::uint32_t limit, const std::string& what) const
{
    return bytes_.cstring(address, limit, what);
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
    // Linear scan where the first match wins; the subtraction form avoids overflowing address plus
    // size.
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
    // An address inside the image but in no section is named by its offset from the base.
    if (contains(address, 1))
        return "headers+" + hex(address - base());
    return hex(address) + " (outside the module)";
}

LoadSafety readLoadSafety(const ModuleFile& file)
{
    const OptionalHeader& header = file.optionalHeader();
    LoadSafety safety;
    safety.dllCharacteristics = header.dllCharacteristics;
    const pe::DataDirectory& relocations = header.directories[pe::relocationDirectory];
    safety.relocationRva = relocations.rva;
    safety.relocationSize = relocations.size;
    return safety;
}

ModuleFile checkModuleFile(const std::string& path)
{
    ModuleFile file = ModuleFile::read(path);
    // Order matters: read checks the headers, requireDll checks the kind of file, and only then
    // are imports resolved, which reads each imported library's file.
    file.requireDll();
    requireImportsResolve(file);
    return file;
}

} // namespace ph
