// Pictures over time: the animated PNG read back chunk by chunk (signature, CRCs,
// one sequence, frame rectangles, delays) and each frame rebuilt from its rectangle
// and compared with the canvas added; the time stamp; the sheet of frames. With
// ANIMATION_SAMPLES set to a folder, writes sample animations there for a real
// decoder to read (tests/animation_decoder_test.py).
#include "base/error.h"
#include "draw/animation.h"
#include "draw/golden.h"
#include "draw/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>

namespace {

using ph::AnimatedPng;
using ph::Canvas;

// ---------------------------------------------------------------- reading the file back

std::uint32_t crc32(const std::string& bytes)
{
    // A bit-at-a-time CRC-32 as PNG defines it, written here apart from the writer's own, so a bad
    // checksum in the file shows. It starts from all ones and inverts at the end. 0u - (c & 1) is
    // an all-ones or all-zero mask, so the polynomial is folded in only when the low bit is set.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c ^= static_cast<std::uint8_t>(byte);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Reads four bytes big-endian, as PNG stores lengths and fields. at() throws std::out_of_range on
// a file cut short instead of reading past it.
std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(static_cast<std::uint8_t>(bytes.at(at))) << 24 |
           std::uint32_t(static_cast<std::uint8_t>(bytes.at(at + 1))) << 16 |
           std::uint32_t(static_cast<std::uint8_t>(bytes.at(at + 2))) << 8 | static_cast<std::uint8_t>(bytes.at(at + 3));
}

std::uint16_t be16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) << 8 | static_cast<std::uint8_t>(bytes.at(at + 1)));
}

// Builds one PNG chunk: the data's length (not counting type or CRC) big-endian, the type, the
// data, then the CRC over type and data.
std::string chunk(const std::string& type, const std::string& data)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(data.size() >> shift));
    out += type + data;
    const std::uint32_t crc = crc32(type + data);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(crc >> shift));
    return out;
}

