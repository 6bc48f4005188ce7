#include "draw/panel.h"

#include "base/error.h"
#include "draw/dead_plate.h"
#include "draw/fonts.h"
#include "read/layout.h"

#include <truncate.h>

#include <algorithm>
#include <cmath>

namespace ph {

namespace L = layout;

// ---------------------------------------------------------------- panel

namespace {

// The least plate a dead gauge whose records never arrived gets.
constexpr int plateWidth = 220, plateHeight = 60;

} // namespace

Panel::Panel(Scenario scenario, PanelOptions options)
    : scenario_(std::move(scenario)), model_(scenarioModel(scenario_))
{
    for (const auto& [token, variable] : model_.variables)
        store_[token] = variable.start;
    for (const auto& [token, value] : scenario_.variables)
        store_[token] = value;
    auto where = [&](const ScenarioGauge& placement) {
        return scenario_.source + ":" + std::to_string(placement.line) + ": ";
    };
    if (options.remote) {
        std::vector<GaugeLoad> loads;
        for (const ScenarioGauge& placement : scenario_.gauges) {
            GaugeLoad& load = loads.emplace_back();
            load.path = placement.path;
            load.settings.assign(store_.begin(), store_.end());
            load.where = where(placement);
        }
        for (auto& gauge : loadRemoteGauges(loads, options.remoteOptions)) {
            Entry& entry = gauges_.emplace_back();
            entry.remote = gauge.get();
            entry.gauge = std::move(gauge);
        }
    } else {
        for (const ScenarioGauge& placement : scenario_.gauges) {
            Entry& entry = gauges_.emplace_back();
            auto local = [&] {
                try {
                    return std::make_unique<LocalGauge>(placement.path);
                } catch (const Error& error) {
                    throw Error(where(placement) + error.what());
                }
            }();
            for (const auto& [token, value] : store_)
                local->set(token, value);
            local->host().install();
            local->host().initialize();
            entry.local = local.get();
            entry.gauge = std::move(local);
        }
    }
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        gauges_[i].renderer = std::make_unique<GaugeRenderer>(*gauges_[i].gauge);
        noteElementTokens(i);
    }
    update();
}

Panel::~Panel()
{
    // Every worker told to end first, so that they end side by side; each kills
    // its gauges in the reverse order of installation, as a local panel does here.
    for (Entry& entry : gauges_)
        entry.gauge->closeWorker();
    while (!gauges_.empty())
        gauges_.pop_back();
}

Host& Panel::host(std::size_t index)
{
    const Entry& entry = gauges_.at(index);
    if (!entry.local)
        throw Error(entry.gauge->path() + ": the gauge runs in a worker process");
    return entry.local->host();
}

double Panel::get(std::uint32_t token) const
{
    const auto it = store_.find(token);
    return it == store_.end() ? 0.0 : it->second;
}

RECT Panel::rect(std::size_t index) const
{
    const ScenarioGauge& p = scenario_.gauges.at(index);
    const GaugeRenderer& r = *gauges_.at(index).renderer;
    int w = r.width(p.scale), h = r.height(p.scale);
    if (w <= 0 || h <= 0)
        w = plateWidth, h = plateHeight;
    return RECT{p.x, p.y, p.x + w, p.y + h};
}

void Panel::noteReader(std::uint32_t token, const std::string& gauge)
{
    auto& readers = tokensRead_[token];
    if (std::find(readers.begin(), readers.end(), gauge) == readers.end())
        readers.push_back(gauge);
}

void Panel::noteElementTokens(std::size_t index)
{
    const Gauge& gauge = *gauges_[index].gauge;
    for (const Element& e : gauge.elements())
        for (const VariableSlot& v : e.variables)
            if (v.token != 0)
                noteReader(v.token, gauge.name());
}

void Panel::noteTokens(std::size_t index)
{
    Gauge& gauge = *gauges_[index].gauge;
    for (const std::uint32_t token : gauge.takeServiceReads())
        noteReader(token, gauge.name());
}

void Panel::update()
{
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < gauges_.size(); ++i)
        pending.push_back(i);
    // A gauge whose worker another gauge killed is loaded again, with the others
    // of that worker, and updated once more.
    while (!pending.empty()) {
        // Every update is begun and every worker given its requests before the
        // first answer is awaited, so that the workers work side by side.
        for (std::size_t i : pending) {
            Gauge& gauge = *gauges_[i].gauge;
            if (gauge.dead())
                continue;
            for (const auto& [token, value] : store_)
                gauge.set(token, value);
            gauge.beginUpdate();
        }
        for (std::size_t i : pending)
            gauges_[i].gauge->sendHeld();
        for (std::size_t i : pending) {
            Gauge& gauge = *gauges_[i].gauge;
            if (!gauge.dead() && !gauge.orphaned())
                gauge.update();
        }
        // A gauge updated before its worker died is orphaned too.
        std::vector<RemoteGauge*> orphans;
        std::vector<std::size_t> again;
        for (std::size_t i : pending) {
            if (gauges_[i].gauge->orphaned()) {
                orphans.push_back(gauges_[i].remote);
                again.push_back(i);
            } else {
                noteTokens(i);
            }
        }
        reloadRemoteGauges(orphans);
        pending = std::move(again);
    }
}

