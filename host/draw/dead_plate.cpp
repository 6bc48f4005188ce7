// The dead gauge's plate: the area's pixels dimmed toward red (or painted dark),
// then the reason wrapped at spaces (a word too wide broken inside it) in the
// largest font whose lines all fit, and drawn line by line, centred.
#include "draw/dead_plate.h"

#include "draw/fonts.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace ph {

namespace {

// Returns a new font that the caller must select out and delete; the face is Arial bold or the
// installed face chooseFont maps it to.
HFONT deadPlateFont(int height)
{
    const FontChoice face = chooseFont("Arial", 700, fontInstalled);
    return CreateFontA(height, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.face.c_str());
}

// The longest start of `text` (at least one character) no wider than `width`.
std::size_t fittingPrefix(std::string_view text, int width, const std::function<int(std::string_view)>& measure)
{
    // Starting at 1 keeps one character even when it alone is too wide. At 6 pixels a character
    // and width 20, prefixes of 2 and 3 fit (12, 18) and 4 does not (24), so 3 is returned.
    std::size_t n = 1;
    while (n < text.size() && measure(text.substr(0, n + 1)) <= width)
        ++n;
    return n;
}

} // namespace

std::vector<std::string> wrapText(const std::string& text, int width, const std::function<int(std::string_view)>& measure)
{
    std::vector<std::string> lines;
    std::string line;
    // Pushes the current line, first cutting off fitting prefixes while more than one character
    // remains and it is still too wide, then empties it for the next word.
    auto flush = [&] {
        // A line still too wide holds one word longer than the width: broken inside.
        while (line.size() > 1 && measure(line) > width) {
            const std::size_t n = fittingPrefix(line, width, measure);
            lines.push_back(line.substr(0, n));
            line.erase(0, n);
        }
        lines.push_back(line);
        line.clear();
    };
    std::size_t start = 0;
    // Splits at each '\n'; when none is left, find returns npos, which is clipped to the end. The
    // <= lets a trailing empty paragraph be visited.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = std::string_view(text).substr(start, end - start);
        bool any = false;
        for (std::size_t at = 0; at <= paragraph.size();) {
            const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
            const std::string_view word = paragraph.substr(at, space - at);
            at = space + 1;
            // Runs of spaces give empty words, which are skipped, so they never produce double
            // spaces or empty lines.
            if (word.empty())
                continue;
            const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
            // An empty line takes the word whatever its width, leaving flush to break it. At 6
            // pixels a character and width 30, "ab cd ef" gives "ab cd" (30 pixels), then "ef"
            // once "ab cd ef" measures 48.
            if (line.empty() || measure(joined) <= width) {
                line = joined;
            } else {
                flush();
                line = std::string(word);
            }
            any = true;
        }
        // A paragraph with no words, such as a blank line, contributes no line at all.
        if (any)
            flush();
        start = end + 1;
    }
    return lines;
}

DeadPlateText layoutDeadPlate(HDC dc, const std::string& reason, int width, int height)
{
    DeadPlateText text;
    for (int fontHeight = DeadPlateText::largest;; --fontHeight) {
        HFONT font = deadPlateFont(fontHeight);
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        text.fontHeight = fontHeight;
        text.lineHeight = static_cast<int>(metrics.tmHeight);
        text.lines = wrapText(reason, width, [&](std::string_view part) {
            SIZE size{};
            GetTextExtentPoint32A(dc, part.data(), static_cast<int>(part.size()), &size);
            return static_cast<int>(size.cx);
        });
        SelectObject(dc, previous);
        DeleteObject(font);
        if (fontHeight <= DeadPlateText::smallest ||
            static_cast<long long>(text.lines.size()) * text.lineHeight <= height)
            return text;
    }
}

void drawDeadGauge(Canvas& canvas, const RECT& area, const std::string& reason, bool plate)
{
    // The area is clipped to the canvas, and nothing is drawn when the clipped rectangle is empty.
    const RECT r{std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0), std::min<LONG>(area.right, canvas.width()),
                 std::min<LONG>(area.bottom, canvas.height())};
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    // Pending GDI drawing is flushed before the pixels are rewritten directly.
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
            // For example, 0x00F07800 becomes red 240 / 3 + 24 = 104, green 40, blue 0.
            pixel = std::min<std::uint32_t>(red, 255) << 16 | green << 8 | blue;
        }
    HDC dc = canvas.dc();
    // The text keeps a 4-pixel margin, so an area 8 pixels or less across or down gets no text.
    RECT box{r.left + 4, r.top + 4, r.right - 4, r.bottom - 4};
    if (box.left >= box.right || box.top >= box.bottom)
        return;
    const DeadPlateText text = layoutDeadPlate(dc, reason, box.right - box.left, box.bottom - box.top);
    // The layout deleted its font, so one of the chosen height is created again for drawing.
    HFONT font = deadPlateFont(text.fontHeight);
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 140, 120));
    // Centred down the rectangle, one line after another.
    const LONG textHeight = static_cast<LONG>(text.lines.size()) * text.lineHeight;
    // When the lines are taller than the box, they start at its top instead.
    if (textHeight < box.bottom - box.top)
        box.top += (box.bottom - box.top - textHeight) / 2;
    for (const std::string& line : text.lines) {
        RECT row{box.left, box.top, box.right, box.top + text.lineHeight};
        DrawTextA(dc, line.c_str(), static_cast<int>(line.size()), &row, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        box.top += text.lineHeight;
    }
    SelectObject(dc, previous);
    DeleteObject(font);
    // Flushed so the text is in the pixels before anyone reads them directly.
    GdiFlush();
}

} // namespace ph
