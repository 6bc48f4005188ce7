// The renderer's region overlay: each region outlined and tinted pixel by pixel,
// its numbered mark placed in a free lane around the gauge with a leader to the
// region, and the legend that says what each number is.
#include "draw/render.h"

#include "base/text.h"
#include "draw/fonts.h"
#include "draw/geometry.h"
#include "read/layout.h"

#include <algorithm>
#include <optional>

namespace ph {

namespace L = layout;

namespace {

std::uint32_t blend(std::uint32_t under, std::uint32_t over, int percent)
{
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        const std::uint32_t a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        out |= ((a * static_cast<std::uint32_t>(100 - percent) + b * static_cast<std::uint32_t>(percent)) / 100)
               << shift;
    }
    return out;
}

const char* cursorName(std::int32_t cursor)
{
    switch (cursor) {
    case L::cursor::increase: return "increase";
    case L::cursor::decrease: return "decrease";
    case L::cursor::hand: return "hand";
    default: return "arrow";
    }
}

} // namespace

std::vector<std::string> GaugeRenderer::regionLegend() const
{
    std::vector<std::string> lines;
    for (const Region& r : gauge_.regions().records) {
        // The record number first, as the mark shows it; appended piece by piece:
        // GCC 12 warns falsely (-Wrestrict) on "..." + std::to_string(...).
        std::string text = std::to_string(r.index + 1);
        if (r.kind == L::region::child) {
            text += "  child, cursor ";
            text += std::to_string(r.cursor) + " " + cursorName(r.cursor);
            if (r.eventId)
                text += ", event " + hex(r.eventId);
            else if (r.handler)
                text += ", handler rva " + hex(r.handler - gauge_.imageBase());
        } else if (r.kind == L::region::parent && r.helpId) {
            text += "  parent, help " + hex(r.helpId);
        } else {
            continue;
        }
        lines.push_back(text);
    }
    return lines;
}