struct Rectangle {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// numerator and denominator are the frame's delay in seconds as stored in its fcTL; 1 and 30 mean
// a thirtieth of a second.
struct DecodedFrame {
    Rectangle area;
    std::uint16_t numerator = 0, denominator = 0;
    ph::RgbPicture picture; // the whole picture once this frame is shown
};

// Reads an animated PNG as a player does: every chunk's CRC, the frame controls and
// data in one sequence from 0, each frame's data decoded as a PNG of its rectangle
// and laid over the picture so far (dispose none, blend source).
std::vector<DecodedFrame> decodeAnimation(const std::string& bytes)
{
    std::vector<DecodedFrame> frames;
    if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1A\n", 8)) != 0)
        throw std::runtime_error("no PNG signature");
    // sequence counts fcTL and fdAT chunks together from 0, as one numbering. plays starts at 1 so
    // that a file with no acTL also fails the looping check.
    std::uint32_t width = 0, height = 0, declared = 0, plays = 1, sequence = 0;
    std::vector<std::string> types;
    std::string header;
    ph::RgbPicture canvas;
    // Turns one frame's compressed data into pixels. It wraps the data as a plain PNG whose IHDR
    // has the rectangle's size, then copies the result into the running canvas at the rectangle.
    // Pixels outside the rectangle keep the earlier frames' values. Each frame keeps a copy of the
    // whole canvas at that point.
    auto show = [&](const std::string& data) {
        if (frames.empty())
            throw std::runtime_error("frame data before any frame control");
        DecodedFrame& frame = frames.back();
        // The file's header with the rectangle's size: a plain PNG of the frame's data.
        std::string rectangleHeader;
        for (std::uint32_t value : {frame.area.width, frame.area.height})
            for (int shift = 24; shift >= 0; shift -= 8)
                rectangleHeader.push_back(static_cast<char>(value >> shift));
        // The original IHDR after its width and height, such as bit depth and colour type, so the
        // frame decodes in the file's own format.
        rectangleHeader += header.substr(8);
        const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", rectangleHeader) +
                                chunk("IDAT", data) + chunk("IEND", "");
        const ph::RgbPicture part = ph::decodePng(png, "frame " + std::to_string(frames.size()));
        for (std::uint32_t j = 0; j < frame.area.height; ++j)
            for (std::uint32_t i = 0; i < frame.area.width; ++i)
                canvas.rgb.at((frame.area.y + j) * width + frame.area.x + i) = part.rgb.at(j * frame.area.width + i);
        frame.picture = canvas;
    };
    // Chunks start after the 8-byte signature. Each one takes 12 bytes besides its data: length,
    // type and CRC.
    for (std::size_t at = 8; at < bytes.size();) {
        const std::uint32_t length = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        // substr clamps at the end of the string, so data shorter than the stated length means the
        // file was cut. A CRC cut off throws from be32.
        if (data.size() != length || crc32(type + data) != be32(bytes, at + 8 + length))
            throw std::runtime_error("chunk " + type + " at byte " + std::to_string(at) + ": bad CRC or cut");
        types.push_back(type);
        at += 12 + std::size_t(length);
        if (type == "IHDR") {
            header = data;
            width = be32(data, 0);
            height = be32(data, 4);
            canvas = {static_cast<int>(width), static_cast<int>(height),
                      std::vector<std::uint32_t>(std::size_t(width) * height, 0)};
        } else if (type == "acTL") {
            declared = be32(data, 0);
            plays = be32(data, 4);
        } else if (type == "fcTL" || type == "fdAT") {
            // A chunk out of order, repeated or missing breaks the numbering here.
            if (be32(data, 0) != sequence)
                throw std::runtime_error(type + " with sequence number " + std::to_string(be32(data, 0)) + ", expected " +
                                         std::to_string(sequence));
            ++sequence;
            if (type == "fdAT") {
                // An fdAT's data follows its 4-byte sequence number. What remains is handled like
                // IDAT.
                show(data.substr(4));
                continue;
            }
            DecodedFrame frame;
            // The fcTL fields after the sequence number are width, height, x and y, in that order,
            // then the delay's numerator and denominator. They are reordered into Rectangle's x,
            // y, width, height.
            frame.area = {be32(data, 12), be32(data, 16), be32(data, 4), be32(data, 8)};
            frame.numerator = be16(data, 20);
            frame.denominator = be16(data, 22);
            // Dispose op 0 (none) and blend op 0 (source) are the only ones show() reproduces, so
            // any other op would make the rebuilt pictures wrong.
            if (data.at(24) != 0 || data.at(25) != 0)
                throw std::runtime_error("a frame that disposes or blends");
            if (frame.area.width == 0 || frame.area.height == 0 || frame.area.x + frame.area.width > width ||
                frame.area.y + frame.area.height > height)
                throw std::runtime_error("a frame rectangle outside the picture");
            // The first frame's data is the IDAT, the plain image a non-animating reader shows, so
            // it must cover the whole picture.
            if (frames.empty() && (frame.area.x != 0 || frame.area.y != 0 || frame.area.width != width ||
                                   frame.area.height != height))
                throw std::runtime_error("a first frame smaller than the picture");
            frames.push_back(frame);
        } else if (type == "IDAT") {
            // IDAT is accepted only right after the first fcTL. That makes the default image the
            // first frame, not an extra image before the animation.
            if (frames.size() != 1)
                throw std::runtime_error("image data that is not the first frame's");
            show(data);
        }
    }
    // IHDR first, acTL right after it, IEND last. With fewer than four chunks there cannot be even
    // one frame control and its data.
    if (types.size() < 4 || types[0] != "IHDR" || types[1] != "acTL" || types.back() != "IEND")
        throw std::runtime_error("chunks out of order");
    if (declared != frames.size())
        throw std::runtime_error("acTL declares " + std::to_string(declared) + " frames, the file holds " +
                                 std::to_string(frames.size()));
    // The writer must loop forever, which acTL states as 0 plays.
    if (plays != 0)
        throw std::runtime_error("an animation that stops after " + std::to_string(plays) + " plays");
    return frames;
}

// ---------------------------------------------------------------- pictures to animate

// A panel-sized picture with detail everywhere (so a whole frame compresses poorly)
// and a needle-like bar at `position`.
void drawScene(Canvas& canvas, int position)
{
    // Fills every pixel with a varying pattern so that a whole frame compresses poorly and a frame
    // that shrinks to its changed area shows in the file's size. Each channel varies only in its
    // low four bits over the base, so no channel carries into the next.
    std::uint32_t* pixels = canvas.pixels();
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const std::uint32_t noise = (static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u) >> 7;
            pixels[y * canvas.width() + x] = 0x00404850u + (noise & 0x0F0F0Fu);
        }
    // The bar covers rows 180 to 189 and 40 columns from position, clipped at both canvas edges. A
    // negative position draws only the part on the canvas.
    for (int y = 180; y < 190 && y < canvas.height(); ++y)
        for (int x = std::max(position, 0); x < position + 40 && x < canvas.width(); ++x)
            pixels[y * canvas.width() + x] = 0x00F0E0C0u;
}

