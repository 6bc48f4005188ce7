// The animated PNG writer (each frame's changed rectangle compressed by the PNG
// encoder when it is added, the chunks laid out when the bytes are asked for), the
// time stamp drawn with GDI, and the sheet of frames.
#include "draw/animation.h"

#include "base/error.h"
#include "draw/fonts.h"

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ph {

namespace {

// ---------------------------------------------------------------- chunks

const std::array<std::uint32_t, 256>& crcTable()
{
    // Built once, on the first call; entry n is the CRC register after byte n has been shifted
    // through all eight bits.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The PNG chunk CRC (ISO 3309) over the chunk's type and data.
std::uint32_t chunkCrc(const std::string& typeAndData)
{
    const auto& table = crcTable();
    // The register starts at all ones and is inverted at the end, as the PNG CRC requires; each
    // byte is folded in with one table lookup instead of eight shifts.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : typeAndData)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the byte order PNG uses for every integer field; put16 does the
// same for 16 bits.
void put32(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// Reads a big-endian 32-bit value; the caller has already checked that four bytes remain from
// `at`.
std::uint32_t get32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(static_cast<std::uint8_t>(bytes[at])) << 24 |
           std::uint32_t(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<std::uint8_t>(bytes[at + 2])) << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
}

// A chunk longer than this is not valid PNG.
constexpr std::size_t maxChunkData = 0x7FFFFFFF;

// A chunk is laid out as length, type, data and CRC; the length counts the data only, while the
// CRC covers type and data, hence the joined string.
void putChunk(std::string& out, const char* type, const std::string& data, const std::string& destination)
{
    if (data.size() > maxChunkData)
        throw Error(destination + ": a " + type + " chunk of " + std::to_string(data.size()) +
                    " bytes, more than a PNG chunk holds");
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typeAndData = type + data;
    out += typeAndData;
    put32(out, chunkCrc(typeAndData));
}

// The image data of a PNG the encoder wrote: its IDAT chunks' contents, joined
// (one zlib stream of the filtered rows).
std::string imageData(const std::string& png, const std::string& destination)
{
    std::string data;
    std::size_t at = 8; // past the signature
    // Each chunk adds 12 bytes to its data (4 for the length, 4 for the type, 4 for the CRC), so a
    // chunk of length L at byte a ends at a + 12 + L; chunks other than IDAT are skipped.
    while (at < png.size()) {
        if (png.size() - at < 12)
            throw Error(destination + ": the PNG encoder wrote a cut chunk at byte " + std::to_string(at));
        const std::uint32_t length = get32(png, at);
        // The length is compared with the bytes left after the 12 fixed ones, rather than
        // computing at + 12 + length, so the check cannot overflow.
        if (length > png.size() - at - 12)
            throw Error(destination + ": the PNG encoder wrote a chunk longer than its output at byte " +
                        std::to_string(at));
        if (png.compare(at + 4, 4, "IDAT") == 0)
            data.append(png, at + 8, length);
        at += 12 + std::size_t(length);
    }
    if (data.empty())
        throw Error(destination + ": the PNG encoder wrote no image data");
    return data;
}

// ---------------------------------------------------------------- delays

// The longest delay one frame control chunk states: 65535 over 1 seconds.
constexpr double longestDelay = 65535;

// `seconds` as numerator and denominator of 16 bits each: the last continued-
// fraction convergent that fits, so 1/30 s or 0.1 s are exact and any other delay
// is within a part in 65535 squared; never 0 (a delay of 0 means "as soon as it
// can" to a player).
std::pair<std::uint16_t, std::uint16_t> delayFraction(double seconds)
{
    // The convergents start as 0/1 and 1/0; each step takes the integer part a of x and forms h =
    // a·h1 + h0 and k = a·k1 + k0.
    std::uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0; // convergents h/k, the last two
    double x = seconds;
    for (int step = 0; step < 64; ++step) {
        const double a = std::floor(x);
        // A part above 65535 would push the numerator or denominator past 16 bits, so the previous
        // convergent is kept.
        if (a > 65535)
            break;
        const std::uint64_t h = static_cast<std::uint64_t>(a) * h1 + h0, k = static_cast<std::uint64_t>(a) * k1 + k0;
        if (h > 65535 || k > 65535)
            break;
        h0 = h1, h1 = h, k0 = k1, k1 = k;
        // For example, with 0.1 s: a = 0 gives 0/1, then x = 10, and a = 10 gives 1/10, which
        // matches, so the result is 1/10.
        if (std::fabs(static_cast<double>(h1) / static_cast<double>(k1) - seconds) <= seconds * 1e-9)
            break;
        const double rest = x - a;
        // x was a whole number, so the expansion has ended and h1/k1 is exact.
        if (rest <= 0)
            break;
        x = 1 / rest;
    }
    // Under 1/65535 s, only the 0/1 step fits before the next part exceeds 65535, so h1 is 0 and
    // the shortest nonzero delay is returned instead.
    if (k1 == 0 || h1 == 0) // below 1/65535 s
        return {1, 65535};
    return {static_cast<std::uint16_t>(h1), static_cast<std::uint16_t>(k1)};
}

std::string secondsText(double value)
{
    char text[64];
    // One decimal place; for example, 2.46 gives "2.5 s".
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

} // namespace

// ---------------------------------------------------------------- animated PNG

struct AnimatedPng::State {
    // A frame as the file holds it: the rectangle it redraws, its compressed rows
    // and how long it shows.
    struct Frame {
        // The rectangle's place and size in the full image, as its fcTL states them.
        int x = 0, y = 0, width = 0, height = 0;
        std::string data;
        // lengthen keeps this at most longestDelay, because one fcTL cannot state more.
        double seconds = 0;
    };
    int width = 0, height = 0;
    std::string destination;
    // Holds the image as a player shows it after the latest frame, with alpha masked off, so a
    // change is found by comparing against it.
    std::vector<std::uint32_t> last; // the previous frame's pixels, 0x00RRGGBB
    std::vector<Frame> frames;
    // Counts add calls, which can differ from frames.size(): an unchanged frame adds no frame, and
    // a long delay adds filler frames.
    std::size_t added = 0;

    // Compresses the rectangle of `last` as the rows of a PNG of its size.
    std::string encode(int x, int y, int w, int h) const
    {
        // The rectangle is copied into tightly packed 8-bit RGB rows, matching the stride w * 3
        // given to the encoder; only its IDAT payload is kept, because bytes() writes the chunks
        // itself.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        std::size_t i = 0;
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column) {
                const std::uint32_t p = last[static_cast<std::size_t>(row) * width + column];
                rgb[i++] = static_cast<std::uint8_t>(p >> 16);
                rgb[i++] = static_cast<std::uint8_t>(p >> 8);
                rgb[i++] = static_cast<std::uint8_t>(p);
            }
        std::string png;
        auto append = [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        };
        // The encoder hands its output to the callback in pieces, which are appended to `png`; a
        // zero return means it failed.
        if (!stbi_write_png_to_func(append, &png, w, h, 3, rgb.data(), w * 3))
            throw Error(destination + ": the PNG encoder failed");
        return imageData(png, destination);
    }

    // Shows the last frame `more` seconds longer; a frame already at the longest
    // delay is followed by a one-pixel frame that changes nothing.
    void lengthen(double more)
    {
        // For example, 70000 s on a fresh frame: 65535 s go to that frame, then a 1 x 1 frame is
        // pushed and takes the remaining 4465 s.
        while (more > 0) {
            Frame& frame = frames.back();
            const double room = longestDelay - frame.seconds;
            if (room > 0) {
                const double taken = std::min(room, more);
                frame.seconds += taken;
                more -= taken;
            } else {
                // The filler redraws pixel (0,0) from `last`, which already matches what is shown,
                // so nothing visible changes.
                frames.push_back(Frame{0, 0, 1, 1, encode(0, 0, 1, 1), 0});
            }
        }
    }
};

AnimatedPng::AnimatedPng(int width, int height, std::string destination) : state_(std::make_unique<State>())
{
    if (width < 1 || height < 1)
        throw Error(destination + ": an animation of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels");
    state_->width = width;
    state_->height = height;
    state_->destination = std::move(destination);
}

AnimatedPng::~AnimatedPng() = default;

void AnimatedPng::add(const Canvas& frame, double seconds)
{
    State& s = *state_;
    if (frame.width() != s.width || frame.height() != s.height)
        throw Error(s.destination + ": a frame of " + std::to_string(frame.width()) + " x " +
                    std::to_string(frame.height()) + " pixels in an animation of " + std::to_string(s.width) + " x " +
                    std::to_string(s.height));
    // Written as !(seconds > 0) so that NaN is refused too, since every comparison with NaN is
    // false.
    if (!(seconds > 0) || !std::isfinite(seconds))
        throw Error(s.destination + ": frame " + std::to_string(s.added + 1) + " is shown for " +
                    std::to_string(seconds) + " s; a frame shows for a time above 0");
    // Pending GDI drawing on the canvas is finished before its pixels are read.
    GdiFlush();
    const std::uint32_t* pixels = frame.pixels();
    const std::size_t count = static_cast<std::size_t>(s.width) * s.height;
    ++s.added;
    // The first frame is stored whole, at 0,0, because it also serves as the file's plain image.
    if (s.frames.empty()) {
        s.last.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            s.last[i] = pixels[i] & 0x00FFFFFFu;
        s.frames.push_back(State::Frame{0, 0, s.width, s.height, s.encode(0, 0, s.width, s.height), 0});
        s.lengthen(seconds);
        return;
    }
    // The smallest rectangle holding every pixel that changed.
    auto differs = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
        return (pixels[i] & 0x00FFFFFFu) != s.last[i];
    };
    auto rowDiffers = [&](int y) {
        for (int x = 0; x < s.width; ++x)
            if (differs(x, y))
                return true;
        return false;
    };
    int top = 0;
    while (top < s.height && !rowDiffers(top))
        ++top;
    // No pixel changed, so no frame is added and the previous frame just shows longer.
    if (top == s.height) {
        s.lengthen(seconds);
        return;
    }
    int bottom = s.height - 1;
    // This loop cannot pass top, because row top is known to differ.
    while (!rowDiffers(bottom))
        --bottom;
    int left = s.width, right = -1;
    // Each row searches only beyond the current bounds, left in [0, left) and right in (right,
    // width), so rows that cannot widen the box are cut short.
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < left; ++x)
            if (differs(x, y)) {
                left = x;
                break;
            }
        for (int x = s.width - 1; x > right; --x)
            if (differs(x, y)) {
                right = x;
                break;
            }
    }
    // Only the box is copied into `last`, since pixels outside it are already equal; unchanged
    // pixels inside the box are encoded again as they stand.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
            s.last[i] = pixels[i] & 0x00FFFFFFu;
        }
    // For example, changes spanning columns 3 to 7 and rows 2 to 2 give a 5 x 1 frame at 3,2.
    const int w = right - left + 1, h = bottom - top + 1;
    s.frames.push_back(State::Frame{left, top, w, h, s.encode(left, top, w, h), 0});
    s.lengthen(seconds);
}

