/*
 * Runs the `render`, `panel` and `bench` subcommands: each builds a Host or a Panel from a module
 * or scenario, drives its update and draw, and writes a PNG, timing figures or an interactive
 * window. PanelCommands binds the subcommands' options to its own fields, and run picks the branch
 * for whichever subcommand CLI11 parsed. The window path keeps a Bench on the stack of
 * runBenchWindow and reaches it from benchProc through the window's user data. A 16 ms timer
 * drives frame, and mouse messages go to Panel press and drag. Every path ends by turning the
 * hosts' guard violations into exit code 2.
 */
#include "bench.h"

#include "error.h"
#include "layout.h"
#include "panel.h"
#include "render.h"
#include "scenario.h"
#include "services.h"

#include <CLI/CLI.hpp>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace ph {

namespace L = layout;

namespace {

// %.10g keeps up to ten significant digits and drops trailing zeros, so 0.5 prints as "0.5" and
// 1e12 as "1e+12".
std::string formatValue(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Pads to at least four upper-case hex digits: token 26 prints as "0x001A", while larger tokens
// simply grow wider.
std::string formatToken(std::uint32_t token)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(token));
    return text;
}

// An empty path means no scenario was given on the command line, so the built-in panel is used;
// both forms resolve files against the program's module folder.
Scenario chosenScenario(const std::string& path)
{
    return path.empty() ? defaultScenario(programModuleFolder()) : loadScenario(path, programModuleFolder());
}

// Builds one event-log line: gauge, event id, value, then either "no change" or "-> tok=val,
// tok=val", and the event's source in parentheses.
std::string describe(const PanelEvent& p)
{
    std::string text = p.gauge + "  " + hex(p.event.eventId) + " " + std::to_string(p.event.value) + "  ";
    if (p.changes.empty())
        text += "no change";
    for (std::size_t i = 0; i < p.changes.size(); ++i)
        text += (i ? ", " : "-> ") + formatToken(p.changes[i].first) + "=" + formatValue(p.changes[i].second);
    return text + "  (" + p.event.source + ")";
}

// Prints each violation on its own line and returns 2 if there was any, 0 otherwise, matching the
// exit codes documented in the header.
int reportViolations(const std::vector<std::string>& violations, std::ostream& err)
{
    for (const std::string& v : violations)
        err << "panelhost: guard broken: " << v << "\n";
    return violations.empty() ? 0 : 2;
}

} // namespace

// ---------------------------------------------------------------- command line

PanelCommands::PanelCommands(CLI::App& app)
{
    // The three subcommands share output_, regions_ and scenario_; only one subcommand is parsed
    // per run, so the shared fields never hold values from two commands.
    render_ = app.add_subcommand("render", "install and update a gauge and draw it as the host shows it, into a PNG");
    render_->add_option("module", module_, "gauge module (.gau)")->required();
    render_->add_option("--set", sets_, "set a variable before the update: TOKEN=VALUE (token decimal or 0x hex)");
    render_->add_option("--scale", scale_, "canvas pixels per background pixel (above 0, at most 16; default 1)");
    render_->add_flag("--regions", regions_, "overlay the mouse regions: boxes, help ids, cursors, events, handlers");
    render_->add_option("-o,--output", output_, "the PNG file to write")->required();

    panel_ = app.add_subcommand("panel", "draw every gauge of a scenario (default: the built-in panel) into a PNG");
    panel_->add_option("scenario", scenario_, "scenario file (see --print-scenario for the format)");
    panel_->add_option("-o,--output", output_, "the PNG file to write");
    panel_->add_flag("--regions", regions_, "overlay every gauge's mouse regions");
    panel_->add_flag("--print-scenario", printScenario_, "print the built-in scenario, a commented example, and stop");

    bench_ = app.add_subcommand("bench", "open the panel in a window: press the controls, edit variables, watch events");
    bench_->add_option("scenario", scenario_, "scenario file (default: the built-in panel)");
    bench_->add_flag("--measure", measure_, "no window: report the time per frame and per callback call");
    bench_->add_option("--frames", frames_, "frames to time with --measure (default 200)");
    bench_->add_option("--calls", calls_, "calls of each callback to time with --measure (default 20000)");
}

