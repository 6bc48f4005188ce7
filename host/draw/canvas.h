// The surface every picture is drawn on: a 32-bit GDI canvas whose pixels GDI and
// the compositors share, and its output as a PNG file or the bytes of one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace ph {

// A 32-bit top-down DIB section. GDI draws through dc(); the bitmap compositor
// writes pixels() directly (call GdiFlush() in between, which draw calls do).
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    HDC dc() const { return dc_; }
    // Pixels as 0x00RRGGBB words, row after row, the top row first.
    std::uint32_t* pixels() { return pixels_; }
    const std::uint32_t* pixels() const { return pixels_; }
    std::uint32_t pixel(int x, int y) const;
    void fill(std::uint32_t rgb);

private:
    int width_ = 0, height_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
};

// The canvas as the bytes of an RGB PNG file; throws ph::Error naming
// `destination` (where the caller writes them) when the encoder fails.
std::string encodePng(const Canvas& canvas, const std::string& destination);
// Writes the canvas as an RGB PNG; throws ph::Error naming the file.
void writePng(const Canvas& canvas, const std::string& path);

} // namespace ph