std::size_t AnimatedPng::added() const
{
    return state_->added;
}

std::size_t AnimatedPng::frames() const
{
    return state_->frames.size();
}

std::string AnimatedPng::bytes() const
{
    const State& s = *state_;
    if (s.frames.empty())
        throw Error(s.destination + ": no frame to write");
    // The 8-byte PNG signature, followed by IHDR with the full canvas size.
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(s.width));
    put32(header, static_cast<std::uint32_t>(s.height));
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, adaptive filter, no interlace
    putChunk(out, "IHDR", header, s.destination);
    std::string control;
    // The frame count in acTL equals the number of fcTL chunks written below, one per stored
    // frame.
    put32(control, static_cast<std::uint32_t>(s.frames.size()));
    put32(control, 0); // plays: 0 loops forever
    putChunk(out, "acTL", control, s.destination);
    // Frame controls and frame data share one sequence, from 0; the first frame's
    // data is the plain image data, which has none.
    std::uint32_t sequence = 0;
    // For example, three frames give fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const State::Frame& frame = s.frames[i];
        const auto [numerator, denominator] = delayFraction(frame.seconds);
        std::string fc;
        put32(fc, sequence++);
        put32(fc, static_cast<std::uint32_t>(frame.width));
        put32(fc, static_cast<std::uint32_t>(frame.height));
        put32(fc, static_cast<std::uint32_t>(frame.x));
        put32(fc, static_cast<std::uint32_t>(frame.y));
        put16(fc, numerator);
        put16(fc, denominator);
        fc.push_back(0); // dispose: none, the frame stays under the next
        fc.push_back(0); // blend: source, the rectangle replaces what lies there
        putChunk(out, "fcTL", fc, s.destination);
        // The first frame goes out as IDAT, so a viewer without animation support shows it; it
        // covers the whole canvas, as the first fcTL must.
        if (i == 0) {
            putChunk(out, "IDAT", frame.data, s.destination);
        } else {
            std::string fd;
            // fdAT puts its own sequence number ahead of the same compressed data an IDAT would
            // hold.
            put32(fd, sequence++);
            fd += frame.data;
            putChunk(out, "fdAT", fd, s.destination);
        }
    }
    // IEND carries no data, so its length is 0 and its CRC covers the type alone.
    putChunk(out, "IEND", "", s.destination);
    return out;
}