std::vector<std::uint32_t> pixelsOf(const Canvas& canvas)
{
    return ph::pictureOf(canvas).rgb;
}

// A 0.5 s delay is stored as the fraction 1/2, and the file's plain image is the frame itself.
TEST(AnimatedPng, OneFrameIsTheWholePictureShownForItsDelay)
{
    Canvas canvas(37, 23);
    drawScene(canvas, 3);
    AnimatedPng animation(37, 23, "one.png");
    animation.add(canvas, 0.5);
    EXPECT_EQ(animation.added(), 1u);
    EXPECT_EQ(animation.frames(), 1u);
    const std::string bytes = animation.bytes();
    const auto frames = decodeAnimation(bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].numerator, 1);
    EXPECT_EQ(frames[0].denominator, 2);
    EXPECT_EQ(frames[0].picture.rgb, pixelsOf(canvas));
    // A program that does not animate shows the plain image: the first frame.
    EXPECT_EQ(ph::decodePng(bytes, "one.png").rgb, pixelsOf(canvas));
}

// Twelve steps move the bar 7 pixels each at 1/30 s. The file must stay under 1.25 times one whole
// frame, and every frame must rebuild exactly.
TEST(AnimatedPng, LaterFramesHoldOnlyWhatChangedAndDecodeExactly)
{
    constexpr int width = 900, height = 410, steps = 12;
    Canvas canvas(width, height);
    AnimatedPng animation(width, height, "needle.png");
    std::vector<std::vector<std::uint32_t>> shown;
    for (int step = 0; step < steps; ++step) {
        drawScene(canvas, 100 + 7 * step);
        animation.add(canvas, 1.0 / 30);
        shown.push_back(pixelsOf(canvas));
    }
    const std::string bytes = animation.bytes();
    drawScene(canvas, 100);
    // The size of one whole picture, written as a plain PNG, is the measure the animation is held
    // to.
    const std::size_t wholeFrame = ph::encodePng(canvas, "whole.png").size();
    // Twelve whole frames would take twelve times one; the changed bars take little.
    EXPECT_LT(bytes.size(), wholeFrame + wholeFrame / 4) << "one whole frame: " << wholeFrame << " bytes";
    const auto frames = decodeAnimation(bytes);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(steps));
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("frame " + std::to_string(step));
        EXPECT_EQ(frames[step].picture.rgb, shown[step]);
        EXPECT_EQ(frames[step].numerator, 1);
        EXPECT_EQ(frames[step].denominator, 30);
        // A later frame's rectangle spans the old bar and the new one. At step 1 that is columns
        // 100 to 146: 40 columns plus the 7-pixel move, so 47.
        if (step > 0) {
            // The old bar's place and the new one's: rows 180 to 189, 47 columns.
            EXPECT_EQ(frames[step].area.x, static_cast<std::uint32_t>(100 + 7 * (step - 1)));
            EXPECT_EQ(frames[step].area.y, 180u);
            EXPECT_EQ(frames[step].area.width, 47u);
            EXPECT_EQ(frames[step].area.height, 10u);
        }
    }
}