bool PanelCommands::chosen() const
{
    // run relies on this being true: when neither render nor panel was parsed, it treats the call
    // as `bench`.
    return render_->parsed() || panel_->parsed() || bench_->parsed();
}

int PanelCommands::run(std::ostream& out, std::ostream& err)
{
    if (render_->parsed()) {
        // Written as a negated range test so that a NaN scale also fails, since every comparison
        // with NaN is false.
        if (!(scale_ > 0 && scale_ <= 16))
            throw Error("--scale " + formatValue(scale_) + ": expected a number above 0 and at most 16");
        // Every --set is parsed before the module is loaded, so a malformed argument fails without
        // starting the gauge.
        std::vector<std::pair<std::uint32_t, double>> values;
        for (const std::string& text : sets_) {
            const auto equals = text.find('=');
            if (equals == std::string::npos)
                throw Error("--set " + text + ": expected TOKEN=VALUE");
            try {
                values.emplace_back(parseToken(text.substr(0, equals)), parseValue(text.substr(equals + 1)));
            } catch (const Error& error) {
                // Wraps the token or value parser's message with the offending argument so the
                // user sees which --set failed.
                throw Error("--set " + text + ": " + error.what());
            }
        }
        // The order matters: variables are set before install, initialize and update, so the first
        // update already reads them.
        Host host(module_);
        for (const auto& [token, value] : values)
            host.set(token, value);
        host.install();
        host.initialize();
        host.update();
        GaugeRenderer renderer(host);
        Canvas canvas(renderer.width(scale_), renderer.height(scale_));
        // The canvas is cleared first; the renderer then draws the gauge at the origin at the
        // chosen scale, and the region overlay goes on top.
        canvas.fill(0);
        renderer.draw(canvas, 0, 0, scale_);
        if (regions_)
            renderer.drawRegions(canvas, 0, 0, scale_);
        writePng(canvas, output_);
        out << "wrote " << output_ << " (" << canvas.width() << " x " << canvas.height() << ")\n";
        std::vector<std::string> violations;
        // Each violation is prefixed with the gauge's header name so the message says which gauge
        // broke the guard.
        for (const std::string& v : host.violations())
            violations.push_back(host.header().name + ": " + v);
        return reportViolations(violations, err);
    }
    if (panel_->parsed()) {
        if (printScenario_) {
            out << defaultScenarioText();
            return 0;
        }
        // -o is optional on `panel` only so that --print-scenario can run without it; every other
        // use needs it, and that is checked here.
        if (output_.empty())
            throw Error("panel: -o FILE.png is required");
        Panel panel(chosenScenario(scenario_));
        Canvas canvas(panel.width(), panel.height());
        panel.draw(canvas, regions_);
        writePng(canvas, output_);
        out << "wrote " << output_ << " (" << canvas.width() << " x " << canvas.height() << ", " << panel.size()
            << " gauges)\n";
        return reportViolations(panel.violations(), err);
    }
    // Frames and calls are clamped to at least 1 because measurePanel divides by both.
    if (measure_)
        return measurePanel(scenario_, std::max(frames_, 1), std::max(calls_, 1), out);
    return runBenchWindow(scenario_, out);
}

// ---------------------------------------------------------------- measure

namespace {

using ValueFunction = double(__stdcall*)(std::uint32_t record);
using StringFunction = double(__stdcall*)(double value);

// The baseline: a callback that does nothing, called the same way.
double __stdcall emptyValueCallback(std::uint32_t)
{
    return 0;
}

// The counter frequency is read once, on first use, by the static local initialiser; every later
// call only subtracts and divides.
double seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency;
}

LARGE_INTEGER now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

