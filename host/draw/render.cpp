// The gauge renderer: bitmaps decoded once and resampled per scale with their
// transparent runs, needles turned pixel by pixel in fixed point, strings drawn
// with GDI and kept while nothing under them changes, and the area a frame covers.
#include "draw/render.h"

#include "base/error.h"
#include "base/text.h"
#include "draw/fonts.h"
#include "draw/geometry.h"
#include "read/layout.h"

#include <truncate.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace ph {

namespace L = layout;


GaugeRenderer::GaugeRenderer(const GaugeView& gauge) : gauge_(gauge) {}

GaugeRenderer::~GaugeRenderer()
{
    for (auto& [key, font] : fonts_)
        DeleteObject(font);
}

// The root's bitmap, or nullptr for a gauge whose records never arrived.
const Bitmap* GaugeRenderer::background() const
{
    return gauge_.elements().empty() ? nullptr : gauge_.bitmap(gauge_.elements().front().resourceId);
}

int GaugeRenderer::width(double scale) const
{
    const Bitmap* b = background();
    return b ? roundPixel(b->width * scale) : 0;
}

int GaugeRenderer::height(double scale) const
{
    const Bitmap* b = background();
    return b ? roundPixel(b->height * scale) : 0;
}

const GaugeRenderer::Picture& GaugeRenderer::picture(std::int32_t id)
{
    if (const auto it = pictures_.find(id); it != pictures_.end())
        return it->second;
    const Bitmap* bitmap = gauge_.bitmap(id);
    if (!bitmap)
        throw Error(gauge_.path() + ": no bitmap " + hex(static_cast<std::uint32_t>(id)));
    if (bitmap->bitsPerPixel != 8)
        throw Error(gauge_.path() + ": bitmap " + hex(static_cast<std::uint32_t>(id)) + " has " +
                    std::to_string(bitmap->bitsPerPixel) + " bits per pixel; the host draws 8-bit bitmaps");
    Picture& p = pictures_[id];
    p.width = bitmap->width;
    p.height = bitmap->height;
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height);
    p.opaque = RECT{p.width, p.height, 0, 0};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t colour = bitmap->pixel(x, y);
            p.rgb[static_cast<std::size_t>(y) * p.width + x] = colour;
            if (colour != 0)
                p.opaque = RECT{std::min<LONG>(p.opaque.left, x), std::min<LONG>(p.opaque.top, y),
                                std::max<LONG>(p.opaque.right, x + 1), std::max<LONG>(p.opaque.bottom, y + 1)};
        }
    if (p.opaque.left >= p.opaque.right)
        p.opaque = RECT{0, 0, 0, 0};
    return p;
}

// A picture resampled nearest-neighbour to `scale` canvas pixels per picture pixel:
// canvas column i takes picture column (i + 0.5) / scale, the same wherever the
// picture lands, so one copy serves every frame.
const GaugeRenderer::Scaled& GaugeRenderer::scaled(std::int32_t id, double scale)
{
    const auto key = std::make_pair(id, scale);
    if (const auto it = scaled_.find(key); it != scaled_.end())
        return it->second;
    const Picture& p = picture(id);
    Scaled s;
    s.width = std::max(0, scaledCount(p.width, scale));
    s.height = std::max(0, scaledCount(p.height, scale));
    std::vector<int> columns(static_cast<std::size_t>(s.width));
    for (int i = 0; i < s.width; ++i)
        columns[static_cast<std::size_t>(i)] = std::min(p.width - 1, gauge::truncateToInt32((i + 0.5) / scale));
    s.rgb.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    s.rowRuns.push_back(0);
    for (int j = 0; j < s.height; ++j) {
        const int sy = std::min(p.height - 1, gauge::truncateToInt32((j + 0.5) / scale));
        const std::uint32_t* from = p.rgb.data() + static_cast<std::size_t>(sy) * p.width;
        std::uint32_t* to = s.rgb.data() + static_cast<std::size_t>(j) * s.width;
        for (int i = 0; i < s.width; ++i)
            to[i] = from[columns[static_cast<std::size_t>(i)]];
        for (int i = 0; i < s.width;) {
            if (to[i] == 0) {
                ++i;
                continue;
            }
            const int first = i;
            while (i < s.width && to[i] != 0)
                ++i;
            s.runs.emplace_back(first, i);
        }
        s.rowRuns.push_back(s.runs.size());
    }
    return scaled_[key] = std::move(s);
}

