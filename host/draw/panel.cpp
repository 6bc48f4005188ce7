#include "draw/panel.h"

#include "base/error.h"
#include "read/layout.h"

#include <truncate.h>

#include <algorithm>
#include <cmath>

namespace ph {

namespace L = layout;

// ---------------------------------------------------------------- event model

namespace {

constexpr double flapDetents[] = {0, 5461, 10923, 16384};
constexpr double rangeSteps[] = {0.25, 0.5, 1, 2, 4, 8, 16};

// The next step above (or below) the current value; the end step holds.
template <std::size_t N>
double step(const double (&steps)[N], double current, bool up)
{
    if (up) {
        for (double s : steps)
            if (s > current)
                return s;
        return steps[N - 1];
    }
    for (std::size_t i = N; i-- > 0;)
        if (steps[i] < current)
            return steps[i];
    return steps[0];
}

} // namespace

std::vector<std::pair<std::uint32_t, double>> applyEvent(std::map<std::uint32_t, double>& store,
                                                         std::uint32_t eventId, std::int32_t value)
{
    std::vector<std::pair<std::uint32_t, double>> changes;
    auto get = [&](std::uint32_t token) {
        const auto it = store.find(token);
        return it == store.end() ? 0.0 : it->second;
    };
    auto put = [&](std::uint32_t token, double v) {
        store[token] = v;
        changes.emplace_back(token, v);
    };
    switch (eventId) {
    case 0x1011C: put(0x80, value); break;
    case 0x1011D: put(0xA3, value); break;
    case 0x100A1: put(0x80, value); put(0xA3, value); break;
    case 0x100DF: put(0x149, step(flapDetents, get(0x149), false)); break;
    case 0x100DE: put(0x149, step(flapDetents, get(0x149), true)); break;
    case 0x10211: put(0x145, 0); break;
    case 0x10212: put(0x145, 4800); break;
    case 0x10210: put(0x145, 16384); break;
    case 0x10022: {
        const double gear = get(0x14B) == 0 ? 16383 : 0;
        put(0x14B, gear);
        for (std::uint32_t light : {0x14Cu, 0x14Du, 0x14Eu})
            put(light, gear);
        break;
    }
    case 0x100D8: put(0x143, 1); break;
    case 0x10034: put(0x143, 0); break;
    case 0x101FC: put(3, value); break;
    case 0x1000E: put(0x151, get(0x151) == 1 ? 0 : 1); break;
    case 0x100FE: put(0x150, step(rangeSteps, get(0x150), false)); break;
    case 0x100FD: put(0x150, step(rangeSteps, get(0x150), true)); break;
    default: break;
    }
    return changes;
}

// ---------------------------------------------------------------- panel

Panel::Panel(Scenario scenario) : scenario_(std::move(scenario))
{
    for (const auto& [token, value] : scenario_.variables)
        store_[token] = value;
    for (const ScenarioGauge& placement : scenario_.gauges) {
        Gauge& gauge = gauges_.emplace_back();
        try {
            gauge.host = std::make_unique<Host>(placement.path);
        } catch (const Error& error) {
            throw Error(scenario_.source + ":" + std::to_string(placement.line) + ": " + error.what());
        }
        gauge.renderer = std::make_unique<GaugeRenderer>(*gauge.host);
        for (const auto& [token, value] : store_)
            gauge.host->set(token, value);
        gauge.host->install();
        gauge.host->initialize();
        const std::string& name = gauge.host->header().name;
        for (const Element& e : gauge.host->elements())
            for (const VariableSlot& v : e.variables)
                if (v.token != 0 && std::find(tokensRead_[v.token].begin(), tokensRead_[v.token].end(), name) ==
                                        tokensRead_[v.token].end())
                    tokensRead_[v.token].push_back(name);
    }
    update();
}

Panel::~Panel()
{
    // Kill in the reverse order of installation.
    while (!gauges_.empty())
        gauges_.pop_back();
}

double Panel::get(std::uint32_t token) const
{
    const auto it = store_.find(token);
    return it == store_.end() ? 0.0 : it->second;
}

void Panel::noteTokens(std::size_t index)
{
    Host& host = *gauges_[index].host;
    const std::string& name = host.header().name;
    for (const ServiceCall& call : host.serviceCalls()) {
        if (call.slot != L::slot::readVariable || call.arguments.empty())
            continue;
        const ImageView& image = host.module().image();
        if (!image.contains(call.arguments[0], L::variable::size))
            continue;
        const std::uint32_t token = image.u32(call.arguments[0] + L::variable::token, "variable token");
        auto& readers = tokensRead_[token];
        if (std::find(readers.begin(), readers.end(), name) == readers.end())
            readers.push_back(name);
    }
    host.clearServiceCalls();
}

void Panel::update()
{
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        Host& host = *gauges_[i].host;
        for (const auto& [token, value] : store_)
            host.set(token, value);
        host.update();
        noteTokens(i);
    }
}

