// The dead gauge's plate: the area's pixels dimmed toward red (or painted dark),
// then the reason drawn with GDI, word-wrapped and centred down the rectangle.
#include "draw/dead_plate.h"

#include "draw/fonts.h"

#include <algorithm>
#include <cstdint>

namespace ph {

void drawDeadGauge(Canvas& canvas, const RECT& area, const std::string& reason, bool plate)
{
    const RECT r{std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0), std::min<LONG>(area.right, canvas.width()),
                 std::min<LONG>(area.bottom, canvas.height())};
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    GdiFlush();
    std::uint32_t* pixels = canvas.pixels();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            std::uint32_t& pixel = pixels[static_cast<std::size_t>(y) * canvas.width() + x];
            if (plate) {
                pixel = 0x00281C1C;
                continue;
            }
            // A third of the brightness, a little toward red.
            const std::uint32_t red = (pixel >> 16 & 0xFF) / 3 + 24, green = (pixel >> 8 & 0xFF) / 3,
                                blue = (pixel & 0xFF) / 3;
            pixel = std::min<std::uint32_t>(red, 255) << 16 | green << 8 | blue;
        }
    HDC dc = canvas.dc();
    const FontChoice face = chooseFont("Arial", 700, fontInstalled);
    HFONT font = CreateFontA(13, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.face.c_str());
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 140, 120));
    // Centred down the rectangle: measured first, then drawn in the middle.
    RECT box{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
    RECT measure = box;
    const UINT flags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;
    DrawTextA(dc, reason.c_str(), static_cast<int>(reason.size()), &measure, flags | DT_CALCRECT);
    const LONG textHeight = measure.bottom - measure.top;
    if (textHeight < box.bottom - box.top)
        box.top += (box.bottom - box.top - textHeight) / 2;
    DrawTextA(dc, reason.c_str(), static_cast<int>(reason.size()), &box, flags);
    SelectObject(dc, previous);
    DeleteObject(font);
    GdiFlush();
}

} // namespace ph