// A right-aligned number in a field of `width` characters with `decimals` places, for the table
// columns; a value wider than the field pushes the column over.
std::string fixed(double value, int width, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

// Pads to `width`, but always adds at least one space, so a name as long as the column or longer
// still stays apart from the next field.
std::string padded(const std::string& text, std::size_t width)
{
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

} // namespace

int measurePanel(const std::string& scenarioPath, int frames, int calls, std::ostream& out)
{
    // Five untimed frames come first, so first-use costs stay out of the figures.
    Panel panel(chosenScenario(scenarioPath));
    Canvas canvas(panel.width(), panel.height());
    for (int i = 0; i < 5; ++i) {
        panel.update();
        panel.draw(canvas);
    }
    double updateTime = 0, drawTime = 0;
    for (int i = 0; i < frames; ++i) {
        const LARGE_INTEGER a = now();
        panel.update();
        const LARGE_INTEGER b = now();
        panel.draw(canvas);
        // GDI may batch drawing calls; flushing before the clock is read counts the queued work in
        // the draw time and not in the next frame's update.
        GdiFlush();
        const LARGE_INTEGER c = now();
        updateTime += seconds(a, b);
        drawTime += seconds(b, c);
    }
    out << "panel " << panel.scenario().source << ": " << panel.size() << " gauges, " << panel.width() << " x "
        << panel.height() << " pixels, gauges at their scenario scales\n";
    out << "whole panel, mean of " << frames << " frames:\n";
    out << "  update (variables, callbacks, the host's guards)  " << fixed(updateTime / frames * 1e6, 9) << " us\n";
    out << "  draw (panel artwork, then every gauge)            " << fixed(drawTime / frames * 1e6, 9) << " us\n";
    out << "  frame                                             " << fixed((updateTime + drawTime) / frames * 1e6, 9)
        << " us\n";

    // Each gauge is then timed alone: its host's update and its renderer's draw at the gauge's own
    // position and scale.
    out << "each gauge, mean of " << frames << " frames (draw at the scenario scale):\n";
    out << "  gauge      update us    draw us   callbacks   ns per callback call\n";
    std::vector<std::string> rows;
    for (std::size_t g = 0; g < panel.size(); ++g) {
        Host& host = panel.host(g);
        const ScenarioGauge& p = panel.placement(g);
        double update = 0, draw = 0;
        for (int i = 0; i < frames; ++i) {
            const LARGE_INTEGER a = now();
            host.update();
            const LARGE_INTEGER b = now();
            panel.renderer(g).draw(canvas, p.x, p.y, p.scale);
            GdiFlush();
            const LARGE_INTEGER c = now();
            update += seconds(a, b);
            draw += seconds(b, c);
        }
        // Service calls recorded during the timed frames are discarded here, and again after each
        // callback's run of calls.
        host.clearServiceCalls();
        // Every callback of the gauge, called straight through its pointer as a
        // host calls it, with the records as the last update left them.
        int callbacks = 0;
        double callTime = 0;
        {
            // `active` lives for this block only, so every direct callback call below happens
            // while it exists.
            ActiveHost active(host);
            for (const Element& e : host.elements()) {
                for (std::size_t k = 0; k < e.callbacks.size(); ++k) {
                    if (!e.callbacks[k])
                        continue;
                    ++callbacks;
                    const LARGE_INTEGER a = now();
                    // String callbacks take the current value of the element's first variable;
                    // value callbacks take the record address of the variable with the callback's
                    // index, and at() throws if there are fewer variables than callbacks.
                    if (e.kind == L::kind::string) {
                        const auto f = reinterpret_cast<StringFunction>(static_cast<std::uintptr_t>(e.callbacks[k]));
                        const double value = host.get(e.variables[0].token);
                        for (int i = 0; i < calls; ++i)
                            f(value);
                    } else {
                        const auto f = reinterpret_cast<ValueFunction>(static_cast<std::uintptr_t>(e.callbacks[k]));
                        const std::uint32_t record = e.variables.at(k).address;
                        for (int i = 0; i < calls; ++i)
                            f(record);
                    }
                    callTime += seconds(a, now());
                    host.clearServiceCalls();
                }
            }
        }
        host.clearEvents();
        // Per-call time is total call time over callbacks times calls: 3 callbacks at 20000 calls
        // taking 6 ms give 6e-3 / 60000 * 1e9 = 100 ns. A gauge with no callbacks shows a dash
        // instead of dividing by zero.
        out << "  " << padded(host.header().name, 9) << fixed(update / frames * 1e6, 9) << fixed(draw / frames * 1e6, 11)
            << std::string(4, ' ') << fixed(callbacks, 8, 0) << "   "
            << (callbacks ? fixed(callTime / (static_cast<double>(callbacks) * calls) * 1e9, 12) : std::string("           -"))
            << "\n";
    }
    // The pointer is volatile, so the compiler has to load it and make every call instead of
    // folding the empty baseline away.
    ValueFunction volatile empty = emptyValueCallback;
    const LARGE_INTEGER a = now();
    for (int i = 0; i < calls; ++i)
        empty(0);
    const double emptyTime = seconds(a, now());
    out << "  an empty stdcall callback through the same kind of pointer:  "
        << fixed(emptyTime / calls * 1e9, 1) << " ns per call\n";
    return 0;
}

// ---------------------------------------------------------------- bench window

namespace {

// Child-window ids of the side controls; WM_COMMAND uses tokenListId to spot selection changes in
// the token list.
enum ControlId : int {
    tokenListId = 101,
    valueEditId = 102,
    eventListId = 104,
    statusId = 105,
};

constexpr int sideWidth = 330;
// Id of the frame timer that runBenchWindow starts and WM_DESTROY stops.
constexpr UINT frameTimer = 1;

// Cursor kinds as this host shows them: 5 a hand (operate the control), 1 a plus
// (increase: the lower, "more" zones), 2 a minus (decrease: the upper, "less"
// zones); anything else the arrow.
HCURSOR signCursor(bool plus)
{
    // A 32 x 32 monochrome cursor uses 4 bytes per row in each plane; AND 1 leaves the screen as
    // it is, while AND 0 gives white with XOR 1 and black with XOR 0.
    BYTE andPlane[32 * 4], xorPlane[32 * 4];
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The bar is 20 x 4 pixels across the middle (x 6..25, y 14..17), plus a vertical bar
            // of the same size for the plus sign; a margin of 1 grows it by one pixel, and that
            // ring becomes the black outline.
            auto inBar = [&](int margin) {
                const bool across = x >= 6 - margin && x <= 25 + margin && y >= 14 - margin && y <= 17 + margin;
                const bool down = plus && y >= 6 - margin && y <= 25 + margin && x >= 14 - margin && x <= 17 + margin;
                return across || down;
            };
            const bool white = inBar(0), black = !white && inBar(1);
            const int byte = y * 4 + x / 8;
            const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
            // x runs upward, so the first pixel of each byte resets that byte to transparent
            // before its bits are cleared or set.
            if (x % 8 == 0)
                andPlane[byte] = 0xFF, xorPlane[byte] = 0;
            if (white || black)
                andPlane[byte] = static_cast<BYTE>(andPlane[byte] & ~bit);
            if (white)
                xorPlane[byte] = static_cast<BYTE>(xorPlane[byte] | bit);
        }
    // The hot spot is the centre, (16, 16), where the two bars cross.
    return CreateCursor(GetModuleHandleA(nullptr), 16, 16, 32, 32, andPlane, xorPlane);
}

// The state benchProc needs between messages. The pointers are not owned: panel, canvas and out
// live in runBenchWindow for as long as the message loop runs. hover and hoverHit describe what
// lies under the pointer, and the drag fields name the gauge and region that follow the mouse
// while the button is down.
struct Bench {
    Panel* panel = nullptr;
    Canvas* canvas = nullptr;
    std::ostream* out = nullptr;
    HWND window = nullptr, tokenList = nullptr, valueEdit = nullptr, eventList = nullptr, status = nullptr;
    HFONT listFont = nullptr, uiFont = nullptr;
    HCURSOR hand = nullptr, plus = nullptr, minus = nullptr, arrow = nullptr;
    std::vector<std::uint32_t> tokens;               // rows of the token list
    std::map<std::uint32_t, double> shown;           // values the token list shows
    std::optional<Panel::Spot> hover;
    Hit hoverHit;
    std::string lastHover;
    bool dragging = false;
    std::size_t dragGauge = 0, dragRegion = 0;

    void refreshTokens()
    {
        // The list is rebuilt only when the panel's variables differ from the last snapshot, or
        // when the list has never been filled; rebuilding on every timer tick would reset the
        // scroll position and flicker.
        if (!tokens.empty() && shown == panel->variables())
            return;
        shown = panel->variables();
        // The selected row and the scroll position are saved and put back by row index, and redraw
        // is turned off while the list is emptied and refilled.
        const LRESULT selected = SendMessageA(tokenList, LB_GETCURSEL, 0, 0);
        const LRESULT top = SendMessageA(tokenList, LB_GETTOPINDEX, 0, 0);
        SendMessageA(tokenList, WM_SETREDRAW, FALSE, 0);
        SendMessageA(tokenList, LB_RESETCONTENT, 0, 0);
        tokens.clear();
        for (const auto& [token, readers] : panel->tokensRead()) {
            // Each row is token, value, then the gauges that read the token, joined by commas;
            // `tokens` keeps the token for each row so a list index maps back to a token.
            std::string line = padded(formatToken(token), 8) + padded(formatValue(panel->get(token)), 13);
            for (std::size_t i = 0; i < readers.size(); ++i)
                line += (i ? "," : "") + readers[i];
            SendMessageA(tokenList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
            tokens.push_back(token);
        }
        SendMessageA(tokenList, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
        if (selected != LB_ERR)
            SendMessageA(tokenList, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        SendMessageA(tokenList, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(tokenList, nullptr, TRUE);
    }

    void logEvents(const std::vector<PanelEvent>& events)
    {
        for (const PanelEvent& p : events) {
            const std::string line = describe(p);
            *out << "event " << line << "\n";
            SendMessageA(eventList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        out->flush();
        const LRESULT count = SendMessageA(eventList, LB_GETCOUNT, 0, 0);
        // Each call drops the oldest line once the list holds more than 500, then scrolls to the
        // end so the newest event stays in view.
        if (count > 500)
            SendMessageA(eventList, LB_DELETESTRING, 0, 0);
        if (count > 0)
            SendMessageA(eventList, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
        // Events can change variables, so the token list is refreshed after each batch.
        refreshTokens();
    }

    void setStatus(const std::string& text) { SetWindowTextA(status, text.c_str()); }

    void pointerAt(int x, int y)
    {
        // The status text numbers regions from 1 (index + 1) and says whether the region posts an
        // event or calls its handler.
        hover = panel->locate(x, y);
        hoverHit = hover ? panel->hit(*hover) : Hit{};
        std::string text;
        if (hover) {
            text = panel->host(hover->gauge).header().name + " (" + std::to_string(hover->x) + ", " +
                   std::to_string(hover->y) + ")";
            if (hoverHit.helpId)
                text += "   help " + hex(hoverHit.helpId);
            if (const Region* c = hoverHit.child) {
                text += "   region #" + std::to_string(c->index + 1) + ", cursor " + std::to_string(c->cursor);
                text += c->eventId ? ", posts " + hex(c->eventId) : std::string(", calls its handler");
            }
        }
        setStatus(text);
        // Each change of what lies under the pointer, on the output too (the tests
        // read it: a window's text is not visible to X tools).
        std::string region = hover ? panel->host(hover->gauge).header().name : std::string("nothing");
        if (hover)
            region += " help " + hex(hoverHit.helpId) +
                      (hoverHit.child ? " region #" + std::to_string(hoverHit.child->index + 1) + " cursor " +
                                            std::to_string(hoverHit.child->cursor)
                                      : std::string(" no region"));
        // The hover line is written only when it changes, so moving inside one region writes
        // nothing.
        if (region != lastHover) {
            lastHover = region;
            *out << "hover " << region << "\n";
            out->flush();
        }
    }

    HCURSOR cursor() const
    {
        // Maps the region's cursor kind to the cursors loaded in runBenchWindow; with no child
        // region, or any other kind, the arrow is shown.
        if (!hoverHit.child)
            return arrow;
        switch (hoverHit.child->cursor) {
        case 5: return hand;
        case 1: return plus;
        case 2: return minus;
        default: return arrow;
        }
    }

    void frame()
    {
        // Called from the timer and once before the window is shown: it updates and redraws the
        // whole panel, then outlines the hovered region over the fresh drawing.
        panel->update();
        panel->draw(*canvas);
        // The region under the pointer, outlined.
        if (hover && (hoverHit.child || hoverHit.group)) {
            const Region* r = hoverHit.child ? hoverHit.child : hoverHit.group;
            const ScenarioGauge& p = panel->placement(hover->gauge);
            // Region areas are in gauge background pixels, so they are scaled and offset by the
            // gauge's placement: x 100, scale 2, area x 10 and width 20 give left 120 and right
            // 160.
            const int left = p.x + roundPixel(r->area.x * p.scale), top = p.y + roundPixel(r->area.y * p.scale);
            const int right = p.x + roundPixel((r->area.x + r->area.width) * p.scale);
            const int bottom = p.y + roundPixel((r->area.y + r->area.height) * p.scale);
            HBRUSH brush = CreateSolidBrush(hoverHit.child ? RGB(255, 210, 0) : RGB(0, 200, 255));
            // Two frames, the second one pixel further out, make a 2-pixel outline: yellow for a
            // child region, cyan for a group.
            for (int t = 0; t < 2; ++t) {
                RECT edge{left - t, top - t, right + t, bottom + t};
                FrameRect(canvas->dc(), &edge, brush);
            }
            DeleteObject(brush);
        }
        // Drawing is flushed before invalidating; only the canvas rectangle is repainted, and
        // FALSE skips the background erase that would flicker.
        GdiFlush();
        RECT area{0, 0, canvas->width(), canvas->height()};
        InvalidateRect(window, &area, FALSE);
        refreshTokens();
    }

    void setFromEdit()
    {
        const LRESULT row = SendMessageA(tokenList, LB_GETCURSEL, 0, 0);
        // The selection is checked against `tokens` as well as LB_ERR, since the row must map to a
        // token.
        if (row == LB_ERR || static_cast<std::size_t>(row) >= tokens.size()) {
            setStatus("choose a token in the list first");
            return;
        }
        char text[64] = {};
        GetWindowTextA(valueEdit, text, sizeof text);
        try {
            const double value = parseValue(text);
            // A value that does not parse leaves the variable unchanged and shows the parser's
            // message in the status line.
            panel->set(tokens[static_cast<std::size_t>(row)], value);
            *out << "set " << formatToken(tokens[static_cast<std::size_t>(row)]) << " " << formatValue(value) << "\n";
            out->flush();
            refreshTokens();
        } catch (const Error& error) {
            setStatus(error.what());
        }
    }
};

LRESULT CALLBACK benchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The user data is set only after the window and its controls exist, so messages sent during
    // creation find no Bench and go to the default procedure.
    auto* bench = reinterpret_cast<Bench*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!bench)
        return DefWindowProcA(window, message, wParam, lParam);
    // The coordinates are cast through short so that, with the mouse captured, points left of or
    // above the window come out negative instead of large positive.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const bool onPanel = x >= 0 && y >= 0 && x < bench->canvas->width() && y < bench->canvas->height();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        BitBlt(dc, 0, 0, bench->canvas->width(), bench->canvas->height(), bench->canvas->dc(), 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        // Only the frame timer draws; any other timer id is swallowed.
        if (wParam == frameTimer)
            bench->frame();
        return 0;
    case WM_MOUSEMOVE:
        if (bench->dragging) {
            // While dragging, every move goes to the captured region, even off the canvas, and no
            // hover tracking is done.
            bench->logEvents(bench->panel->drag(bench->dragGauge, bench->dragRegion, x, y));
            return 0;
        }
        if (onPanel)
            bench->pointerAt(x, y);
        else if (bench->hover)
            bench->pointerAt(-1, -1);
        return 0;
    case WM_SETCURSOR:
        // Only the main window's client area gets region cursors; the side controls and the frame
        // keep their own, and returning TRUE stops the default procedure from resetting the
        // cursor.
        if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == window) {
            SetCursor(bench->cursor());
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        if (!onPanel)
            return 0;
        SetFocus(window);
        // Hover is recomputed at the press point, so the region tested below is the one under the
        // button even without an earlier move.
        bench->pointerAt(x, y);
        const Region* child = bench->hoverHit.child;
        if (bench->hover && child && child->handler && (child->mouseFlags & 0x00800000)) {
            // Zones whose handlers read the pointer follow it while the button is held.
            bench->dragging = true;
            bench->dragGauge = bench->hover->gauge;
            bench->dragRegion = child->index;
            // Capture keeps mouse moves and the button-up coming to this window while the drag
            // leaves it.
            SetCapture(window);
        }
        bench->logEvents(bench->panel->press(x, y));
        return 0;
    }
    case WM_LBUTTONUP:
        if (bench->dragging) {
            bench->dragging = false;
            ReleaseCapture();
        }
        return 0;
    case WM_COMMAND:
        // IDOK comes from the default Set button, or from Enter through IsDialogMessage; IDCANCEL
        // comes from Escape and closes the window.
        if (LOWORD(wParam) == IDOK) {
            bench->setFromEdit();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            DestroyWindow(window);
            return 0;
        }
        if (LOWORD(wParam) == tokenListId && HIWORD(wParam) == LBN_SELCHANGE) {
            const LRESULT row = SendMessageA(bench->tokenList, LB_GETCURSEL, 0, 0);
            if (row != LB_ERR && static_cast<std::size_t>(row) < bench->tokens.size()) {
                // Choosing a row copies its current value into the edit box, selects all of it and
                // focuses the box, so typing replaces the value and Enter sets it.
                const std::string value = formatValue(bench->panel->get(bench->tokens[static_cast<std::size_t>(row)]));
                SetWindowTextA(bench->valueEdit, value.c_str());
                SendMessageA(bench->valueEdit, EM_SETSEL, 0, -1);
                SetFocus(bench->valueEdit);
            }
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_DESTROY:
        // The timer is stopped before the loop ends, and the quit message makes GetMessageA return
        // 0 so runBenchWindow can clean up.
        KillTimer(window, frameTimer);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND control(const char* kind, const char* text, DWORD style, int x, int y, int w, int h, HWND parent, int id,
             HFONT font)
{
    // Edit boxes and list boxes (class names starting with E or L) get a sunken client edge; the
    // id goes in the menu parameter, as Windows expects for child windows.
    HWND handle = CreateWindowExA(kind[0] == 'E' || kind[0] == 'L' ? WS_EX_CLIENTEDGE : 0, kind, text,
                                  WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return handle;
}

} // namespace

int runBenchWindow(const std::string& scenarioPath, std::ostream& out)
{
    Panel panel(chosenScenario(scenarioPath));
    Canvas canvas(panel.width(), panel.height());
    Bench bench;
    bench.panel = &panel;
    bench.canvas = &canvas;
    bench.out = &out;
    bench.hand = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND));
    bench.arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    bench.plus = signCursor(true);
    bench.minus = signCursor(false);

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = benchProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = nullptr; // set per region in WM_SETCURSOR
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "panelhostBench";
    RegisterClassA(&windowClass);

    // The side column starts 10 px right of the panel; the body is at least 520 px high so the
    // fixed-height controls fit, and 30 px below it hold the status line. AdjustWindowRect turns
    // that client size into the outer window size.
    const int sideX = panel.width() + 10;
    const int bodyHeight = std::max(panel.height(), 520);
    RECT frame{0, 0, sideX + sideWidth, bodyHeight + 30};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&frame, style, FALSE);
    const std::string title = "panelhost bench - " + panel.scenario().source;
    bench.window = CreateWindowExA(WS_EX_CONTROLPARENT, windowClass.lpszClassName, title.c_str(), style, 0, 0,
                                   frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                   windowClass.hInstance, nullptr);
    if (!bench.window)
        throw Error("bench: cannot create the window (is there a display?)");

    // chooseFont picks the face name given to CreateFontA for the fixed-pitch lists and the
    // proportional labels.
    const FontChoice mono = chooseFont("Courier New", 400, fontInstalled);
    const FontChoice sans = chooseFont("Arial", 400, fontInstalled);
    bench.listFont = CreateFontA(13, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, mono.face.c_str());
    bench.uiFont = CreateFontA(14, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, sans.face.c_str());
    control("STATIC", "Variables the gauges read: choose, type, Enter", 0, sideX, 6, sideWidth - 10, 18,
            bench.window, 0, bench.uiFont);
    bench.tokenList = control("LISTBOX", "", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, sideX, 26, sideWidth - 10, 250,
                              bench.window, tokenListId, bench.listFont);
    bench.valueEdit = control("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, sideX, 282, sideWidth - 90, 22, bench.window,
                              valueEditId, bench.listFont);
    control("BUTTON", "Set", BS_DEFPUSHBUTTON | WS_TABSTOP, sideX + sideWidth - 84, 281, 74, 24, bench.window, IDOK,
            bench.uiFont);
    control("STATIC", "Posted events", 0, sideX, 314, sideWidth - 10, 18, bench.window, 0, bench.uiFont);
    // The event list fills from y 334 down to the bottom of the body; a horizontal extent of 900
    // px lets long event lines scroll sideways.
    bench.eventList = control("LISTBOX", "", WS_VSCROLL | WS_HSCROLL | LBS_NOSEL, sideX, 334, sideWidth - 10,
                              bodyHeight - 334, bench.window, eventListId, bench.listFont);
    SendMessageA(bench.eventList, LB_SETHORIZONTALEXTENT, 900, 0);
    bench.status = control("STATIC", "", SS_LEFTNOWORDWRAP, 6, bodyHeight + 6, sideX + sideWidth - 12, 20,
                           bench.window, statusId, bench.uiFont);

    // From here on benchProc handles messages with the Bench; the first frame is drawn and the
    // list filled before the window is shown, so the first paint has content.
    SetWindowLongPtrA(bench.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bench));
    bench.frame();
    bench.refreshTokens();
    ShowWindow(bench.window, SW_SHOW);
    UpdateWindow(bench.window);
    POINT origin{0, 0};
    ClientToScreen(bench.window, &origin);
    // The screen position of the canvas origin is printed, so anything reading the output can turn
    // panel pixels into screen points.
    out << "bench: panel at screen " << origin.x << "," << origin.y << ", " << panel.width() << " x "
        << panel.height() << "\n";
    out.flush();
    SetTimer(bench.window, frameTimer, 16, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // IsDialogMessageA gives the window dialog keys (Tab between controls, Enter for the
        // default button, Escape for cancel); the messages it handles are not dispatched again.
        if (IsDialogMessageA(bench.window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DeleteObject(bench.listFont);
    DeleteObject(bench.uiFont);
    // Only the two cursors made by CreateCursor are destroyed; the hand and arrow come from
    // LoadCursorA.
    DestroyCursor(bench.plus);
    DestroyCursor(bench.minus);
    out << "bench: closed\n";
    // Violations go to `out` here, unlike the other commands, which send them to `err`.
    return reportViolations(panel.violations(), out);
}

} // namespace ph