std::vector<std::string> Panel::violations() const
{
    std::vector<std::string> out;
    for (const Gauge& gauge : gauges_)
        for (const std::string& v : gauge.host->violations())
            out.push_back(gauge.host->header().name + ": " + v);
    return out;
}

std::optional<Panel::Spot> Panel::locate(int x, int y) const
{
    for (std::size_t i = gauges_.size(); i-- > 0;) {
        const ScenarioGauge& p = scenario_.gauges[i];
        const GaugeRenderer& r = *gauges_[i].renderer;
        if (x >= p.x && y >= p.y && x < p.x + r.width(p.scale) && y < p.y + r.height(p.scale))
            return Spot{i, gauge::truncateToInt32(std::floor((x - p.x + 0.5) / p.scale)),
                        gauge::truncateToInt32(std::floor((y - p.y + 0.5) / p.scale))};
    }
    return std::nullopt;
}

Hit Panel::hit(const Spot& spot)
{
    return hitTest(gauges_.at(spot.gauge).host->regions(), spot.x, spot.y);
}

std::vector<PanelEvent> Panel::collect(std::size_t index)
{
    Host& host = *gauges_[index].host;
    std::vector<PanelEvent> posted;
    for (const PostedEvent& event : host.events()) {
        PanelEvent& p = posted.emplace_back();
        p.gauge = host.header().name;
        p.event = event;
        p.changes = applyEvent(store_, event.eventId, event.value);
        log_.push_back(p);
    }
    host.clearEvents();
    noteTokens(index);
    return posted;
}

std::vector<PanelEvent> Panel::press(int x, int y)
{
    const auto spot = locate(x, y);
    if (!spot)
        return {};
    gauges_[spot->gauge].host->click(spot->x, spot->y);
    return collect(spot->gauge);
}

std::vector<PanelEvent> Panel::drag(std::size_t index, std::size_t region, int x, int y)
{
    Host& host = *gauges_.at(index).host;
    const ScenarioGauge& p = scenario_.gauges[index];
    // Background pixels, then the reported units a handler receives (as Host::click).
    const Bitmap* background = host.module().bitmap(host.elements().front().resourceId);
    const double bx = std::floor((x - p.x + 0.5) / p.scale), by = std::floor((y - p.y + 0.5) / p.scale);
    host.callHandler(region, gauge::truncateToInt32(bx * host.backgroundWidth() / background->width),
                     gauge::truncateToInt32(by * host.backgroundHeight() / background->height));
    return collect(index);
}

// ---------------------------------------------------------------- artwork