// Where a picture whose top-left corner lies at background point (left, top)
// lands on the canvas.
RECT GaugeRenderer::blitArea(std::int32_t id, int x, int y, double scale, double left, double top) const
{
    const Bitmap* bitmap = gauge_.bitmap(id);
    if (!bitmap)
        return RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2}; // draw() reports it
    const int x0 = x + roundPixel(left * scale);
    const int y0 = y + roundPixel(top * scale);
    return RECT{x0, y0, x0 + std::max(0, scaledCount(bitmap->width, scale)),
                y0 + std::max(0, scaledCount(bitmap->height, scale))};
}

// Nearest-neighbour copy of a picture whose top-left corner lies at background
// point (left, top), `scale` canvas pixels per picture pixel; with `transparent`,
// black pixels are left out.
void GaugeRenderer::blit(Canvas& canvas, std::int32_t id, int x, int y, double scale, double left, double top,
                         bool transparent)
{
    const Scaled& p = scaled(id, scale);
    const int x0 = x + roundPixel(left * scale);
    const int y0 = y + roundPixel(top * scale);
    const int firstX = std::max(0, -x0), lastX = std::min(p.width, canvas.width() - x0);
    const int firstY = std::max(0, -y0), lastY = std::min(p.height, canvas.height() - y0);
    if (firstX >= lastX || firstY >= lastY)
        return;
    std::uint32_t* pixels = canvas.pixels();
    for (int j = firstY; j < lastY; ++j) {
        const std::uint32_t* from = p.rgb.data() + static_cast<std::size_t>(j) * p.width;
        std::uint32_t* to = pixels + static_cast<std::size_t>(y0 + j) * canvas.width() + x0;
        if (!transparent) {
            std::memcpy(to + firstX, from + firstX, static_cast<std::size_t>(lastX - firstX) * sizeof *to);
            continue;
        }
        for (std::size_t r = p.rowRuns[static_cast<std::size_t>(j)]; r < p.rowRuns[static_cast<std::size_t>(j) + 1]; ++r) {
            const int a = std::max(p.runs[r].first, firstX), b = std::min(p.runs[r].second, lastX);
            if (a < b)
                std::memcpy(to + a, from + a, static_cast<std::size_t>(b - a) * sizeof *to);
        }
    }
}

namespace {

// The square around a needle's pivot that any turn of its bitmap stays inside.
struct NeedleFrame {
    double pivotX = 0, pivotY = 0, reach = 0;
};

NeedleFrame needleFrame(const Element& e, std::int32_t width, std::int32_t height, int x, int y, double scale)
{
    NeedleFrame f;
    f.pivotX = x + (e.x + 0.5) * scale;
    f.pivotY = y + (e.y + 0.5) * scale;
    for (const double cornerX : {0.0, static_cast<double>(width)})
        for (const double cornerY : {0.0, static_cast<double>(height)})
            f.reach = std::max(f.reach, std::hypot(cornerX - e.offsetX - 0.5, cornerY - e.offsetY - 0.5));
    f.reach = f.reach * scale + 2;
    return f;
}

// The steps k in [0, count) for which start + k * step lies in [0, limit): [first, end).
std::pair<std::int64_t, std::int64_t> stepsInside(std::int64_t start, std::int64_t step, std::int64_t limit,
                                                  std::int64_t count)
{
    auto floorDiv = [](std::int64_t a, std::int64_t b) { // b > 0
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    };
    std::int64_t first = 0, end = count;
    if (step == 0) {
        if (start < 0 || start >= limit)
            return {0, 0};
    } else if (step > 0) {
        first = -floorDiv(start, step);             // ceil(-start / step): from here start + k * step >= 0
        end = -floorDiv(start - limit, step);       // ceil((limit - start) / step): below it, < limit
    } else {
        first = floorDiv(start - limit, -step) + 1; // from here start + k * step < limit
        end = floorDiv(start, -step) + 1;           // and up to here >= 0
    }
    first = std::clamp<std::int64_t>(first, 0, count);
    return {first, std::clamp<std::int64_t>(end, first, count)};
}

} // namespace

RECT GaugeRenderer::needleArea(const Element& e, int x, int y, double scale) const
{
    const Bitmap* bitmap = gauge_.bitmap(e.resourceId);
    if (!bitmap)
        return RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    const NeedleFrame f = needleFrame(e, bitmap->width, bitmap->height, x, y, scale);
    return RECT{roundPixel(f.pivotX - f.reach), roundPixel(f.pivotY - f.reach), roundPixel(f.pivotX + f.reach),
                roundPixel(f.pivotY + f.reach)};
}

