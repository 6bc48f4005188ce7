// Golden pictures: a drawing held against a PNG it is expected to equal, pixel by
// pixel; the PNG read back strictly (8-bit RGB, or RGBA with every pixel opaque,
// not interlaced: what this host writes), and, when they differ, a picture of the
// difference (the changed pixels marked over a faded copy of the expected one).
#pragma once

#include "draw/render.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ph {

// Pixels as 0x00RRGGBB words, row after row, the top row first.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
};

RgbPicture pictureOf(const Canvas& canvas);
// The picture a PNG file's bytes hold; throws ph::Error naming `where` for bytes
// that are not a PNG, or a PNG of another kind than 8-bit RGB or opaque RGBA
// without interlace, or one that cannot be decoded.
RgbPicture decodePng(const std::string& bytes, const std::string& where);

// How two pictures differ. They are laid over each other at their top-left
// corners; a pixel that lies in one picture and not the other differs.
struct PictureDifference {
    std::size_t pixels = 0; // pixels that differ
    RECT box{0, 0, 0, 0};   // the smallest rectangle holding them (right and bottom exclusive)
    bool sizes = false;     // the sizes differ
};
PictureDifference comparePictures(const RgbPicture& expected, const RgbPicture& actual);
// The difference drawn over the union of both sizes: the expected picture faded
// toward white, each differing pixel pure red.
std::unique_ptr<Canvas> differencePicture(const RgbPicture& expected, const RgbPicture& actual);
inline constexpr std::uint32_t differenceMark = 0xFF0000;

// "x/y.png" -> "x/y.diff.png": where the difference picture of an expected
// picture goes.
std::string differencePath(const std::string& expected);

// Holds the canvas against the PNG file `expected` (a path as the user gave it).
// The same: says so on `out`, removes a difference picture left from an earlier
// run, returns 0. Different: writes the difference picture beside it, says on
// `err` how many pixels differ and where, returns 2. A missing file is bad input
// (ph::Error naming it) unless `update`, which writes it (as it does a file that
// differs) and returns 0.
int expectPicture(const Canvas& canvas, const std::string& expected, bool update, std::ostream& out,
                  std::ostream& err);

} // namespace ph