// ---------------------------------------------------------------- time stamp

void stampTime(Canvas& canvas, double time)
{
    const std::string text = secondsText(time);
    // Sizes in pixels: the text height, the padding inside the box, and the box's distance from
    // the canvas's top-left corner.
    constexpr int height = 13, padX = 4, padY = 2, corner = 4;
    const FontChoice face = chooseFont("Arial", 700, fontInstalled);
    HDC dc = canvas.dc();
    HFONT font = CreateFontA(height, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.face.c_str());
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE size{0, 0};
    // The measured text width sets the box width, so longer times get a wider stamp.
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // A dark box with a lighter rim, so it reads over dark art as well as light.
    const RECT rim{corner, corner, corner + size.cx + 2 * padX, corner + height + 2 * padY};
    // The box sits one pixel inside the rim, which leaves a one-pixel lighter border.
    const RECT box{rim.left + 1, rim.top + 1, rim.right - 1, rim.bottom - 1};
    HBRUSH rimBrush = CreateSolidBrush(RGB(120, 124, 128)), boxBrush = CreateSolidBrush(RGB(16, 17, 18));
    FillRect(dc, &rim, rimBrush);
    FillRect(dc, &box, boxBrush);
    DeleteObject(rimBrush);
    DeleteObject(boxBrush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(236, 232, 214));
    TextOutA(dc, corner + padX, corner + padY, text.c_str(), static_cast<int>(text.size()));
    // The previous font is selected back before the new one is deleted, because a GDI object
    // should not be deleted while it is still selected into a DC.
    SelectObject(dc, previous);
    DeleteObject(font);
    // Flushes so the stamp is in the pixels before they are read, for example by AnimatedPng::add.
    GdiFlush();
}

