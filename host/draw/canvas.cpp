// The canvas: a top-down 32-bit DIB section selected into a memory DC, and the
// PNG encoder (stb_image_write) fed its pixels as RGB rows.
#include "draw/canvas.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <algorithm>
#include <vector>

namespace ph {

// Each side is at least 1, so a zero or negative size still yields a 1 x 1 surface.
Canvas::Canvas(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1))
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_; // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits each row is width x 4 bytes, always a multiple of four, so rows carry no padding
    // and pixel (x, y) is word y x width + x.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc_ || !bitmap_ || !bits)
        throw Error("cannot create a " + std::to_string(width_) + " x " + std::to_string(height_) + " drawing surface");
    pixels_ = static_cast<std::uint32_t*>(bits);
    // The DC's previous bitmap is kept so the destructor can select it back before deleting this
    // one, since a bitmap still selected into a DC must not be deleted.
    previous_ = SelectObject(dc_, bitmap_);
}

Canvas::~Canvas()
{
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

std::uint32_t Canvas::pixel(int x, int y) const
{
    // Flushing first makes GDI's batched drawing land in the bits before they are read; the mask
    // drops the top byte so only the colour is returned.
    GdiFlush();
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw Error("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the canvas");
    return pixels_[static_cast<std::size_t>(y) * width_ + x] & 0x00FFFFFFu;
}

void Canvas::fill(std::uint32_t rgb)
{
    GdiFlush();
    // The word is stored as given, top byte included.
    std::fill(pixels_, pixels_ + static_cast<std::size_t>(width_) * height_, rgb);
}

std::string encodePng(const Canvas& canvas, const std::string& destination)
{
    GdiFlush();
    // Each 0x00RRGGBB word becomes three bytes in R, G, B order: 0x00112233 gives 0x11, 0x22,
    // 0x33, and the row stride passed on is width x 3.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(canvas.width()) * canvas.height() * 3);
    const std::uint32_t* source = canvas.pixels();
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        rgb[3 * i] = static_cast<std::uint8_t>(source[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(source[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(source[i]);
    }
    std::string png;
    // The encoder hands over its output in pieces; each is appended to the string passed as
    // context.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &png, canvas.width(), canvas.height(), 3, rgb.data(), canvas.width() * 3))
        throw Error(destination + ": the PNG encoder failed");
    return png;
}

void writePng(const Canvas& canvas, const std::string& path)
{
    // Encoding comes before the file is opened, so an encoder failure leaves any existing file as
    // it was rather than truncated by CREATE_ALWAYS.
    const std::string png = encodePng(canvas, path);
    const HANDLE file =
        CreateFileW(wideText(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The first call that failed says why.
    DWORD failure = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr))
            failure = GetLastError();
        else if (written != png.size())
            failure = ERROR_WRITE_FAULT;
        // The handle is closed even after a failed write, but a close error is recorded only when
        // nothing failed before it.
        if (!CloseHandle(file) && failure == ERROR_SUCCESS)
            failure = GetLastError();
    }
    if (failure != ERROR_SUCCESS)
        throw Error(path + ": cannot write the file (" + writeFailure(path, failure) + ")");
}

} // namespace ph
