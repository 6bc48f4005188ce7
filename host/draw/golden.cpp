/*
 * Checks a drawn canvas against an expected PNG picture and reports where they differ. pictureOf
 * and decodePng both yield an RgbPicture of 0x00RRGGBB words, top row first; decodePng reads only
 * 8-bit RGB or RGBA PNGs that pass header and size checks and are fully opaque. comparePictures
 * counts differing pixels over the larger of the two sizes and bounds them with a box, and
 * differencePicture paints that comparison as a picture. expectPicture ties these together: it
 * creates or replaces the expected file when updating, and otherwise writes a difference picture
 * beside it and returns 2 on a mismatch.
 */
#include "draw/golden.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace ph {

namespace {

// Largest picture read back: far beyond any gauge or sheet this host draws, and
// small enough that its pixels fit in memory without a second thought.
constexpr std::uint32_t maxSide = 32768;
// 2^26 is 67,108,864 pixels, 256 MiB as the 32-bit words an RgbPicture holds; the side limit alone
// would allow 16 times that.
constexpr std::uint64_t maxPixels = std::uint64_t(1) << 26;

// Reads four bytes at `at` as a big-endian word, as PNG stores integers; the caller checks first
// that the string is long enough.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// A file that exists but cannot be opened for reading counts as absent.
bool fileExists(const std::string& path)
{
    return static_cast<bool>(std::ifstream(path, std::ios::binary));
}

std::string box(const RECT& r)
{
    // Gives the first and last pixel of the rectangle, both inclusive: {3, 4, 6, 8} reads as
    // pointText(3, 4) and pointText(5, 7).
    return pointText(r.left, r.top) + "-" + pointText(r.right - 1, r.bottom - 1);
}

std::string size(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

RgbPicture pictureOf(const Canvas& canvas)
{
    // Flushes GDI first, then copies each word with its top byte cleared, so that comparisons see
    // colour alone.
    GdiFlush();
    RgbPicture picture{canvas.width(), canvas.height(), {}};
    const std::uint32_t* pixels = canvas.pixels();
    picture.rgb.resize(static_cast<std::size_t>(canvas.width()) * canvas.height());
    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = pixels[i] & 0x00FFFFFFu;
    return picture;
}

RgbPicture decodePng(const std::string& bytes, const std::string& where)
{
    // The signature, then the header chunk: length 13, "IHDR", width, height, bit
    // depth, colour type, compression, filter, interlace.
    static const char signature[] = "\x89PNG\r\n\x1A\n";
    // 33 bytes is the least that holds the header: 8 of signature, then 4 of length, 4 of type, 13
    // of data and 4 of CRC. The fields then sit at fixed offsets: width at 16, height at 20, depth
    // at 24, colour type at 25, interlace at 28.
    if (bytes.size() < 33 || bytes.compare(0, 8, signature, 8) != 0 || bigEndian32(bytes, 8) != 13 ||
        bytes.compare(12, 4, "IHDR") != 0)
        throw Error(where + ": not a PNG file");
    const std::uint32_t width = bigEndian32(bytes, 16), height = bigEndian32(bytes, 20);
    const int depth = static_cast<unsigned char>(bytes[24]), colour = static_cast<unsigned char>(bytes[25]);
    const int interlace = static_cast<unsigned char>(bytes[28]);
    // The header is checked before decoding, so unsupported kinds and oversized pictures are
    // refused with their own message and nothing is decoded for them.
    if (depth != 8 || (colour != 2 && colour != 6))
        throw Error(where + ": a PNG of bit depth " + std::to_string(depth) + " and colour type " +
                    std::to_string(colour) + "; only 8-bit RGB (2) or RGBA (6) is read");
    if (interlace != 0)
        throw Error(where + ": an interlaced PNG; only pictures without interlace are read");
    if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
        std::uint64_t(width) * height > maxPixels)
        throw Error(where + ": a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, outside what is read (1 to " + std::to_string(maxSide) + " a side, " +
                    std::to_string(maxPixels) + " in all)");
    // stb takes the length as an int, so a longer string could not be passed to it.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw Error(where + ": the file is too large");
    // stb is asked for the header's channel count, so RGBA data keeps its alpha for the opacity
    // check.
    const int channels = colour == 6 ? 4 : 3;
    int w = 0, h = 0, stored = 0;
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &w, &h, &stored, channels);
    if (!data)
        throw Error(where + ": the PNG cannot be decoded (" + std::string(stbi_failure_reason()) + ")");
    RgbPicture picture{w, h, {}};
    std::string transparent;
    // Pixels are copied only when stb's size matches the header; otherwise rgb stays empty and the
    // size error follows. The loop stops at the first pixel whose alpha is not 255 and records its
    // x and y.
    if (static_cast<std::uint32_t>(w) == width && static_cast<std::uint32_t>(h) == height) {
        picture.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (std::size_t i = 0; i < picture.rgb.size() && transparent.empty(); ++i) {
            const stbi_uc* p = data + i * static_cast<std::size_t>(channels);
            picture.rgb[i] = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            if (channels == 4 && p[3] != 255)
                transparent = pointText(static_cast<long>(i % static_cast<std::size_t>(w)),
                                        static_cast<long>(i / static_cast<std::size_t>(w)));
        }
    }
    stbi_image_free(data);
    if (picture.rgb.empty())
        throw Error(where + ": the PNG decoded to another size than its header gives");
    if (!transparent.empty())
        throw Error(where + ": the pixel at " + transparent + " is not opaque; an expected picture is opaque");
    return picture;
}