namespace {

bool meets(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Where a region's mark goes: in a lane just outside the gauge's box `g` (above,
// below, left or right of it; the lane nearest the region first, then the others
// by distance), as near the region's corner as the lane allows, further out in a
// second or third row when the first is full. Nothing it returns meets `g`, a
// rectangle of `avoid` or `placed`, or leaves `bounds` (the picture); nothing at
// all when no lane has room.
std::optional<RECT> markPlace(const RECT& region, const RECT& g, int w, int h, int widest, const RECT& bounds,
                              const std::vector<RECT>& avoid, const std::vector<RECT>& placed)
{
    constexpr int gap = 5, step = 4;
    enum Lane { top, left, right, bottom };
    std::pair<long, Lane> lanes[] = {{region.top - g.top, top},
                                     {region.left - g.left, left},
                                     {g.right - region.right, right},
                                     {g.bottom - region.bottom, bottom}};
    std::stable_sort(std::begin(lanes), std::end(lanes),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const RECT keepOff{g.left - gap + 1, g.top - gap + 1, g.right + gap - 1, g.bottom + gap - 1};
    auto free = [&](const RECT& at) {
        if (at.left < bounds.left || at.top < bounds.top || at.right > bounds.right || at.bottom > bounds.bottom ||
            meets(at, keepOff))
            return false;
        for (const RECT& other : avoid)
            if (meets(at, other))
                return false;
        for (const RECT& other : placed)
            if (meets(at, other))
                return false;
        return true;
    };
    for (const auto& [distance, lane] : lanes)
        for (int row = 0; row < 3; ++row) {
            const bool across = lane == top || lane == bottom;
            // The lane's fixed side, and where along it the mark would be nearest.
            const int fixed = lane == top      ? g.top - gap - h - row * (h + 2)
                              : lane == bottom ? g.bottom + gap + row * (h + 2)
                              : lane == left   ? g.left - gap - w - row * (widest + 3)
                                               : g.right + gap + row * (widest + 3);
            const int nearest = across ? std::clamp<int>(region.left, bounds.left, bounds.right)
                                       : std::clamp<int>(region.top, bounds.top, bounds.bottom);
            const int length = across ? bounds.right - bounds.left : bounds.bottom - bounds.top;
            for (int k = 0; k <= 2 * length / step + 1; ++k) {
                const int along = nearest + (k % 2 ? 1 : -1) * ((k + 1) / 2) * step;
                const RECT at = across ? RECT{along, fixed, along + w, fixed + h} : RECT{fixed, along, fixed + w, along + h};
                if (free(at))
                    return at;
            }
        }
    return std::nullopt;
}

// Where a mark goes when no lane outside the gauge has room: just above the
// region's top-left corner (at the corner when the picture ends above), moved
// along past the marks `placed`; when that runs out of the picture, the first free
// place inside it, row by row; over other marks only when none is free. Always
// inside `bounds` (a picture smaller than a mark holds its top-left corner).
RECT markPlaceInside(const RECT& region, int w, int h, const RECT& bounds, const std::vector<RECT>& placed)
{
    const LONG lastLeft = std::max<LONG>(bounds.right - w, bounds.left);
    const LONG lastTop = std::max<LONG>(bounds.bottom - h, bounds.top);
    auto at = [&](LONG left, LONG top) {
        left = std::clamp<LONG>(left, bounds.left, lastLeft);
        top = std::clamp<LONG>(top, bounds.top, lastTop);
        return RECT{left, top, left + w, top + h};
    };
    auto clear = [&](const RECT& r) {
        return std::none_of(placed.begin(), placed.end(), [&](const RECT& other) { return meets(r, other); });
    };
    const RECT corner = at(region.left, region.top - h >= bounds.top ? region.top - h : region.top);
    RECT r = corner;
    for (bool moved = true; moved && r.bottom <= bounds.bottom;) {
        moved = false;
        for (const RECT& other : placed)
            if (meets(r, other)) {
                if (other.right + w <= bounds.right)
                    OffsetRect(&r, other.right - r.left, 0);
                else
                    OffsetRect(&r, 0, other.bottom - r.top);
                moved = true;
            }
    }
    if (r.right <= bounds.right && r.bottom <= bounds.bottom && clear(r))
        return r;
    constexpr int step = 2;
    for (LONG top = bounds.top; top <= lastTop; top += step)
        for (LONG left = bounds.left; left <= lastLeft; left += step)
            if (const RECT candidate = at(left, top); clear(candidate))
                return candidate;
    return corner;
}

} // namespace

void GaugeRenderer::drawRegions(Canvas& canvas, int x, int y, double scale, const std::vector<RECT>& avoid,
                                std::vector<RECT>* placed, const RECT* picture)
{
    GdiFlush();
    const RegionList& list = gauge_.regions();
    const std::uint32_t parentColour = 0x0000C8FF, childColour = 0x00FFD200;
    std::uint32_t* pixels = canvas.pixels();
    struct Mark {
        RECT region;
        std::string text;
        std::uint32_t colour;
    };
    std::vector<Mark> marks;
    for (const Region& r : list.records) {
        const bool child = r.kind == L::region::child;
        if (r.kind != L::region::parent && !child)
            continue;
        const int left = x + roundPixel(r.area.x * scale), top = y + roundPixel(r.area.y * scale);
        const int right = x + roundPixel((static_cast<double>(r.area.x) + r.area.width) * scale);
        const int bottom = y + roundPixel((static_cast<double>(r.area.y) + r.area.height) * scale);
        const std::uint32_t colour = child ? childColour : parentColour;
        for (int j = std::max(top, 0); j < std::min(bottom, canvas.height()); ++j)
            for (int i = std::max(left, 0); i < std::min(right, canvas.width()); ++i) {
                std::uint32_t& pixel = pixels[static_cast<std::size_t>(j) * canvas.width() + i];
                const bool edge = i == left || i == right - 1 || j == top || j == bottom - 1;
                // Parents dashed, children solid and lightly tinted.
                if (edge && (child || ((i + j) / 3) % 2 == 0))
                    pixel = colour;
                else if (child)
                    pixel = blend(pixel, colour, 20);
            }
        if (child || r.helpId)
            marks.push_back({RECT{left, top, std::max(right, left + 1), std::max(bottom, top + 1)},
                             std::to_string(r.index + 1), colour});
    }
    HDC dc = canvas.dc();
    HFONT font = CreateFontA(12, 0, 0, 0, 700, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             chooseFont("Arial", 700, fontInstalled).face.c_str());
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    auto extent = [&](const std::string& text) {
        RECT r{0, 0, 0, 0};
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_CALCRECT);
        return static_cast<int>(r.right) + 4;
    };
    int widest = 0;
    for (const Mark& mark : marks)
        widest = std::max(widest, extent(mark.text));
    const RECT box{x, y, x + width(scale), y + height(scale)};
    const RECT canvasRect{0, 0, canvas.width(), canvas.height()};
    RECT bounds = canvasRect;
    if (picture)
        IntersectRect(&bounds, picture, &canvasRect);
    std::vector<RECT> own;
    std::vector<RECT>& taken = placed ? *placed : own;
    for (const Mark& mark : marks) {
        const int w = extent(mark.text), h = regionMarkHeight - 1;
        const COLORREF ink = (mark.colour & 0xFF) << 16 | (mark.colour & 0xFF00) | (mark.colour >> 16 & 0xFF);
        RECT at;
        if (const std::optional<RECT> outside =
                markPlace(mark.region, box, w, h, widest, bounds, avoid, taken)) {
            at = *outside;
            // The leader: from the mark's nearest point to the region's corner
            // nearest the mark, a dark line under a line of the region's colour.
            const RECT& r = mark.region;
            const int toX = at.left + at.right < r.left + r.right ? r.left : r.right - 1;
            const int toY = at.top + at.bottom < r.top + r.bottom ? r.top : r.bottom - 1;
            const int fromX = std::clamp<int>(toX, at.left, at.right - 1);
            const int fromY = std::clamp<int>(toY, at.top, at.bottom - 1);
            for (const auto& [colour, thickness] : {std::pair{RGB(0, 0, 0), 3}, std::pair{ink, 1}}) {
                HPEN pen = CreatePen(PS_SOLID, thickness, colour);
                HGDIOBJ before = SelectObject(dc, pen);
                MoveToEx(dc, fromX, fromY, nullptr);
                LineTo(dc, toX, toY);
                SelectObject(dc, before);
                DeleteObject(pen);
            }
        } else {
            at = markPlaceInside(mark.region, w, h, bounds, taken);
        }
        taken.push_back(at);
        HBRUSH fill = CreateSolidBrush(RGB(0, 0, 0));
        FillRect(dc, &at, fill);
        DeleteObject(fill);
        HBRUSH frame = CreateSolidBrush(ink);
        FrameRect(dc, &at, frame);
        DeleteObject(frame);
        SetTextColor(dc, ink);
        DrawTextA(dc, mark.text.c_str(), static_cast<int>(mark.text.size()), &at,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    }
    SelectObject(dc, previous);
    DeleteObject(font);
    GdiFlush();
}

} // namespace ph
