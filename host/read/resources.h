// The resources of a module file decoded: the names a resource directory gives,
// bitmaps decoded to top-down rows, and version resources parsed into their
// tables. Every decoder reads through the checked byte window it is handed.
#pragma once

#include "base/text.h"
#include "read/byte_window.h"
#include "read/pe_format.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ph {

namespace limits {
inline constexpr std::int32_t bitmapSide = 16384;
} // namespace limits

// A resource type, name or language: a number or a string.
struct ResourceName {
    bool named = false;
    std::uint32_t id = 0;               // when !named
    std::string name;                   // when named, UTF-8
    // "0x1000" or "\"NAME\"", escaped, for messages.
    std::string text() const { return named ? quotedText(name, messageTextLimit) : hex(id); }
    bool operator==(const ResourceName&) const = default;
};

// A bitmap resource, decoded to top-down rows.
struct Bitmap {
    ResourceName name;
    std::uint16_t language = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;            // always positive; see topDown
    bool topDown = false;               // stored with a negative height
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t paletteSize = 0;      // colours in the colour table as stored; 0 means all 2^bitsPerPixel
    std::vector<std::uint32_t> palette; // 0x00RRGGBB; 256 entries for 8-bit (past the table: 0)
    std::vector<std::uint8_t> indices;  // width * height, top row first (8-bit uncompressed only)

    // Colour of a pixel as 0x00RRGGBB (8-bit bitmaps).
    std::uint32_t pixel(int x, int y) const
    {
        return palette.at(indices.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                     static_cast<std::size_t>(x)));
    }
};

// A version resource: its fixed file information, string tables and translations.
struct VersionInfo {
    struct StringTable {
        std::string key;                // "040904b0": language and code page
        std::map<std::string, std::string> strings;
    };
    std::optional<pe::FixedFileInfo> fixed; // absent when the root block has no value
    std::vector<StringTable> stringTables;
    std::vector<std::uint32_t> translations; // language in the low word, code page in the high

    // The first string table (a module carries one, for the language and code page
    // its key names), or an empty one when there is none.
    const StringTable& stringTable() const;
};

// Decodes a bitmap resource; refuses sizes past limits::bitmapSide before
// allocating anything.
Bitmap decodeBitmap(const ByteWindow& bytes);
// Parses a version resource (VS_VERSIONINFO and its string and translation tables).
VersionInfo parseVersion(const ByteWindow& bytes);

} // namespace ph