namespace {

constexpr COLORREF rgb(int r, int g, int b)
{
    return RGB(r, g, b);
}

void fillRect(HDC dc, int x, int y, int w, int h, COLORREF colour)
{
    RECT r{x, y, x + w, y + h};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A rectangle lit from the upper left: raised edges light above and left, sunken
// edges the other way round.
void edges(HDC dc, int x, int y, int w, int h, COLORREF upperLeft, COLORREF lowerRight, int thickness)
{
    for (int t = 0; t < thickness; ++t) {
        fillRect(dc, x + t, y + t, w - 2 * t, 1, upperLeft);
        fillRect(dc, x + t, y + t, 1, h - 2 * t, upperLeft);
        fillRect(dc, x + t, y + h - 1 - t, w - 2 * t, 1, lowerRight);
        fillRect(dc, x + w - 1 - t, y + t, 1, h - 2 * t, lowerRight);
    }
}

void screw(HDC dc, int cx, int cy)
{
    HBRUSH brush = CreateSolidBrush(rgb(128, 131, 134));
    HPEN pen = CreatePen(PS_SOLID, 1, rgb(36, 38, 40));
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Ellipse(dc, cx - 5, cy - 5, cx + 6, cy + 6);
    MoveToEx(dc, cx - 3, cy + 3, nullptr);
    LineTo(dc, cx + 4, cy - 4);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

void lettering(HDC dc, const std::string& text, RECT box, int height, COLORREF colour)
{
    const FontChoice face = chooseFont("Arial", 700, fontInstalled);
    HFONT font = CreateFontA(height, 0, 0, 0, face.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.face.c_str());
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    // Engraved: a dark line under the light letters.
    RECT shadow{box.left + 1, box.top + 1, box.right + 1, box.bottom + 1};
    SetTextColor(dc, rgb(20, 22, 24));
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &shadow, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(dc, colour);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, previous);
    DeleteObject(font);
}

} // namespace

void Panel::drawBackground(Canvas& canvas)
{
    // The panel sheet: a dark grey, slightly lighter at the top.
    std::uint32_t* pixels = canvas.pixels();
    GdiFlush();
    for (int y = 0; y < canvas.height(); ++y) {
        const int shade = 66 - 18 * y / std::max(canvas.height(), 1);
        const std::uint32_t colour = static_cast<std::uint32_t>(shade) << 16 |
                                     static_cast<std::uint32_t>(shade + 4) << 8 |
                                     static_cast<std::uint32_t>(shade + 8);
        std::fill(pixels + static_cast<std::size_t>(y) * canvas.width(),
                  pixels + static_cast<std::size_t>(y + 1) * canvas.width(), colour);
    }
    HDC dc = canvas.dc();
    edges(dc, 0, 0, canvas.width(), canvas.height(), rgb(92, 96, 100), rgb(24, 26, 28), 2);
    for (const ScenarioPlate& plate : scenario_.plates) {
        fillRect(dc, plate.x, plate.y, plate.width, plate.height, rgb(58, 62, 67));
        edges(dc, plate.x, plate.y, plate.width, plate.height, rgb(104, 109, 114), rgb(26, 28, 30), 2);
        for (const auto& [sx, sy] : {std::pair{plate.x + 10, plate.y + 10}, std::pair{plate.x + plate.width - 11, plate.y + 10},
                                     std::pair{plate.x + 10, plate.y + plate.height - 11},
                                     std::pair{plate.x + plate.width - 11, plate.y + plate.height - 11}})
            screw(dc, sx, sy);
        if (!plate.title.empty())
            lettering(dc, plate.title, RECT{plate.x, plate.y + 6, plate.x + plate.width, plate.y + 22}, 13,
                      rgb(236, 232, 214));
    }
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        const ScenarioGauge& p = scenario_.gauges[i];
        const int w = gauges_[i].renderer->width(p.scale), h = gauges_[i].renderer->height(p.scale);
        // A bezel the gauge sits in, sunken into the panel.
        fillRect(dc, p.x - 4, p.y - 4, w + 8, h + 8, rgb(16, 17, 18));
        edges(dc, p.x - 4, p.y - 4, w + 8, h + 8, rgb(22, 23, 25), rgb(112, 116, 121), 2);
        if (!p.label.empty())
            lettering(dc, p.label, RECT{p.x - 40, p.y + h + 6, p.x + w + 40, p.y + h + 22}, 12, rgb(236, 232, 214));
    }
    GdiFlush();
}

