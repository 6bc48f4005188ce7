// The checked byte window: the bounds check, and the words of every refusal.
#include "read/byte_window.h"

#include "read/module_file.h"

#include "base/error.h"
#include "base/text.h"

#include <algorithm>
#include <cstdio>

namespace ph {

// 24 bytes hold "0x", 16 hex digits and the NUL.
std::string offsetHex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

ByteWindow::ByteWindow(const std::uint8_t* data, std::uint64_t size, std::string where, std::string region,
                       Space space, std::uint64_t origin)
    : data_(data), size_(size), where_(std::move(where)), region_(std::move(region)), space_(space), origin_(origin)
{
}

// Returns the window so the call can chain onto construction; the shared list is what sub-windows
// made by window() keep sharing.
ByteWindow& ByteWindow::nameSections(std::uint32_t imageBase, std::shared_ptr<const std::vector<SectionHeader>> sections)
{
    imageBase_ = imageBase;
    sections_ = std::move(sections);
    return *this;
}

// File, resource and module positions return at once with no section name. An RVA of 0x301C in a
// section at 0x3000 named .data becomes "RVA 0x301C (.data+0x1C)".
std::string ByteWindow::place(std::uint64_t position) const
{
    std::string text;
    switch (space_) {
    case Space::file: return "file offset " + offsetHex(position);
    case Space::resource: return "offset " + offsetHex(position);
    case Space::module: return offsetHex(position);
    case Space::rva: text = "RVA " + offsetHex(position); break;
    case Space::address: text = offsetHex(position); break;
    }
    // An address below the image base has no RVA, and the subtraction would wrap.
    if (space_ == Space::address && position < imageBase_)
        return text;
    const std::uint64_t rva = space_ == Space::address ? position - imageBase_ : position;
    // Positions above 32 bits cannot be in a section and would not fit its 32-bit test.
    if (sections_ && rva <= 0xFFFFFFFFu)
        for (const SectionHeader& section : *sections_)
            if (section.contains(static_cast<std::uint32_t>(rva)))
                return text + " (" + printable(section.name) + "+" + offsetHex(rva - section.virtualAddress) + ")";
    return text;
}

void ByteWindow::fail(const std::string& text) const
{
    throw Error(where_ + ": " + text);
}

std::string ByteWindow::outside(std::uint64_t position, std::uint64_t length, std::string_view what) const
{
    const std::string at = std::string(what) + " at " + place(position);
    if (space_ == Space::module)
        return at + " lies outside " + region_;
    // The end is printed with offsetHex, not place, so it gets no section name: origin 0x1000 and
    // size 0x200 in RVA space give "(RVA 0x1000 to 0x1200)".
    const std::string span = " (" + place(origin_) + " to " + offsetHex(origin_ + size_) + ")";
    if (position < origin_)
        return at + " lies below " + region_ + span;
    const std::string sized = at + " (" + offsetHex(length) + " bytes) ";
    // Only a whole-file window says "runs past the end", with the file's size.
    if (space_ == Space::file && origin_ == 0)
        return sized + "runs past the end of " + region_ + " (" + offsetHex(size_) + " bytes)";
    return sized + "lies outside " + region_ + span;
}

const std::uint8_t* ByteWindow::bytes(std::uint64_t position, std::uint64_t length, std::string_view what) const
{
    // contains tests the range by subtraction, so a huge position plus length cannot wrap into
    // range.
    if (!contains(position, length))
        fail(outside(position, length, what));
    // data_ points at origin_, so the position is rebased before indexing.
    return data_ + (position - origin_);
}

std::string ByteWindow::cstring(std::uint64_t position, std::uint32_t limit, std::string_view what) const
{
    // Proves the first byte exists, so start is valid before scanning.
    const std::uint8_t* start = bytes(position, 1, what);
    // Scans at most limit + 1 bytes, stopping at the window's end: with limit 8, eight characters
    // and their NUL are accepted.
    const std::uint64_t available = std::min<std::uint64_t>(size_ - (position - origin_), std::uint64_t{limit} + 1);
    const void* end = std::memchr(start, 0, static_cast<std::size_t>(available));
    if (!end) {
        const std::string at = std::string(what) + " at " + place(position);
        // The text runs into the end of the window before its limit.
        if (available <= limit) {
            if (space_ == Space::module)
                fail(outside(position + available, 1, what));
            fail(at + " is not terminated before the end of " + region_);
        }
        fail(at + " is not terminated within " + std::to_string(limit) +
             (space_ == Space::module ? " characters" : " bytes"));
    }
    return std::string(reinterpret_cast<const char*>(start),
                       static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start));
}

ByteWindow ByteWindow::window(std::uint64_t position, std::uint64_t length, std::string_view what) const
{
    ByteWindow sub = *this;
    // bytes() checks the sub-range lies in this window before narrowing; where, space and section
    // names carry over.
    sub.data_ = bytes(position, length, what);
    sub.size_ = length;
    // The origin stays at position, so the sub-window takes the same positions as its parent.
    sub.origin_ = position;
    sub.region_ = "the " + std::string(what);
    return sub;
}

} // namespace ph
