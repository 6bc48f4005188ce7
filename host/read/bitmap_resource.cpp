// Bitmap resources decoded: the header and colour table checked against what a
// DIB may hold, then 8-bit uncompressed rows copied top row first.
#include "read/resources.h"

#include "base/text.h"

#include <algorithm>
#include <cstring>

namespace ph {

// Every read goes through the checked window, so each refusal names the resource and its offset.
// The size, plane and depth checks run before the colour table is read, so a bad header is
// reported as such rather than as a table that runs out. Pixel indices are filled only for 8-bit
// uncompressed bitmaps; any other depth or compression returns its sizes and palette with no
// indices.
Bitmap decodeBitmap(const ByteWindow& bytes)
{
    constexpr std::uint32_t minimumSize = sizeof(pe::BitmapInfoHeader);
    const std::uint32_t headerSize = bytes.get<std::uint32_t>(0, "bitmap header size");
    if (headerSize < minimumSize)
        bytes.fail("bitmap header size " + hex(headerSize) + " is not a BITMAPINFOHEADER (at least " +
                   hex(minimumSize) + " bytes)");
    // Demands all headerSize bytes, not only the fixed struct, because the colour table and masks
    // are placed after the declared header size.
    bytes.bytes(0, headerSize, "bitmap header");
    const auto header = bytes.get<pe::BitmapInfoHeader>(0, "bitmap header");
    Bitmap b;
    b.width = header.width;
    const std::int32_t height = header.height;
    b.bitsPerPixel = header.bitCount;
    b.compression = header.compression;
    b.paletteSize = header.coloursUsed;
    // Checked in 64 bits: the negation of INT32_MIN does not fit 32.
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    // Height 0 is refused, and a negative height is measured by its magnitude: -100 gives rows 100
    // and topDown true.
    if (b.width <= 0 || b.width > limits::bitmapSide || rows == 0 || rows > limits::bitmapSide)
        bytes.fail("bitmap size " + std::to_string(b.width) + " x " + std::to_string(height) +
                   " is not drawable (each side 1 to " + std::to_string(limits::bitmapSide) + ")");
    b.height = static_cast<std::int32_t>(rows);
    b.topDown = height < 0;
    if (header.planes != 1)
        bytes.fail("bitmap has " + std::to_string(header.planes) + " planes, not 1");
    static constexpr std::uint16_t depths[] = {1, 4, 8, 16, 24, 32};
    if (std::find(std::begin(depths), std::end(depths), b.bitsPerPixel) == std::end(depths))
        bytes.fail("bitmap bit count " + std::to_string(b.bitsPerPixel) + " is not 1, 4, 8, 16, 24 or 32");

    std::uint32_t colours = b.paletteSize;
    if (b.bitsPerPixel <= 8) {
        // 1-bit allows 2 colours, 4-bit 16 and 8-bit 256; a count of 0 means the full table.
        const std::uint32_t most = 1u << b.bitsPerPixel;
        if (colours > most)
            bytes.fail("bitmap claims " + std::to_string(colours) + " colours, more than " +
                       std::to_string(b.bitsPerPixel) + "-bit pixels can index");
        if (colours == 0)
            colours = most;
    } else if (colours > 256) {
        bytes.fail("bitmap claims " + std::to_string(colours) + " colours in its table, more than 256");
    }
    // Only a header of exactly the minimum size is followed by separate bit-field masks; a longer
    // header is taken to hold them itself.
    const std::uint32_t masks =
        b.compression == pe::bitmapBitFields && headerSize == minimumSize ? pe::bitFieldMasksSize : 0;
    // Kept in 64 bits so a header size near 4 GiB plus masks cannot wrap.
    const std::uint64_t tableStart = std::uint64_t{headerSize} + masks;
    constexpr std::uint64_t colourSize = sizeof(pe::PaletteEntry);
    bytes.bytes(tableStart, colourSize * colours, "colour table");
    b.palette.reserve(256);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const auto c = bytes.get<pe::PaletteEntry>(tableStart + colourSize * i, "colour table");
        b.palette.push_back(std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue);
    }
    if (b.bitsPerPixel != 8)
        return b; // only 8-bit pixels are decoded; the size is still known
    // Pads the table with 0 so any 8-bit index from 0 to 255 has an entry, even when the file's
    // table is shorter; the reserve above keeps this from reallocating.
    b.palette.resize(256, 0);
    if (b.compression != pe::bitmapUncompressed)
        return b;
    // Rows are padded to 4 bytes: width 10 at 8 bits gives (80 + 31) / 32 * 4 = 12 bytes.
    const std::uint64_t stride = (std::uint64_t{static_cast<std::uint32_t>(b.width)} * b.bitsPerPixel + 31) / 32 * 4;
    const std::uint64_t pixelsStart = tableStart + colourSize * colours;
    // Checks every row, padding included, in one bounds test before any copy.
    const std::uint8_t* pixels = bytes.bytes(pixelsStart, stride * static_cast<std::uint64_t>(rows), "pixel rows");
    const auto width = static_cast<std::size_t>(b.width);
    b.indices.resize(width * static_cast<std::size_t>(rows));
    for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
        // Stored bottom row first unless the height is negative.
        const std::size_t source = b.topDown ? row : static_cast<std::size_t>(rows) - 1 - row;
        // Copies only width bytes of each row, dropping its padding.
        std::memcpy(&b.indices[row * width], pixels + stride * source, width);
    }
    return b;
}

} // namespace ph