// Equal frames in a row merge into one and their delays add. Two a's at 0.1 s become 1/5. Three
// b's at 1/30 become 1/10. The last a at 2.5 s is 5/2. That is six added and three written.
TEST(AnimatedPng, AFrameEqualToTheOneBeforeLengthensIt)
{
    Canvas a(20, 10), b(20, 10);
    a.fill(0x00112233);
    b.fill(0x00112233);
    b.pixels()[5 * 20 + 19] = 0x00FFFFFF; // one pixel, in the last column
    AnimatedPng animation(20, 10, "merged.png");
    animation.add(a, 0.1);
    animation.add(a, 0.1);
    for (int i = 0; i < 3; ++i)
        animation.add(b, 1.0 / 30);
    animation.add(a, 2.5);
    EXPECT_EQ(animation.added(), 6u);
    EXPECT_EQ(animation.frames(), 3u);
    const auto frames = decodeAnimation(animation.bytes());
    ASSERT_EQ(frames.size(), 3u);
    const std::pair<int, int> delays[] = {{1, 5}, {1, 10}, {5, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].numerator, delays[i].first) << "frame " << i;
        EXPECT_EQ(frames[i].denominator, delays[i].second) << "frame " << i;
    }
    // Only the one changed pixel, at (19,5), is stored for b.
    EXPECT_EQ(frames[1].area.x, 19u);
    EXPECT_EQ(frames[1].area.y, 5u);
    EXPECT_EQ(frames[1].area.width, 1u);
    EXPECT_EQ(frames[1].area.height, 1u);
    EXPECT_EQ(frames[1].picture.rgb, pixelsOf(b));
    EXPECT_EQ(frames[2].picture.rgb, pixelsOf(a));
}

// Each delay becomes the exact reduced fraction that fits 16 bits: 12.75 s is 51/4. Below the
// shortest fraction, the delay is 1/65535. Past the longest, 65535/1 is followed by an unchanged
// frame for the rest: 70000 - 65535 = 4465 s.
TEST(AnimatedPng, DelaysAreExactFractionsOfSixteenBits)
{
    struct Row {
        double seconds;
        std::vector<std::pair<int, int>> fractions; // frames the file holds
    };
    const Row rows[] = {
        {1.0 / 24, {{1, 24}}},
        {0.04, {{1, 25}}},
        {1.0 / 60, {{1, 60}}},
        {0.001, {{1, 1000}}},
        {12.75, {{51, 4}}},
        {1e-7, {{1, 65535}}},        // shorter than any fraction: the shortest, never 0
        {70000, {{65535, 1}, {4465, 1}}}, // longer than one frame states: a second, unchanged frame
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.seconds) + " s");
        Canvas canvas(4, 4);
        canvas.fill(0x00808080);
        AnimatedPng animation(4, 4, "delay.png");
        animation.add(canvas, row.seconds);
        const auto frames = decodeAnimation(animation.bytes());
        ASSERT_EQ(frames.size(), row.fractions.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].numerator, row.fractions[i].first);
            EXPECT_EQ(frames[i].denominator, row.fractions[i].second);
            EXPECT_EQ(frames[i].picture.rgb, pixelsOf(canvas));
        }
    }
}