// The needle's bitmap as stored points along +x from its offset point. The centre
// of the offset pixel lies over the centre of the position's pixel; every canvas
// pixel around it takes the bitmap pixel that the turn brings under its centre.
void GaugeRenderer::drawNeedle(Canvas& canvas, const Element& e, const Outcome& o, int x, int y, double scale)
{
    const Picture& p = picture(e.resourceId);
    const double direction = needleDirection(e, o.value);
    double c = std::cos(direction), s = std::sin(direction);
    // Quarter turns map pixel centres onto pixel centres exactly.
    if (std::abs(s) < 1e-12)
        s = 0, c = c > 0 ? 1 : -1;
    if (std::abs(c) < 1e-12)
        c = 0, s = s > 0 ? 1 : -1;
    const NeedleFrame f = needleFrame(e, p.width, p.height, x, y, scale);
    const int left = std::max(0, roundPixel(f.pivotX - f.reach)), right = std::min(canvas.width(), roundPixel(f.pivotX + f.reach));
    const int top = std::max(0, roundPixel(f.pivotY - f.reach)), bottom = std::min(canvas.height(), roundPixel(f.pivotY + f.reach));
    if (left >= right)
        return;
    const bool transparent = o.imageFlags & imageFlag::blackIsTransparent;
    std::uint32_t* pixels = canvas.pixels();
    // Bitmap coordinates step evenly along a canvas row: 16.16 fixed point keeps
    // the inner loop in integers (quarter turns stay exact, other turns drift by
    // well under a hundredth of a pixel across the widest needle).
    constexpr double one = 65536.0;
    const std::int64_t stepX = gauge::truncateToInt32(std::floor(c / scale * one + 0.5));
    const std::int64_t stepY = gauge::truncateToInt32(std::floor(-s / scale * one + 0.5));
    // Drawn with black as transparent, only the rectangle of the bitmap that is not
    // black can change a pixel.
    const RECT inside = transparent ? p.opaque : RECT{0, 0, p.width, p.height};
    if (inside.left >= inside.right || inside.top >= inside.bottom)
        return;
    const std::int64_t lowX = static_cast<std::int64_t>(inside.left) << 16, lowY = static_cast<std::int64_t>(inside.top) << 16;
    const std::int64_t limitX = static_cast<std::int64_t>(inside.right) << 16, limitY = static_cast<std::int64_t>(inside.bottom) << 16;
    for (int j = top; j < bottom; ++j) {
        const double dy = (j + 0.5 - f.pivotY) / scale;
        const double dx = (left + 0.5 - f.pivotX) / scale;
        // Start and steps fit 32 bits for any bitmap under 32768 pixels a side; the
        // range of steps over the bitmap is found in 64 bits so that nothing overflows.
        const std::int64_t startX = gauge::truncateToInt32(std::floor((dx * c + dy * s + e.offsetX + 0.5) * one + 0.5));
        const std::int64_t startY = gauge::truncateToInt32(std::floor((-dx * s + dy * c + e.offsetY + 0.5) * one + 0.5));
        // Only the stretch of the row that crosses the bitmap is walked.
        const auto [firstX, endX] = stepsInside(startX - lowX, stepX, limitX - lowX, right - left);
        const auto [firstY, endY] = stepsInside(startY - lowY, stepY, limitY - lowY, right - left);
        const std::int64_t first = std::max(firstX, firstY), end = std::min(endX, endY);
        if (first >= end)
            continue;
        std::uint32_t* row = pixels + static_cast<std::size_t>(j) * canvas.width() + left;
        auto inside = [&](std::int64_t k) {
            const std::int64_t sx = startX + k * stepX, sy = startY + k * stepY;
            return sx >= lowX && sy >= lowY && sx < limitX && sy < limitY;
        };
        if (limitX < (std::int64_t{1} << 31) && limitY < (std::int64_t{1} << 31) && inside(first) && inside(end - 1)) {
            // Both ends inside the bitmap, so is every step between (the bitmap is
            // convex): no test per pixel, and 32-bit sums (unsigned, so that the
            // step past the last pixel may wrap) hold every coordinate in between.
            auto sx = static_cast<std::uint32_t>(startX + first * stepX), sy = static_cast<std::uint32_t>(startY + first * stepY);
            const auto dx32 = static_cast<std::uint32_t>(stepX), dy32 = static_cast<std::uint32_t>(stepY);
            const std::uint32_t* bits = p.rgb.data();
            const auto width = static_cast<std::uint32_t>(p.width);
            for (std::int64_t i = first; i < end; ++i, sx += dx32, sy += dy32) {
                const std::uint32_t colour = bits[(sy >> 16) * width + (sx >> 16)];
                if (!transparent || colour != 0)
                    row[i] = colour;
            }
            continue;
        }
        std::int64_t sx = startX + first * stepX, sy = startY + first * stepY;
        for (std::int64_t i = first; i < end; ++i, sx += stepX, sy += stepY) {
            if (sx < lowX || sy < lowY || sx >= limitX || sy >= limitY)
                continue;
            const std::uint32_t colour = p.rgb[static_cast<std::size_t>(sy >> 16) * p.width + static_cast<std::size_t>(sx >> 16)];
            if (!transparent || colour != 0)
                row[i] = colour;
        }
    }
}

