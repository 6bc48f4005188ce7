/*
 * Builds composite pictures by mixing GDI text with direct writes to a canvas's pixel buffer: a
 * legend column and the sweep sheet of labelled gauge cells. LabelFont keeps a 14-pixel face
 * selected into a device context for as long as it lives, for measuring and writing text. fill and
 * sameEverywhere work on the pixels directly, so they call GdiFlush first to make pending GDI
 * drawing land. drawSweepSheet measures every label on a 1x1 probe canvas to size equal cells. For
 * each cell it then sets the swept variables, updates the gauge, draws it through the renderer and
 * writes its labels. Finally it compares each cell's gauge pixels with the first cell's.
 */
#include "draw/sheet.h"

#include "base/error.h"
#include "base/text.h"
#include "draw/fonts.h"

#include <algorithm>
#include <cstdlib>

namespace ph {

namespace {

// The label font's height in pixels; text lines are spaced textHeight + 2 apart in legends and
// under sheet cells.
constexpr int textHeight = 14;

// A readable sans-serif face at a fixed pixel height, selected into `dc` while it lives.
class LabelFont {
public:
    explicit LabelFont(HDC dc) : dc_(dc)
    {
        // Weight 400 is a normal face. chooseFont picks the face name from "Arial" and what is
        // installed.
        font_ = CreateFontA(textHeight, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            chooseFont("Arial", 400, fontInstalled).face.c_str());
        // The previously selected object is kept so the destructor can put it back. A font must
        // not be deleted while it is still selected into a DC.
        previous_ = SelectObject(dc_, font_);
        SetBkMode(dc_, TRANSPARENT);
    }
    ~LabelFont()
    {
        SelectObject(dc_, previous_);
        DeleteObject(font_);
    }
    LabelFont(const LabelFont&) = delete;
    LabelFont& operator=(const LabelFont&) = delete;