// ---------------------------------------------------------------- frame sheet

std::unique_ptr<Canvas> frameSheet(const std::vector<std::pair<double, const Canvas*>>& frames)
{
    if (frames.empty())
        throw Error("a sheet of frames needs at least one frame");
    const int width = frames.front().second->width(), height = frames.front().second->height();
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].second->width() != width || frames[i].second->height() != height)
            throw Error("frame " + std::to_string(i + 1) + " of the sheet (at " + secondsText(frames[i].first) + ") is " +
                        std::to_string(frames[i].second->width()) + " x " +
                        std::to_string(frames[i].second->height()) + " pixels, the first " + std::to_string(width) +
                        " x " + std::to_string(height));
    const int count = static_cast<int>(frames.size());
    // This gives the smallest column count whose square holds every frame; for example, 5 frames
    // give 3 columns and (5 + 2) / 3 = 2 rows.
    int columns = 1;
    while (columns * columns < count)
        ++columns;
    const int rows = (count + columns - 1) / columns;
    constexpr int margin = 12, gap = 12, labelHeight = 14, labelGap = 4;
    const int cellWidth = width, cellHeight = labelHeight + labelGap + height;
    // Computed in long long so that a large count or frame cannot overflow int before the
    // 64-megapixel check.
    const long long sheetWidth = 2ll * margin + static_cast<long long>(columns) * cellWidth + (columns - 1ll) * gap;
    const long long sheetHeight = 2ll * margin + static_cast<long long>(rows) * cellHeight + (rows - 1ll) * gap;
    // For example, 4 frames of 640 x 480 use 2 x 2 cells of 640 x 498, giving a sheet of 24 + 1280
    // + 12 = 1316 by 24 + 996 + 12 = 1032 pixels.
    if (sheetWidth * sheetHeight > 64ll * 1024 * 1024)
        throw Error("a sheet of " + std::to_string(count) + " frames of " + std::to_string(width) + " x " +
                    std::to_string(height) + " would be larger than 64 megapixels; choose fewer frames");
    auto sheet = std::make_unique<Canvas>(static_cast<int>(sheetWidth), static_cast<int>(sheetHeight));
    sheet->fill(0x00202326);
    const FontChoice face = chooseFont("Arial", 400, fontInstalled);
    HDC dc = sheet->dc();
    HFONT font = CreateFontA(labelHeight, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             face.face.c_str());
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(236, 232, 214));
    for (int i = 0; i < count; ++i) {
        // Cells fill row by row, left to right, each holding its label at the top, then labelGap,
        // then the frame.
        const int x = margin + (i % columns) * (cellWidth + gap), y = margin + (i / columns) * (cellHeight + gap);
        const std::string label = secondsText(frames[static_cast<std::size_t>(i)].first);
        SIZE size{0, 0};
        GetTextExtentPoint32A(dc, label.c_str(), static_cast<int>(label.size()), &size);
        TextOutA(dc, x + (cellWidth - size.cx) / 2, y, label.c_str(), static_cast<int>(label.size()));
        // Flushed so the label is in the pixels before the frame's pixels are copied in below it,
        // where the two do not overlap.
        GdiFlush();
        const std::uint32_t* source = frames[static_cast<std::size_t>(i)].second->pixels();
        std::uint32_t* target = sheet->pixels();
        // The copy goes row by row because the sheet's stride is sheet->width(), not the frame's
        // width.
        for (int row = 0; row < height; ++row)
            std::copy(source + static_cast<std::size_t>(row) * width, source + static_cast<std::size_t>(row + 1) * width,
                      target + static_cast<std::size_t>(y + labelHeight + labelGap + row) * sheet->width() + x);
    }
    SelectObject(dc, previous);
    DeleteObject(font);
    GdiFlush();
    return sheet;
}

} // namespace ph