// A string's font: the record's face (mapped by chooseFont), weight and character
// set; the record gives no size, so the host takes the box's height as the cell
// height and shrinks it until maximum characters of digits fit across the box.
HFONT GaugeRenderer::font(const Element& e, int boxWidth, int boxHeight)
{
    const auto key = std::make_pair(e.index, std::make_pair(boxWidth, boxHeight));
    if (const auto it = fonts_.find(key); it != fonts_.end())
        return it->second;
    const FontChoice choice = chooseFont(e.fontFace, e.fontWeight, fontInstalled);
    const std::string sample(static_cast<std::size_t>(std::clamp(e.maximumCharacters, 1, 64)), '0');
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = nullptr;
    for (int height = std::max(boxHeight, 4);; --height) {
        font = CreateFontA(height, 0, 0, 0, choice.weight, FALSE, FALSE, FALSE,
                           static_cast<DWORD>(e.characterSet & 0xFF), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, choice.face.c_str());
        HGDIOBJ previous = SelectObject(dc, font);
        SIZE extent{};
        GetTextExtentPoint32A(dc, sample.c_str(), static_cast<int>(sample.size()), &extent);
        SelectObject(dc, previous);
        if (extent.cx <= boxWidth || height <= 4)
            break;
        DeleteObject(font);
    }
    DeleteDC(dc);
    return fonts_[key] = font;
}

RECT GaugeRenderer::stringBox(const Element& e, int x, int y, double scale) const
{
    return RECT{x + roundPixel(e.x * scale), y + roundPixel(e.y * scale),
                x + roundPixel((static_cast<double>(e.x) + e.boxWidth) * scale),
                y + roundPixel((static_cast<double>(e.y) + e.boxHeight) * scale)};
}

namespace {

// Whether DrawText keeps a string inside its box: it clips to the box unless told
// not to, but the underline of an & prefix is drawn below the text line.
bool staysInBox(const Element& e, const std::string& text)
{
    if (e.textFlags & DT_NOCLIP)
        return false;
    return (e.textFlags & DT_NOPREFIX) || text.find('&') == std::string::npos;
}

// Copies the pixels of `box` (within the canvas) out of or into the canvas.
void readBox(const Canvas& canvas, const RECT& box, std::vector<std::uint32_t>& out)
{
    out.clear();
    for (int j = box.top; j < box.bottom; ++j) {
        const std::uint32_t* row = canvas.pixels() + static_cast<std::size_t>(j) * canvas.width();
        out.insert(out.end(), row + box.left, row + box.right);
    }
}

bool sameBox(const Canvas& canvas, const RECT& box, const std::vector<std::uint32_t>& pixels)
{
    const std::size_t width = static_cast<std::size_t>(box.right - box.left);
    if (pixels.size() != width * static_cast<std::size_t>(box.bottom - box.top))
        return false;
    for (int j = box.top; j < box.bottom; ++j)
        if (std::memcmp(canvas.pixels() + static_cast<std::size_t>(j) * canvas.width() + box.left,
                        pixels.data() + static_cast<std::size_t>(j - box.top) * width, width * sizeof pixels[0]) != 0)
            return false;
    return true;
}

void writeBox(Canvas& canvas, const RECT& box, const std::vector<std::uint32_t>& pixels)
{
    const std::size_t width = static_cast<std::size_t>(box.right - box.left);
    for (int j = box.top; j < box.bottom; ++j)
        std::memcpy(canvas.pixels() + static_cast<std::size_t>(j) * canvas.width() + box.left,
                    pixels.data() + static_cast<std::size_t>(j - box.top) * width, width * sizeof pixels[0]);
}

bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

// The box is filled with the background colour unless the element draws black as
// transparent and that colour is black; the text goes on top in the record's text
// flags (always drawn: a DT_CALCRECT bit would only measure). The third colour is
// not drawn by this host. GDI's text costs the most of a frame, so the box as last
// drawn is kept and put back while the text, its colour and (for a box not filled
// first) the pixels under it are unchanged.
void GaugeRenderer::drawString(Canvas& canvas, const Element& e, const Outcome& o, int x, int y, double scale)
{
    RECT box = stringBox(e, x, y, scale);
    if (box.right <= box.left || box.bottom <= box.top)
        return;
    const bool transparent = o.imageFlags & imageFlag::blackIsTransparent;
    const bool filled = !(transparent && (e.backgroundColour & 0x00FFFFFF) == 0);
    const std::uint32_t colour = o.textColour & 0x00FFFFFF;
    const RECT visible{std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, canvas.width()),
                       std::min<LONG>(box.bottom, canvas.height())};
    const bool keep = staysInBox(e, o.text) && visible.left < visible.right && visible.top < visible.bottom;
    GdiFlush();
    if (keep) {
        const auto it = texts_.find(e.index);
        if (it != texts_.end() && sameRect(it->second.box, box) && it->second.text == o.text &&
            it->second.colour == colour && it->second.filled == filled &&
            (filled || sameBox(canvas, visible, it->second.before))) {
            writeBox(canvas, visible, it->second.after);
            return;
        }
    }
    DrawnText drawn;
    if (keep && !filled)
        readBox(canvas, visible, drawn.before);
    HDC dc = canvas.dc();
    if (filled) {
        HBRUSH brush = CreateSolidBrush(e.backgroundColour & 0x00FFFFFF);
        FillRect(dc, &box, brush);
        DeleteObject(brush);
    }
    HGDIOBJ previous = SelectObject(dc, font(e, box.right - box.left, box.bottom - box.top));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextA(dc, o.text.c_str(), static_cast<int>(o.text.size()), &box, e.textFlags & ~static_cast<UINT>(DT_CALCRECT));
    SelectObject(dc, previous);
    GdiFlush();
    if (keep) {
        drawn.box = box;
        drawn.text = o.text;
        drawn.colour = colour;
        drawn.filled = filled;
        readBox(canvas, visible, drawn.after);
        texts_[e.index] = std::move(drawn);
    } else {
        texts_.erase(e.index);
    }
}

