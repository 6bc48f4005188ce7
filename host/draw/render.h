// The gauge renderer: every element of a gauge's tree in walk order (an element
// before its children), as the latest update left it, drawn onto a canvas; and its
// mouse regions as a numbered overlay (region_overlay.cpp).
#pragma once

#include "draw/canvas.h"
#include "run/gauge_view.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// Image-flag bits as this host reads them. Every overlay drawn over other art
// (needles, icons, sliders, texts, marks over a dial) carries 0x2 or 0x4, which
// the opaque root backgrounds (0x1, 0x4001) never carry: an element with either
// bit draws black (0, 0, 0) as transparent. 0x1 and 0x4000 change nothing here.
namespace imageFlag {
inline constexpr std::uint32_t blackIsTransparent = 0x2 | 0x4;
} // namespace imageFlag

// Draws one installed, updated gauge from its view (run/gauge_view.h): its element
// records, their outcomes and the module file's bitmaps, wherever its code runs. Keeps between frames what does not change: the bitmaps as
// 32-bit pictures, resampled to each scale drawn with their transparent runs, the
// fonts, and each string's last drawing (reused while its text, colour and the
// pixels under it are the same).
class GaugeRenderer {
public:
    explicit GaugeRenderer(const GaugeView& gauge);
    ~GaugeRenderer();
    GaugeRenderer(const GaugeRenderer&) = delete;
    GaugeRenderer& operator=(const GaugeRenderer&) = delete;

    // The background's size at `scale` canvas pixels per background pixel (0 for
    // a gauge whose records never arrived).
    int width(double scale) const;
    int height(double scale) const;

    // Draws the gauge with its background's top-left corner at canvas (x, y).
    void draw(Canvas& canvas, int x, int y, double scale);
    // The canvas rectangle draw() would cover with the outcomes as they are now: the
    // footprints of the shown elements (not clipped to any canvas). A string whose
    // text may spill out of its box (DT_NOCLIP, or an & prefix underlined) covers
    // everything.
    RECT area(int x, int y, double scale) const;
    // Outlines every group and child of the region list and marks each that has
    // something to say (a child, a group with a help id) with its record number,
    // the one `info` lists and `run`, `check` and the bench name it by. Each mark is
    // a small box outside the gauge's box (x, y and its size at `scale`), beside the
    // region's nearest edge, with a leader to the region's corner: the gauge's art
    // and labels stay readable. A mark keeps clear of the marks in `placed` (it
    // adds its own) and of the rectangles in `avoid` (other gauges, the labels of a
    // panel), and always lies inside `picture` (the part of the canvas that is the
    // picture, a legend beside it left out; the whole canvas when null): with no
    // room outside the gauge it sits at the region's corner, or at the first free
    // place inside the picture. regionLegend() says, in the same order and by the
    // same numbers, what each marked region is: kind, help id, cursor, event or handler.
    void drawRegions(Canvas& canvas, int x, int y, double scale, const std::vector<RECT>& avoid = {},
                     std::vector<RECT>* placed = nullptr, const RECT* picture = nullptr);
    std::vector<std::string> regionLegend() const;
    // The room a picture leaves around the gauge for its marks.
    static constexpr int regionMargin = 40;
    static constexpr int regionMarkHeight = 14;

private:
    struct Picture {
        std::int32_t width = 0, height = 0;
        std::vector<std::uint32_t> rgb; // 0x00RRGGBB, top row first
        RECT opaque{0, 0, 0, 0};        // the smallest rectangle holding every pixel that is not black
    };
    // A picture resampled to one scale, ready to copy row by row, with the runs of
    // pixels that are not black in each row (what a transparent blit copies).
    struct Scaled {
        int width = 0, height = 0;
        std::vector<std::uint32_t> rgb;
        std::vector<std::pair<int, int>> runs;   // [first, end) columns, row after row
        std::vector<std::size_t> rowRuns;        // row j's runs: rowRuns[j] .. rowRuns[j + 1]
    };
    // A string as last drawn: its box on the canvas, what it showed, and the box's
    // pixels before (when the box was not filled first) and after.
    struct DrawnText {
        RECT box{};
        std::string text;
        std::uint32_t colour = 0;
        bool filled = false;
        std::vector<std::uint32_t> before, after;
    };
    const Picture& picture(std::int32_t id);
    const Scaled& scaled(std::int32_t id, double scale);
    RECT blitArea(std::int32_t id, int x, int y, double scale, double left, double top) const;
    void blit(Canvas& canvas, std::int32_t id, int x, int y, double scale, double left, double top, bool transparent);
    RECT needleArea(const Element& e, int x, int y, double scale) const;
    void drawNeedle(Canvas& canvas, const Element& e, const Outcome& o, int x, int y, double scale);
    RECT stringBox(const Element& e, int x, int y, double scale) const;
    void drawString(Canvas& canvas, const Element& e, const Outcome& o, int x, int y, double scale);
    HFONT font(const Element& e, int boxWidth, int boxHeight);

    const Bitmap* background() const;

    const GaugeView& gauge_;
    std::map<std::int32_t, Picture> pictures_;
    std::map<std::pair<std::int32_t, double>, Scaled> scaled_;           // by bitmap and scale
    std::map<std::pair<std::size_t, std::pair<int, int>>, HFONT> fonts_; // by element and box size
    std::map<std::size_t, DrawnText> texts_;                             // by element
};

} // namespace ph