void Panel::finish()
{
    std::vector<RemoteGauge*> remote;
    for (const Entry& entry : gauges_)
        if (entry.remote)
            remote.push_back(entry.remote);
    finishRemoteGauges(remote);
}

std::vector<std::string> Panel::violations() const
{
    std::vector<std::string> out;
    for (const Entry& entry : gauges_)
        for (const std::string& v : entry.gauge->violations())
            out.push_back(entry.gauge->name() + ": " + v);
    return out;
}

std::vector<std::string> Panel::deaths() const
{
    std::vector<std::string> out;
    for (const Entry& entry : gauges_)
        if (entry.gauge->dead())
            out.push_back(entry.gauge->path() + ": " + entry.gauge->death());
    return out;
}

void Panel::reload(std::size_t index, bool fromFile)
{
    Entry& entry = gauges_.at(index);
    Gauge& gauge = *entry.gauge;
    for (const auto& [token, value] : store_)
        gauge.set(token, value);
    if (fromFile)
        gauge.reloadFile();
    else
        gauge.reload();
    // Its bitmaps may be new: a fresh renderer, and the gauge drawn again over both
    // its old area and its new one.
    entry.renderer = std::make_unique<GaugeRenderer>(*entry.gauge);
    entry.replaced = entry.drawn;
    noteElementTokens(index);
    if (!gauge.dead()) {
        gauge.update();
        noteTokens(index);
    }
}

std::optional<Panel::Spot> Panel::locate(int x, int y) const
{
    for (std::size_t i = gauges_.size(); i-- > 0;) {
        const ScenarioGauge& p = scenario_.gauges[i];
        const RECT r = rect(i);
        if (x >= r.left && y >= r.top && x < r.right && y < r.bottom)
            return Spot{i, gauge::truncateToInt32(std::floor((x - p.x + 0.5) / p.scale)),
                        gauge::truncateToInt32(std::floor((y - p.y + 0.5) / p.scale))};
    }
    return std::nullopt;
}

Hit Panel::hit(const Spot& spot)
{
    const Gauge& gauge = *gauges_.at(spot.gauge).gauge;
    if (gauge.dead())
        return Hit{};
    return hitTest(gauge.regions(), spot.x, spot.y);
}

std::vector<PanelEvent> Panel::collect(std::size_t index)
{
    Gauge& gauge = *gauges_[index].gauge;
    std::vector<PanelEvent> posted;
    for (const PostedEvent& event : gauge.events()) {
        PanelEvent& p = posted.emplace_back();
        p.gauge = gauge.name();
        p.event = event;
        p.changes = applyEvent(model_, store_, event.eventId, event.value);
        log_.push_back(p);
    }
    gauge.clearEvents();
    noteTokens(index);
    return posted;
}

std::vector<PanelEvent> Panel::press(int x, int y)
{
    const auto spot = locate(x, y);
    if (!spot)
        return {};
    return press(*spot);
}

std::vector<PanelEvent> Panel::press(const Spot& spot)
{
    if (gauges_.at(spot.gauge).gauge->dead())
        return {};
    gauges_[spot.gauge].gauge->click(spot.x, spot.y);
    return collect(spot.gauge);
}

std::vector<PanelEvent> Panel::drag(std::size_t index, std::size_t region, int x, int y)
{
    const ScenarioGauge& p = scenario_.gauges.at(index);
    const double bx = std::floor((x - p.x + 0.5) / p.scale), by = std::floor((y - p.y + 0.5) / p.scale);
    return drag(Spot{index, gauge::truncateToInt32(bx), gauge::truncateToInt32(by)}, region);
}

std::vector<PanelEvent> Panel::drag(const Spot& spot, std::size_t region)
{
    Gauge& gauge = *gauges_.at(spot.gauge).gauge;
    if (gauge.dead() || gauge.elements().empty())
        return {};
    // Background pixels, then the reported units a handler receives (as Host::click).
    const Bitmap* background = gauge.bitmap(gauge.elements().front().resourceId);
    if (!background || background->width == 0 || background->height == 0)
        return {};
    const double bx = spot.x, by = spot.y;
    gauge.callHandler(region, gauge::truncateToInt32(bx * gauge.backgroundWidth() / background->width),
                      gauge::truncateToInt32(by * gauge.backgroundHeight() / background->height));
    return collect(spot.gauge);
}