void GaugeRenderer::draw(Canvas& canvas, int x, int y, double scale)
{
    GdiFlush();
    for (const Element& e : gauge_.elements()) {
        const Outcome& o = gauge_.outcome(e.index);
        if (o.hidden)
            continue;
        const bool transparent = o.imageFlags & imageFlag::blackIsTransparent;
        const double left = static_cast<double>(e.x) - e.offsetX, top = static_cast<double>(e.y) - e.offsetY;
        switch (e.kind) {
        case L::kind::staticImage:
            blit(canvas, e.resourceId, x, y, scale, left, top, transparent);
            break;
        case L::kind::icon:
            blit(canvas, o.updated ? o.imageResource : e.resourceId, x, y, scale, left, top, transparent);
            break;
        case L::kind::slider:
            blit(canvas, e.resourceId, x, y, scale, left + o.xOffset, top + o.yOffset, transparent);
            break;
        case L::kind::needle:
            drawNeedle(canvas, e, o, x, y, scale);
            break;
        case L::kind::string:
            drawString(canvas, e, o, x, y, scale);
            break;
        default:
            break;
        }
    }
}

RECT GaugeRenderer::area(int x, int y, double scale) const
{
    constexpr RECT everything{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    RECT out{0, 0, 0, 0};
    auto add = [&](const RECT& r) {
        if (r.left >= r.right || r.top >= r.bottom)
            return;
        if (out.left >= out.right || out.top >= out.bottom) {
            out = r;
            return;
        }
        out = RECT{std::min(out.left, r.left), std::min(out.top, r.top), std::max(out.right, r.right),
                   std::max(out.bottom, r.bottom)};
    };
    for (const Element& e : gauge_.elements()) {
        const Outcome& o = gauge_.outcome(e.index);
        if (o.hidden)
            continue;
        const double left = static_cast<double>(e.x) - e.offsetX, top = static_cast<double>(e.y) - e.offsetY;
        switch (e.kind) {
        case L::kind::staticImage:
            add(blitArea(e.resourceId, x, y, scale, left, top));
            break;
        case L::kind::icon:
            add(blitArea(o.updated ? o.imageResource : e.resourceId, x, y, scale, left, top));
            break;
        case L::kind::slider:
            add(blitArea(e.resourceId, x, y, scale, left + o.xOffset, top + o.yOffset));
            break;
        case L::kind::needle:
            add(needleArea(e, x, y, scale));
            break;
        case L::kind::string:
            add(staysInBox(e, o.text) ? stringBox(e, x, y, scale) : everything);
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace ph