namespace {

bool isEmpty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

bool overlap(const RECT& a, const RECT& b)
{
    return !isEmpty(a) && !isEmpty(b) && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RECT unite(const RECT& a, const RECT& b)
{
    if (isEmpty(a))
        return b;
    if (isEmpty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT within(const RECT& r, int width, int height)
{
    const RECT out{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, width),
                   std::min<LONG>(r.bottom, height)};
    return isEmpty(out) ? RECT{0, 0, 0, 0} : out;
}

} // namespace

void Panel::redrawAll()
{
    for (Gauge& gauge : gauges_)
        gauge.drawn = false;
}

// Brings frame_ up to date. Every gauge whose outcomes changed is redrawn, and so
// is every gauge whose drawing overlaps an area being redrawn (repeated until no
// more join): each such area gets the artwork back, then the gauges are drawn over
// it in panel order, exactly as a whole frame drawn afresh would have them. A
// gauge's area covers both its old and its new drawing.
void Panel::drawChanged()
{
    std::vector<RECT> dirty;
    std::vector<char> redraw(gauges_.size(), 0);
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        Gauge& g = gauges_[i];
        const Host& host = *g.host;
        bool same = g.drawn && g.shown.size() == host.elements().size();
        for (std::size_t e = 0; same && e < g.shown.size(); ++e)
            same = sameOutcome(g.shown[e], host.outcome(e));
        if (same)
            continue;
        const ScenarioGauge& p = scenario_.gauges[i];
        const RECT now = within(g.renderer->area(p.x, p.y, p.scale), width(), height());
        dirty.push_back(g.drawn ? unite(g.area, now) : now);
        g.area = now;
        g.drawn = false;
        redraw[i] = 1;
    }
    if (dirty.empty())
        return;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < gauges_.size(); ++i) {
            if (redraw[i])
                continue;
            for (std::size_t d = 0; d < dirty.size() && !redraw[i]; ++d)
                if (overlap(gauges_[i].area, dirty[d])) {
                    redraw[i] = 1;
                    gauges_[i].drawn = false;
                    dirty.push_back(gauges_[i].area);
                    grew = true;
                }
        }
    }
    GdiFlush();
    std::uint32_t* pixels = frame_->pixels();
    for (const RECT& r : dirty)
        for (int y = r.top; y < r.bottom; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width());
            std::copy(background_.begin() + static_cast<std::ptrdiff_t>(row + r.left),
                      background_.begin() + static_cast<std::ptrdiff_t>(row + r.right), pixels + row + r.left);
        }
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        if (!redraw[i])
            continue;
        Gauge& g = gauges_[i];
        const ScenarioGauge& p = scenario_.gauges[i];
        g.renderer->draw(*frame_, p.x, p.y, p.scale);
        g.shown.resize(g.host->elements().size());
        for (std::size_t e = 0; e < g.shown.size(); ++e)
            g.shown[e] = g.host->outcome(e);
        g.drawn = true;
    }
}

void Panel::draw(Canvas& canvas, bool regions)
{
    if (regions || canvas.width() != width() || canvas.height() != height()) {
        // Drawn afresh on the canvas: a region overlay lies between one gauge and
        // the next, and a canvas of another size is not the panel's frame.
        drawBackground(canvas);
        for (std::size_t i = 0; i < gauges_.size(); ++i) {
            const ScenarioGauge& p = scenario_.gauges[i];
            gauges_[i].renderer->draw(canvas, p.x, p.y, p.scale);
        }
        // The regions over every gauge, numbered across the panel as regionLegend() lists them.
        int number = 1;
        for (std::size_t i = 0; i < gauges_.size() && regions; ++i) {
            const ScenarioGauge& p = scenario_.gauges[i];
            number = gauges_[i].renderer->drawRegions(canvas, p.x, p.y, p.scale, number);
        }
        return;
    }
    if (!frame_) {
        frame_ = std::make_unique<Canvas>(width(), height());
        drawBackground(*frame_);
        GdiFlush();
        background_.assign(frame_->pixels(), frame_->pixels() + static_cast<std::size_t>(width()) * height());
        redrawAll();
    }
    try {
        drawChanged();
    } catch (...) {
        // A gauge that could not be drawn leaves the frame half done: start afresh.
        frame_.reset();
        redrawAll();
        throw;
    }
    GdiFlush();
    std::copy(frame_->pixels(), frame_->pixels() + static_cast<std::size_t>(width()) * height(), canvas.pixels());
}

std::vector<std::string> Panel::regionLegend() const
{
    std::vector<std::string> lines;
    for (const Gauge& gauge : gauges_)
        for (const std::string& line : gauge.renderer->regionLegend())
            lines.push_back(gauge.host->header().name + ": " + line);
    return lines;
}

} // namespace ph
