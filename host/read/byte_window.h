// The one checked accessor every byte of a module is read through: the file, the
// image laid out from it, an image the loader mapped (or a copy of one), a single
// resource. A read names what it reads; when [position, position + length) does not
// lie inside the window, computed without overflow, it throws ph::Error naming what
// and where, and never reads past the end.
#pragma once

#include "base/text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ph {

struct SectionHeader;

// "0x1A2B": a position or size of any width, for messages.
std::string offsetHex(std::uint64_t value);

// A window on `size` bytes whose first byte sits at position `origin` of a space:
// reads take positions in that space (a file offset, an RVA, an address), so a
// window on an image by address is the image's bytes with its base as the origin,
// and a window on part of it (window()) keeps the same positions.
class ByteWindow {
public:
    // What a position is, which decides how messages name it.
    enum class Space {
        file,     // "file offset 0x3C"
        rva,      // "RVA 0x301C (.data+0x1C)"
        address,  // "0x6C1C301C (.data+0x1C)": the file's image at its ImageBase
        resource, // "offset 0x28" from the start of one resource
        module,   // "0x6C1C301C": an address in a module as its records point; a read
                  // outside is "<what> at <address> lies outside the module"
    };

    ByteWindow() = default;
    // A window on `size` bytes at `data`, which the caller keeps alive. `where`
    // begins every message (the file name); `region` says what the bytes are in
    // messages ("the file", "the image").
    ByteWindow(const std::uint8_t* data, std::uint64_t size, std::string where, std::string region,
               Space space = Space::file, std::uint64_t origin = 0);
    // Names RVAs and addresses inside `sections` as "(.data+0x1C)"; `imageBase` is
    // the address of RVA 0.
    ByteWindow& nameSections(std::uint32_t imageBase, std::shared_ptr<const std::vector<SectionHeader>> sections);

    std::uint64_t origin() const { return origin_; }
    std::uint64_t size() const { return size_; }
    const std::string& where() const { return where_; }
    bool contains(std::uint64_t position, std::uint64_t length) const
    {
        return position >= origin_ && position - origin_ <= size_ && length <= size_ - (position - origin_);
    }

    // The `length` bytes at `position`.
    const std::uint8_t* bytes(std::uint64_t position, std::uint64_t length, std::string_view what) const;
    // The record or number at `position`, copied out whole (the host and the
    // format are both little-endian).
    template <typename Record>
    Record get(std::uint64_t position, std::string_view what) const
    {
        static_assert(std::is_trivially_copyable_v<Record>);
        static_assert(std::endian::native == std::endian::little);
        Record record;
        std::memcpy(&record, bytes(position, sizeof(Record), what), sizeof(Record));
        return record;
    }
    // A NUL-terminated string of at most `limit` bytes (the NUL not counted).
    std::string cstring(std::uint64_t position, std::uint32_t limit, std::string_view what) const;
    // The `length` bytes at `position` as a window of their own on `what` (a
    // structure: "resource directory"), in the same space; a read outside it says
    // it lies outside "the <what>".
    ByteWindow window(std::uint64_t position, std::uint64_t length, std::string_view what) const;

    // How a message names `position` ("file offset 0x3C", "RVA 0x301C (.data+0x1C)").
    std::string place(std::uint64_t position) const;
    // Throws ph::Error "<where>: <text>".
    [[noreturn]] void fail(const std::string& text) const;

private:
    // Why [position, position + length) cannot be read, in the window's terms.
    std::string outside(std::uint64_t position, std::uint64_t length, std::string_view what) const;

    const std::uint8_t* data_ = nullptr; // the byte at origin_
    std::uint64_t size_ = 0;
    std::string where_;
    std::string region_;
    Space space_ = Space::file;
    std::uint64_t origin_ = 0;
    std::uint32_t imageBase_ = 0;        // for naming sections by address
    std::shared_ptr<const std::vector<SectionHeader>> sections_;
};

} // namespace ph