std::vector<std::pair<std::uint32_t, double>> Panel::post(std::uint32_t eventId, std::int32_t value)
{
    return applyEvent(model_, store_, eventId, value);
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
        const RECT r = rect(i);
        const int w = r.right - r.left, h = r.bottom - r.top;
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
    for (Entry& entry : gauges_)
        entry.drawn = false;
}

// What a gauge's drawing covers now: its elements, and its whole rectangle when
// it is dead (the reason is drawn over it).
RECT Panel::footprint(std::size_t index) const
{
    const ScenarioGauge& p = scenario_.gauges[index];
    const Entry& g = gauges_[index];
    RECT area{0, 0, 0, 0};
    try {
        area = g.renderer->area(p.x, p.y, p.scale);
    } catch (const Error&) {
        if (!g.gauge->dead())
            throw;
    }
    return g.gauge->dead() ? unite(area, deadRect(index)) : area;
}

// Where a dead gauge's reason goes: its rectangle, widened to a plate that holds a
// few lines of text when the gauge is smaller.
RECT Panel::deadRect(std::size_t index) const
{
    const RECT r = rect(index);
    return RECT{r.left, r.top, std::max<LONG>(r.right, r.left + plateWidth), std::max<LONG>(r.bottom, r.top + plateHeight)};
}

// A gauge as it stands: drawn from its outcomes; a dead one drawn as it last was
// (when its records arrived) and dimmed, or a plain plate, under its reason.
void Panel::drawGauge(Canvas& canvas, std::size_t index)
{
    const ScenarioGauge& p = scenario_.gauges[index];
    Entry& g = gauges_[index];
    if (!g.gauge->dead()) {
        g.renderer->draw(canvas, p.x, p.y, p.scale);
        return;
    }
    bool drawn = false;
    if (!g.gauge->elements().empty()) {
        try {
            g.renderer->draw(canvas, p.x, p.y, p.scale);
            drawn = true;
        } catch (const Error&) {
            // Records that cannot be drawn: the plate stands for them.
        }
    }
    const RECT r = rect(index), area = deadRect(index);
    const bool widened = area.right != r.right || area.bottom != r.bottom;
    drawDeadGauge(canvas, area, g.gauge->death(), !drawn || widened);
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
        Entry& g = gauges_[i];
        const Gauge& gauge = *g.gauge;
        bool same = g.drawn && !g.replaced && g.shownDead == gauge.dead() && g.shown.size() == gauge.elements().size();
        for (std::size_t e = 0; same && e < g.shown.size(); ++e)
            same = sameOutcome(g.shown[e], gauge.outcome(e));
        if (same)
            continue;
        const RECT now = within(footprint(i), width(), height());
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
        Entry& g = gauges_[i];
        drawGauge(*frame_, i);
        g.shown.resize(g.gauge->elements().size());
        for (std::size_t e = 0; e < g.shown.size(); ++e)
            g.shown[e] = g.gauge->outcome(e);
        g.shownDead = g.gauge->dead();
        g.drawn = true;
        g.replaced = false;
    }
}

void Panel::draw(Canvas& canvas, bool regions)
{
    if (regions || canvas.width() != width() || canvas.height() != height()) {
        // Drawn afresh on the canvas: a region overlay lies between one gauge and
        // the next, and a canvas of another size is not the panel's frame.
        drawBackground(canvas);
        for (std::size_t i = 0; i < gauges_.size(); ++i)
            drawGauge(canvas, i);
        // The regions over every live gauge, each numbered by its record; the marks
        // keep off the gauges (their bezels too), the labels and the plates' titles.
        std::vector<RECT> avoid, placed;
        for (std::size_t i = 0; i < gauges_.size() && regions; ++i) {
            const ScenarioGauge& p = scenario_.gauges[i];
            const RECT r = rect(i);
            avoid.push_back(RECT{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4});
            if (!p.label.empty())
                avoid.push_back(RECT{p.x - 40, r.bottom + 6, r.right + 40, r.bottom + 22});
        }
        for (const ScenarioPlate& plate : scenario_.plates)
            if (!plate.title.empty() && regions)
                avoid.push_back(RECT{plate.x, plate.y + 6, plate.x + plate.width, plate.y + 22});
        // The marks stay on the panel: a canvas larger than it holds a legend beside.
        const RECT panelArea{0, 0, width(), height()};
        for (std::size_t i = 0; i < gauges_.size() && regions; ++i) {
            if (gauges_[i].gauge->dead())
                continue;
            const ScenarioGauge& p = scenario_.gauges[i];
            gauges_[i].renderer->drawRegions(canvas, p.x, p.y, p.scale, avoid, &placed, &panelArea);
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
    for (const Entry& entry : gauges_) {
        if (entry.gauge->dead())
            continue;
        for (const std::string& line : entry.renderer->regionLegend())
            lines.push_back(entry.gauge->name() + " " + line);
    }
    return lines;
}

} // namespace ph