// Each refused call throws ph::Error naming the file, and none of them adds a frame. A delay of
// zero, negative, NaN or infinity is refused, as is a frame of another size.
TEST(AnimatedPng, RefusesWhatCannotBeWritten)
{
    auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const ph::Error& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    Canvas canvas(8, 6), other(6, 8);
    AnimatedPng animation(8, 6, "out/approach.png");
    EXPECT_EQ(message([&] { animation.bytes(); }), "out/approach.png: no frame to write");
    EXPECT_EQ(message([&] { animation.add(other, 1); }),
              "out/approach.png: a frame of 6 x 8 pixels in an animation of 8 x 6");
    for (double seconds : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_NE(message([&] { animation.add(canvas, seconds); }).find("out/approach.png: frame 1 is shown for"),
                  std::string::npos)
            << seconds;
    EXPECT_EQ(animation.added(), 0u);
    EXPECT_NE(message([&] { AnimatedPng(0, 6, "empty.png"); }).find("empty.png: an animation of 0 x 6"),
              std::string::npos);
}

// ---------------------------------------------------------------- time stamp

TEST(TimeStamp, ALightTimeOnADarkBoxInTheTopLeftCornerOnly)
{
    constexpr std::uint32_t white = 0x00FFFFFF;
    auto stamped = [](double seconds) {
        auto canvas = std::make_unique<Canvas>(300, 120);
        canvas->fill(white);
        ph::stampTime(*canvas, seconds);
        return canvas;
    };
    // Stamps of 12.5 s and 12.46 s must give the same pixels, since the time is written to one
    // decimal.
    const auto first = stamped(0), later = stamped(12.5), rounded = stamped(12.46);
    // What the stamp touches: a box in the corner, on a white canvas every pixel not white.
    const ph::RgbPicture picture = ph::pictureOf(*later);
    int right = 0, bottom = 0, dark = 0, light = 0;
    // Finds the farthest right and lowest pixels the stamp changed on white. It counts dark pixels
    // (the box) and light ones (the letters) by the green byte, bits 8 to 15.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.rgb[y * picture.width + x];
            if (p == white)
                continue;
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            const int green = static_cast<int>(p >> 8 & 0xFF);
            dark += green < 40;
            light += green > 200;
        }
    EXPECT_GT(right, 30) << "a box wide enough for \"12.5 s\"";
    EXPECT_LT(right, 90);
    EXPECT_GT(bottom, 12);
    EXPECT_LT(bottom, 30);
    EXPECT_GT(dark, 300) << "the dark box";
    EXPECT_GT(light, 20) << "the letters";
    EXPECT_NE(pixelsOf(*first), pixelsOf(*later));
    EXPECT_EQ(pixelsOf(*rounded), pixelsOf(*later)) << "one decimal: 12.46 s shows as 12.5 s";
}

// ---------------------------------------------------------------- frame sheet

TEST(FrameSheet, FramesInANearSquareGridInTheirOrderEachUnderItsTime)
{
    constexpr int width = 40, height = 30;
    std::vector<std::unique_ptr<Canvas>> canvases;
    std::vector<std::pair<double, const Canvas*>> frames;
    // Each frame gets its own colour. The red byte steps 0x10 per frame and green is full, so a
    // colour found on the sheet identifies its frame, and its time is 1.5 s times the index.
    for (int i = 0; i < 5; ++i) {
        canvases.push_back(std::make_unique<Canvas>(width, height));
        canvases.back()->fill(0x00100000u * static_cast<std::uint32_t>(i + 1) + 0x0000FF00u);
        frames.emplace_back(1.5 * i, canvases.back().get());
    }
    const auto sheet = ph::frameSheet(frames);
    const ph::RgbPicture picture = ph::pictureOf(*sheet);
    // Each frame's colour covers exactly one rectangle of the frame's size.
    std::vector<RECT> boxes;
    // Each frame's colour must make up exactly one full rectangle of the frame's size. The pixel
    // count and the box width together rule out scattered or clipped copies.
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t colour = canvases[i]->pixel(0, 0);
        RECT box{picture.width, picture.height, -1, -1};
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (picture.rgb[y * picture.width + x] == colour) {
                    box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                           std::max<LONG>(box.bottom, y + 1)};
                    ++count;
                }
        ASSERT_EQ(count, width * height) << "frame " << i;
        ASSERT_EQ(box.right - box.left, width) << "frame " << i;
        boxes.push_back(box);
    }
    // Five frames: three columns, two rows, row after row.
    std::set<LONG> columns, rows;
    for (const RECT& box : boxes) {
        columns.insert(box.left);
        rows.insert(box.top);
    }
    // Five frames are expected in three columns and two rows, placed row after row in the order
    // given.
    EXPECT_EQ(columns.size(), 3u);
    EXPECT_EQ(rows.size(), 2u);
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(boxes[i].top > boxes[i - 1].top || (boxes[i].top == boxes[i - 1].top && boxes[i].left > boxes[i - 1].left))
            << "frame " << i;
    // A margin all round, and the time written in the band above each frame.
    EXPECT_GT(boxes[0].left, 4);
    EXPECT_GT(picture.width - boxes[2].right, 4);
    EXPECT_GT(picture.height - boxes[4].bottom, 4);
    for (int i = 0; i < 5; ++i) {
        int letters = 0;
        // The 20 rows above each frame must hold some bright pixels, the written time.
        for (int y = std::max<LONG>(0, boxes[i].top - 20); y < boxes[i].top; ++y)
            for (int x = boxes[i].left; x < boxes[i].right; ++x)
                letters += (picture.rgb[y * picture.width + x] >> 8 & 0xFF) > 150;
        EXPECT_GT(letters, 5) << "the time above frame " << i;
    }

    // A single frame is laid out in one column, narrower than two frames.
    const auto one = ph::frameSheet({{0, canvases[0].get()}});
    EXPECT_LT(one->width(), 2 * width);
}