PictureDifference comparePictures(const RgbPicture& expected, const RgbPicture& actual)
{
    PictureDifference d;
    d.sizes = expected.width != actual.width || expected.height != actual.height;
    // Both pictures are scanned over the larger width and height. A point outside one of them
    // reads as -1, which matches no colour, so it counts as differing.
    const int width = std::max(expected.width, actual.width), height = std::max(expected.height, actual.height);
    auto at = [](const RgbPicture& p, int x, int y) -> std::int64_t {
        if (x >= p.width || y >= p.height)
            return -1;
        return p.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::int64_t a = at(expected, x, y), b = at(actual, x, y);
            if (a >= 0 && a == b)
                continue;
            // The first difference opens the box. Rows are scanned top to bottom, so its top stays
            // fixed and only the bottom and the sides grow.
            if (d.pixels++ == 0)
                d.box = RECT{x, y, x + 1, y + 1};
            d.box.left = std::min<LONG>(d.box.left, x);
            d.box.right = std::max<LONG>(d.box.right, x + 1);
            d.box.bottom = y + 1;
        }
    return d;
}

std::unique_ptr<Canvas> differencePicture(const RgbPicture& expected, const RgbPicture& actual)
{
    const int width = std::max(expected.width, actual.width), height = std::max(expected.height, actual.height);
    auto canvas = std::make_unique<Canvas>(width, height);
    GdiFlush();
    std::uint32_t* out = canvas->pixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inExpected = x < expected.width && y < expected.height;
            const bool inActual = x < actual.width && y < actual.height;
            const std::size_t e = inExpected ? static_cast<std::size_t>(y) * expected.width + x : 0;
            const std::size_t a = inActual ? static_cast<std::size_t>(y) * actual.width + x : 0;
            // Outside either picture, or where the colours differ, the pixel takes differenceMark;
            // matching pixels are lightened instead.
            std::uint32_t pixel = differenceMark;
            if (inExpected && inActual && expected.rgb[e] == actual.rgb[a]) {
                // Three quarters of the way to white: the shapes stay readable, the
                // marks stand out.
                pixel = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const std::uint32_t c = (expected.rgb[e] >> shift) & 0xFF;
                    // Each channel moves to (c + 765) / 4: 0 gives 191, 128 gives 223, and 255
                    // stays 255.
                    pixel |= ((c + 3 * 255) / 4) << shift;
                }
            }
            out[static_cast<std::size_t>(y) * width + x] = pixel;
        }
    return canvas;
}

std::string differencePath(const std::string& expected)
{
    // The extension test ignores case, so "a/b.PNG" gives "a/b.diff.png"; a name without .png,
    // such as "a/b", also gives "a/b.diff.png".
    std::string end = expected.size() >= 4 ? expected.substr(expected.size() - 4) : std::string();
    for (char& c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string stem = end == ".png" ? expected.substr(0, expected.size() - 4) : expected;
    return stem + ".diff.png";
}

int expectPicture(const Canvas& canvas, const std::string& expected, bool update, std::ostream& out,
                  std::ostream& err)
{
    const RgbPicture actual = pictureOf(canvas);
    const std::string diffPath = differencePath(expected);
    if (!fileExists(expected)) {
        // A missing expected file is an error unless updating, in which case the canvas is written
        // there and 0 is returned.
        if (!update)
            throw Error("--expect " + expected +
                        ": no such file (--update-expected writes the picture there)");
        writePng(canvas, expected);
        out << "wrote " << expected << " (" << size(actual.width, actual.height) << "), the expected picture\n";
        return 0;
    }
    const RgbPicture golden = decodePng(readWholeFile(expected, "the file"), expected);
    const PictureDifference d = comparePictures(golden, actual);
    if (d.pixels == 0) {
        // A matching picture removes any difference file left from an earlier mismatch; a failed
        // removal, as when none exists, is ignored.
        std::remove(diffPath.c_str());
        out << expected << ": the picture is the same (" << size(actual.width, actual.height) << ")\n";
        return 0;
    }
    // Updating replaces the expected file with the canvas and still returns 0.
    if (update) {
        std::remove(diffPath.c_str());
        writePng(canvas, expected);
        out << "wrote " << expected << " (" << size(actual.width, actual.height) << "), the expected picture, where "
            << d.pixels << " pixels differed\n";
        return 0;
    }
    // On a mismatch the difference picture is written beside the expected file, the report goes to
    // err, and 2 is returned. The pixel total is the larger width times the larger height, the
    // same area comparePictures scanned.
    writePng(*differencePicture(golden, actual), diffPath);
    std::ostringstream line;
    line << "panelhost: " << expected << ": the picture differs: ";
    if (d.sizes)
        line << "it is " << size(actual.width, actual.height) << " where the expected picture is "
             << size(golden.width, golden.height) << "; ";
    line << d.pixels << " of " << std::size_t(std::max(golden.width, actual.width)) * std::max(golden.height, actual.height)
         << " pixels differ, within " << box(d.box) << " (" << size(d.box.right - d.box.left, d.box.bottom - d.box.top)
         << "); the difference: " << diffPath << "\n";
    err << line.str();
    return 2;
}

} // namespace ph