    int width(const std::string& text) const
    {
        SIZE size{0, 0};
        GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    void write(const std::string& text, int x, int y, COLORREF colour) const
    {
        SetTextColor(dc_, colour);
        TextOutA(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
    }

private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ previous_;
};

// Clips the rectangle to the canvas on both axes: x = -5 with width 10 fills columns 0 to 4.
void fill(Canvas& canvas, int x, int y, int width, int height, std::uint32_t rgb)
{
    // Pending GDI text or blits must reach the pixel buffer before it is overwritten, or they
    // would land on top afterwards.
    GdiFlush();
    for (int j = std::max(y, 0); j < std::min(y + height, canvas.height()); ++j)
        std::fill(canvas.pixels() + static_cast<std::size_t>(j) * canvas.width() + std::max(x, 0),
                  canvas.pixels() + static_cast<std::size_t>(j) * canvas.width() + std::min(x + width, canvas.width()),
                  rgb);
}

std::string cellLabel(const Sweep& sweep, int i)
{
    // Without a known name the label is the formatted token, "=" and the value. With one it reads
    // "name = value", followed by " [unit]" only when a unit is known.
    if (sweep.name.empty())
        return formatToken(sweep.token) + "=" + shortNumber(sweep.value(i));
    return sweep.name + " = " + shortNumber(sweep.value(i)) + (sweep.unit.empty() ? "" : " [" + sweep.unit + "]");
}

// Whether the gauge's picture in every cell is the same as in the first.
bool sameEverywhere(const Canvas& canvas, const std::vector<std::pair<int, int>>& origins, int width, int height)
{
    // The renderer and the label writes go through GDI, so the buffer is flushed before it is
    // read.
    GdiFlush();
    const std::uint32_t* pixels = canvas.pixels();
    // Each later cell is compared pixel by pixel, at the same offset, with cell 0. A pixel off the
    // canvas in either cell is skipped. With a single cell the loop never runs and the answer is
    // true.
    for (std::size_t cell = 1; cell < origins.size(); ++cell)
        for (int y = 0; y < height; ++y) {
            const int y0 = origins[0].second + y, y1 = origins[cell].second + y;
            if (y0 < 0 || y1 < 0 || y0 >= canvas.height() || y1 >= canvas.height())
                continue;
            for (int x = 0; x < width; ++x) {
                const int x0 = origins[0].first + x, x1 = origins[cell].first + x;
                if (x0 < 0 || x1 < 0 || x0 >= canvas.width() || x1 >= canvas.width())
                    continue;
                if (pixels[static_cast<std::size_t>(y0) * canvas.width() + x0] !=
                    pixels[static_cast<std::size_t>(y1) * canvas.width() + x1])
                    return false;
            }
        }
    return true;
}

} // namespace

int legendWidth(const std::vector<std::string>& lines)
{
    // Only a device context is needed to measure text, so a 1x1 canvas serves.
    Canvas probe(1, 1);
    LabelFont font(probe.dc());
    int width = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        width = std::max(width, font.width(lines[i]));
    // The 16 pixels are the 8-pixel margin on each side; drawLegend writes at x + 8. No lines
    // gives 0.
    return lines.empty() ? 0 : width + 16;
}

int legendHeight(const std::vector<std::string>& lines)
{
    // Each line takes 16 pixels, plus a 6-pixel margin above and below: 3 lines give 3 * 16 + 12 =
    // 60.
    return static_cast<int>(lines.size()) * (textHeight + 2) + 12;
}

void drawLegend(Canvas& canvas, int x, int y, const std::vector<std::string>& lines)
{
    // The background runs to the canvas's right and bottom edges, not just the legend's measured
    // size.
    fill(canvas, x, y, canvas.width() - x, canvas.height() - y, 0x00101010);
    LabelFont font(canvas.dc());
    for (std::size_t i = 0; i < lines.size(); ++i)
        font.write(lines[i], x + 8, y + 6 + static_cast<int>(i) * (textHeight + 2), RGB(236, 232, 214));
    GdiFlush();
}

double Sweep::value(int i) const
{
    // Values are evenly spaced with both ends included: from 0 to 20000 with count 5, i = 2 gives
    // 20000 * 2 / 4 = 10000. A count of 1 gives FROM.
    return count <= 1 ? from : from + (to - from) * i / (count - 1);
}

Sweep parseSweep(const std::string& text)
{
    const std::string expected = "--sweep " + text + ": expected TOKEN=FROM:TO:COUNT, COUNT from 1 to 64";
    // The text splits at the first '=', then the range at its first two colons. A third colon
    // leaves extra text in COUNT, which strtol then refuses.
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        throw Error(expected);
    const std::string range = text.substr(equals + 1);
    const auto first = range.find(':');
    const auto second = first == std::string::npos ? first : range.find(':', first + 1);
    if (second == std::string::npos)
        throw Error(expected);
    Sweep sweep;
    try {
        sweep.token = parseToken(text.substr(0, equals));
        sweep.from = parseValue(range.substr(0, first));
        sweep.to = parseValue(range.substr(first + 1, second - first - 1));
    } catch (const Error& error) {
        // Token and value messages are rethrown with the option's own text in front.
        throw Error("--sweep " + text + ": " + error.what());
    }
    const std::string count = range.substr(second + 1);
    char* end = nullptr;
    const long n = std::strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || n < 1 || n > 64)
        throw Error(expected);
    sweep.count = static_cast<int>(n);
    return sweep;
}

SweepSheet drawSweepSheet(Gauge& gauge, GaugeRenderer& renderer, const std::vector<Sweep>& sweeps, double scale)
{
    if (sweeps.empty() || sweeps.size() > 2)
        throw Error("--sweep: give one sweep (a row) or two (a grid)");
    // The first sweep gives the columns and the second the rows. With one sweep there is a single
    // row.
    const int columns = sweeps[0].count, rows = sweeps.size() > 1 ? sweeps[1].count : 1;
    const int gaugeWidth = renderer.width(scale), gaugeHeight = renderer.height(scale);
    int labelWidth = 0;
    {
        Canvas probe(1, 1);
        LabelFont font(probe.dc());
        // Each cell is as wide as the widest label of either sweep, so every cell in the grid has
        // the same size.
        for (int c = 0; c < columns; ++c)
            labelWidth = std::max(labelWidth, font.width(cellLabel(sweeps[0], c)));
        for (int r = 0; r < rows && sweeps.size() > 1; ++r)
            labelWidth = std::max(labelWidth, font.width(cellLabel(sweeps[1], r)));
    }
    const int pad = 8, labelLines = static_cast<int>(sweeps.size());
    // A 200-pixel gauge under 150-pixel labels gives a 216-pixel cell. With two sweeps, a
    // 200-pixel-high gauge gives 200 + 2 * 16 + 16 = 248.
    const int cellWidth = std::max(gaugeWidth, labelWidth) + 2 * pad;
    const int cellHeight = gaugeHeight + labelLines * (textHeight + 2) + 2 * pad;
    // The product is taken in long long so a large grid cannot overflow int before it is compared
    // with 64 Mi pixels.
    if (static_cast<long long>(cellWidth) * columns * cellHeight * rows > 64ll * 1024 * 1024)
        throw Error("--sweep: the sheet would be larger than 64 megapixels; fewer values or a smaller --scale");
    SweepSheet sheet;
    sheet.canvas = std::make_unique<Canvas>(cellWidth * columns, cellHeight * rows);
    Canvas* canvas = sheet.canvas.get();
    // This colour stays visible as a 1-pixel frame round each cell, because the cell fill below
    // starts 1 pixel in and is 2 pixels narrower.
    canvas->fill(0x00202326);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Both variables are set for every cell before the update, since the gauge keeps
            // whatever values the previous cell left.
            gauge.set(sweeps[0].token, sweeps[0].value(c));
            if (sweeps.size() > 1)
                gauge.set(sweeps[1].token, sweeps[1].value(r));
            gauge.update();
            if (gauge.dead())
                throw ModuleFault(gauge.path() + ": " + gauge.death());
            const int x = c * cellWidth, y = r * cellHeight;
            fill(*canvas, x + 1, y + 1, cellWidth - 2, cellHeight - 2, 0x00303438);
            // The gauge is centred across the cell and sits `pad` below its top. Origins are
            // appended row after row, so cell (r, c) is origins[r * columns + c].
            sheet.origins.emplace_back(x + (cellWidth - gaugeWidth) / 2, y + pad);
            renderer.draw(*canvas, sheet.origins.back().first, sheet.origins.back().second, scale);
            // The font is selected only after the renderer has drawn, and it is released at the
            // end of the cell.
            LabelFont font(canvas->dc());
            for (int line = 0; line < labelLines; ++line) {
                const std::string label = cellLabel(sweeps[static_cast<std::size_t>(line)], line == 0 ? c : r);
                font.write(label, x + (cellWidth - font.width(label)) / 2,
                           y + pad + gaugeHeight + 2 + line * (textHeight + 2), RGB(236, 232, 214));
            }
        }
    GdiFlush();
    // Only the gauge rectangles are compared, so labels that differ from cell to cell do not
    // count.
    sheet.unchanged = sameEverywhere(*canvas, sheet.origins, gaugeWidth, gaugeHeight);
    return sheet;
}

} // namespace ph