TEST(FrameSheet, RefusesNoFramesAndFramesOfDifferentSizes)
{
    Canvas a(10, 10), b(10, 11);
    EXPECT_THROW(ph::frameSheet({}), ph::Error);
    try {
        ph::frameSheet({{0, &a}, {1.5, &b}});
        ADD_FAILURE() << "frames of different sizes were laid out";
    } catch (const ph::Error& error) {
        // Frames are numbered from 1 in the message, and the first frame's size is the one the
        // others must match.
        EXPECT_STREQ(error.what(), "frame 2 of the sheet (at 1.5 s) is 10 x 11 pixels, the first 10 x 10");
    }
}

// ---------------------------------------------------------------- samples for a real decoder

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    // Write failures show in the stream's state, which is checked after the write and turned into
    // ph::Error.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw ph::Error(path + ": cannot write");
}

// Each sample: the animation, every frame it should show as a plain PNG and its
// duration in milliseconds, listed in <name>.frames.
TEST(AnimationSamples, WrittenForADecoder)
{
    const char* folder = std::getenv("ANIMATION_SAMPLES");
    if (!folder)
        GTEST_SKIP() << "ANIMATION_SAMPLES names no folder";
    // Writes an animation plus each distinct picture as its own PNG. A line per picture in
    // name.frames gives its duration in milliseconds. Consecutive steps at the same position add
    // their times to one line, as the animation merges equal frames.
    auto sample = [&](const std::string& name, const std::vector<std::pair<int, double>>& steps, int width, int height) {
        Canvas canvas(width, height);
        AnimatedPng animation(width, height, name);
        std::ofstream list(std::string(folder) + "/" + name + ".frames");
        int previous = -1, shown = -1;
        double duration = 0;
        auto flush = [&] {
            list << name << "." << shown << ".png " << duration * 1000 << "\n";
        };
        for (const auto& [position, seconds] : steps) {
            drawScene(canvas, position);
            animation.add(canvas, seconds);
            if (position == previous) {
                duration += seconds;
                continue;
            }
            if (shown >= 0)
                flush();
            ++shown;
            duration = seconds;
            previous = position;
            ph::writePng(canvas, std::string(folder) + "/" + name + "." + std::to_string(shown) + ".png");
        }
        // The last picture's line is written only here, after the loop.
        flush();
        writeFile(std::string(folder) + "/" + name + ".png", animation.bytes());
    };
    sample("single", {{10, 0.25}}, 64, 200);
    std::vector<std::pair<int, double>> needle;
    for (int step = 0; step < 20; ++step)
        needle.emplace_back(50 + 9 * (step / 2) + (step == 19 ? 100 : 0), step % 5 == 0 ? 0.5 : 1.0 / 30);
    sample("needle", needle, 400, 200);
}

} // namespace
