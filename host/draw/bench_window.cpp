// The bench window: the panel drawn every 16 ms, mouse presses and drags sent
// through each gauge's region list as the host does, a side panel to choose a
// variable and type its value, and the log of posted events. A gauge whose module
// kills its worker goes dark with its reason over it, the log says so, the others
// go on; R loads it again in a fresh worker (or the gauge under the pointer). The
// module files are watched: a gauge whose file is rebuilt loads again by itself,
// its code and its bitmaps.
#include "draw/bench.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "draw/fonts.h"
#include "draw/geometry.h"
#include "draw/panel.h"
#include "draw/render.h"
#include "read/layout.h"
#include "run/interrupt.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace ph {

namespace L = layout;

namespace {

std::string describe(const PanelEvent& p)
{
    std::string text = p.gauge + "  " + hex(p.event.eventId) + " " + std::to_string(p.event.value) + "  ";
    if (p.changes.empty())
        text += "no change";
    for (std::size_t i = 0; i < p.changes.size(); ++i)
        text += (i ? ", " : "-> ") + formatToken(p.changes[i].first) + "=" + shortNumber(p.changes[i].second);
    return text + "  (" + p.event.source + ")";
}

} // namespace


namespace {

enum ControlId : int {
    tokenListId = 101,
    valueEditId = 102,
    eventListId = 104,
    statusId = 105,
};

constexpr UINT frameTimer = 1;
constexpr UINT watchTimer = 2;
constexpr int reloadCommand = 201; // the R accelerator

// How often the module files are looked at, and how long a changed file must stay
// the same before it is loaded (a linker writes a module in several goes).
constexpr UINT watchMs = 100;
constexpr DWORD stableMs = 200;

// What the watcher compares: a module file's last write time and size.
struct FileStamp {
    bool exists = false;
    ULONGLONG written = 0, size = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return {};
    return {true, (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime,
            (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

// One gauge's module file as the watcher last saw it, and as it was last loaded.
struct FileWatch {
    FileStamp loaded, seen;
    DWORD seenAt = 0; // when `seen` was first seen
};

// Cursor kinds as this host shows them: 5 a hand (operate the control), 1 a plus
// (increase: the lower, "more" zones), 2 a minus (decrease: the upper, "less"
// zones); anything else the arrow.
HCURSOR signCursor(bool plus)
{
    BYTE andPlane[32 * 4], xorPlane[32 * 4];
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            auto inBar = [&](int margin) {
                const bool across = x >= 6 - margin && x <= 25 + margin && y >= 14 - margin && y <= 17 + margin;
                const bool down = plus && y >= 6 - margin && y <= 25 + margin && x >= 14 - margin && x <= 17 + margin;
                return across || down;
            };
            const bool white = inBar(0), black = !white && inBar(1);
            const int byte = y * 4 + x / 8;
            const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
            if (x % 8 == 0)
                andPlane[byte] = 0xFF, xorPlane[byte] = 0;
            if (white || black)
                andPlane[byte] = static_cast<BYTE>(andPlane[byte] & ~bit);
            if (white)
                xorPlane[byte] = static_cast<BYTE>(xorPlane[byte] | bit);
        }
    return CreateCursor(GetModuleHandleA(nullptr), 16, 16, 32, 32, andPlane, xorPlane);
}

struct Bench {
    Panel* panel = nullptr;
    Canvas* canvas = nullptr;
    BenchLayout layout;                              // the panel shown at layout.scale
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
    bool tracking = false;                           // a WM_MOUSELEAVE is asked for
    std::size_t dragGauge = 0, dragRegion = 0;
    bool closing = false;
    std::vector<char> deadSeen;                      // by gauge: its death logged
    std::vector<std::string> deaths;                 // every death, "path: the module ..."
    std::vector<FileWatch> watches;                  // by gauge

    static constexpr const char* hint =
        "R: load a dead gauge again (or the gauge under the pointer); a rebuilt module loads by itself";

    void logLine(const std::string& line)
    {
        SendMessageA(eventList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        fitWidth(eventList, line);
        const LRESULT count = SendMessageA(eventList, LB_GETCOUNT, 0, 0);
        if (count > 0)
            SendMessageA(eventList, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
    }

    // A gauge that died since the last frame: in the log, on the output, in the
    // status line.
    void noteDeaths()
    {
        deadSeen.resize(panel->size(), 0);
        for (std::size_t i = 0; i < panel->size(); ++i) {
            const Gauge& gauge = panel->gauge(i);
            if (gauge.dead() == static_cast<bool>(deadSeen[i]))
                continue;
            deadSeen[i] = gauge.dead();
            if (!gauge.dead())
                continue;
            const std::string line = unixPaths(gauge.path() + ": " + gauge.death());
            deaths.push_back(line);
            *out << "dead " << line << "\n";
            out->flush();
            logLine(gauge.name() + " died: " + gauge.death() + " (R loads it again)");
            setStatus(gauge.name() + " died: " + gauge.death() + "   R loads it again");
        }
    }

    // R: the gauge under the pointer, or else the first dead one, loaded again from
    // its file in a fresh worker with the panel's variables.
    void reloadGauge()
    {
        std::optional<std::size_t> chosen;
        if (hover)
            chosen = hover->gauge;
        for (std::size_t i = 0; i < panel->size() && !chosen; ++i)
            if (panel->gauge(i).dead())
                chosen = i;
        if (!chosen) {
            setStatus(std::string("no gauge to load again: none is dead and none is under the pointer"));
            return;
        }
        loadAgain(*chosen);
    }

    // A gauge loaded again from its file as it is now: its code, its bitmaps and
    // its records; the variables stay. A file that cannot be used leaves it dead
    // with the reason on its plate.
    void loadAgain(std::size_t chosen)
    {
        if (chosen < watches.size())
            watches[chosen].loaded = watches[chosen].seen = stampOf(panel->gauge(chosen).path());
        const std::string name = panel->gauge(chosen).name();
        setStatus("loading " + name + " again ...");
        UpdateWindow(status);
        *out << "reload " << name << "\n";
        out->flush();
        try {
            panel->reload(chosen, true);
            // A new life: dying again is news.
            deadSeen.resize(panel->size(), 0);
            deadSeen[chosen] = 0;
            if (!panel->gauge(chosen).dead()) {
                const std::string now = panel->gauge(chosen).name();
                logLine(now + " loaded again");
                setStatus(now + " loaded again");
                *out << "loaded " << now << "\n";
                out->flush();
            }
        } catch (const Error& error) {
            setStatus(error.what());
            logLine(std::string(error.what()));
        }
        // The region records under the pointer are the new load's (or none).
        if (dragging && dragGauge == chosen) {
            dragging = false;
            ReleaseCapture();
        }
        try {
            hoverHit = hover ? panel->hit(*hover) : Hit{};
        } catch (const Error&) {
            hoverHit = Hit{};
        }
        noteDeaths();
        refreshTokens();
    }

    // The module files, looked at every watchMs: a file whose time or size changed
    // and then stayed the same for stableMs is loaded again. A file that is gone
    // (being rewritten) is waited for.
    void watchFiles()
    {
        const DWORD now = GetTickCount();
        watches.resize(panel->size());
        for (std::size_t i = 0; i < panel->size() && !closing; ++i) {
            FileWatch& w = watches[i];
            const FileStamp stamp = stampOf(panel->gauge(i).path());
            if (!(stamp == w.seen)) {
                w.seen = stamp;
                w.seenAt = now;
                continue;
            }
            if (!stamp.exists || stamp == w.loaded || now - w.seenAt < stableMs)
                continue;
            *out << "rebuilt " << unixPaths(panel->gauge(i).path()) << "\n";
            out->flush();
            loadAgain(i);
        }
    }

    // Widens a list box's scroll range to its longest line, so no column is cut.
    void fitWidth(HWND list, const std::string& line)
    {
        HDC dc = GetDC(list);
        HGDIOBJ previous = SelectObject(dc, listFont);
        SIZE size{0, 0};
        GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
        SelectObject(dc, previous);
        ReleaseDC(list, dc);
        const LRESULT now = SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0);
        if (size.cx + 8 > now)
            SendMessageA(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(size.cx + 8), 0);
    }

    void refreshTokens()
    {
        if (!tokens.empty() && shown == panel->variables())
            return;
        shown = panel->variables();
        const LRESULT selected = SendMessageA(tokenList, LB_GETCURSEL, 0, 0);
        const LRESULT top = SendMessageA(tokenList, LB_GETTOPINDEX, 0, 0);
        SendMessageA(tokenList, WM_SETREDRAW, FALSE, 0);
        SendMessageA(tokenList, LB_RESETCONTENT, 0, 0);
        tokens.clear();
        for (const auto& [token, readers] : panel->tokensRead()) {
            std::string line = padded(formatToken(token), 8) + padded(shortNumber(panel->get(token)), 13);
            for (std::size_t i = 0; i < readers.size(); ++i)
                line += (i ? ", " : "") + readers[i];
            SendMessageA(tokenList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
            fitWidth(tokenList, line);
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
            fitWidth(eventList, line);
        }
        out->flush();
        const LRESULT count = SendMessageA(eventList, LB_GETCOUNT, 0, 0);
        if (count > 500)
            SendMessageA(eventList, LB_DELETESTRING, 0, 0);
        if (count > 0)
            SendMessageA(eventList, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
        refreshTokens();
    }

    void setStatus(const std::string& text) { SetWindowTextA(status, text.c_str()); }

    // While a lever is dragged: where the pointer is in the dragged gauge's
    // background pixels, in the status line and on the output.
    void dragAt(int x, int y)
    {
        const ScenarioGauge& p = panel->placement(dragGauge);
        const int gx = static_cast<int>(std::floor((x - p.x) / p.scale));
        const int gy = static_cast<int>(std::floor((y - p.y) / p.scale));
        const std::string text = panel->gauge(dragGauge).name() + " (" + std::to_string(gx) + ", " +
                                 std::to_string(gy) + ")   dragging region #" + std::to_string(dragRegion + 1);
        setStatus(text);
        *out << "drag " << text << "\n";
        out->flush();
    }

    // Closes at once: no more frames and the message loop told to end. The window
    // is not hidden or destroyed here: under Wine without a window manager that
    // waits seconds for the X server; it goes with the process.
    void close()
    {
        if (closing)
            return;
        closing = true;
        KillTimer(window, frameTimer);
        PostQuitMessage(0);
    }

    void pointerAt(int x, int y)
    {
        hover = panel->locate(x, y);
        hoverHit = hover ? panel->hit(*hover) : Hit{};
        std::string text = hint;
        if (hover && panel->gauge(hover->gauge).dead()) {
            const Gauge& gauge = panel->gauge(hover->gauge);
            text = gauge.name() + " died: " + gauge.death() + "   R loads it again";
        } else if (hover) {
            text = panel->gauge(hover->gauge).name() + " (" + std::to_string(hover->x) + ", " +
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
        std::string region = hover ? panel->gauge(hover->gauge).name() : std::string("nothing");
        if (hover)
            region += " help " + hex(hoverHit.helpId) +
                      (hoverHit.child ? " region #" + std::to_string(hoverHit.child->index + 1) + " cursor " +
                                            std::to_string(hoverHit.child->cursor)
                                      : std::string(" no region"));
        if (region != lastHover) {
            lastHover = region;
            *out << "hover " << region << "\n";
            out->flush();
        }
    }

    HCURSOR cursor() const
    {
        if (!hoverHit.child)
            return arrow;
        switch (hoverHit.child->cursor) {
        case L::cursor::hand: return hand;
        case L::cursor::increase: return plus;
        case L::cursor::decrease: return minus;
        default: return arrow;
        }
    }

    void frame()
    {
        panel->update();
        noteDeaths();
        panel->draw(*canvas);
        // The region under the pointer, outlined.
        if (hover && (hoverHit.child || hoverHit.group)) {
            const Region* r = hoverHit.child ? hoverHit.child : hoverHit.group;
            const ScenarioGauge& p = panel->placement(hover->gauge);
            const int left = p.x + roundPixel(r->area.x * p.scale), top = p.y + roundPixel(r->area.y * p.scale);
            const int right = p.x + roundPixel((r->area.x + r->area.width) * p.scale);
            const int bottom = p.y + roundPixel((r->area.y + r->area.height) * p.scale);
            HBRUSH brush = CreateSolidBrush(hoverHit.child ? RGB(255, 210, 0) : RGB(0, 200, 255));
            for (int t = 0; t < 2; ++t) {
                RECT edge{left - t, top - t, right + t, bottom + t};
                FrameRect(canvas->dc(), &edge, brush);
            }
            DeleteObject(brush);
        }
        GdiFlush();
        RECT area{0, 0, layout.panelWidth, layout.panelHeight};
        InvalidateRect(window, &area, FALSE);
        refreshTokens();
    }

    void setFromEdit()
    {
        const LRESULT row = SendMessageA(tokenList, LB_GETCURSEL, 0, 0);
        if (row == LB_ERR || static_cast<std::size_t>(row) >= tokens.size()) {
            setStatus("choose a token in the list first");
            return;
        }
        char text[64] = {};
        GetWindowTextA(valueEdit, text, sizeof text);
        try {
            const double value = parseValue(text);
            panel->set(tokens[static_cast<std::size_t>(row)], value);
            *out << "set " << formatToken(tokens[static_cast<std::size_t>(row)]) << " " << shortNumber(value) << "\n";
            out->flush();
            refreshTokens();
        } catch (const Error& error) {
            setStatus(error.what());
        }
    }
};

LRESULT CALLBACK benchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* bench = reinterpret_cast<Bench*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!bench)
        return DefWindowProcA(window, message, wParam, lParam);
    // The pointer in panel pixels: the window shows the panel at layout.scale.
    const double scale = bench->layout.scale;
    const int x = static_cast<int>(std::floor(static_cast<short>(LOWORD(lParam)) / scale));
    const int y = static_cast<int>(std::floor(static_cast<short>(HIWORD(lParam)) / scale));
    const bool onPanel = x >= 0 && y >= 0 && x < bench->canvas->width() && y < bench->canvas->height();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (scale == 1) {
            BitBlt(dc, 0, 0, bench->canvas->width(), bench->canvas->height(), bench->canvas->dc(), 0, 0, SRCCOPY);
        } else {
            SetStretchBltMode(dc, HALFTONE);
            SetBrushOrgEx(dc, 0, 0, nullptr);
            StretchBlt(dc, 0, 0, bench->layout.panelWidth, bench->layout.panelHeight, bench->canvas->dc(), 0, 0,
                       bench->canvas->width(), bench->canvas->height(), SRCCOPY);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        // Ctrl-C closes the window as Escape does (the command then exits 130).
        if (wParam == frameTimer && interrupted())
            bench->close();
        else if (wParam == frameTimer)
            bench->frame();
        if (wParam == watchTimer)
            bench->watchFiles();
        return 0;
    case WM_MOUSEMOVE:
        if (!bench->tracking) {
            // Ask for WM_MOUSELEAVE: the pointer may leave the window, or move onto
            // a control of the side panel, without another move over the panel.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            bench->tracking = TrackMouseEvent(&track);
        }
        if (bench->dragging) {
            bench->dragAt(x, y);
            bench->logEvents(bench->panel->drag(bench->dragGauge, bench->dragRegion, x, y));
            return 0;
        }
        if (onPanel)
            bench->pointerAt(x, y);
        else if (bench->hover)
            bench->pointerAt(-1, -1);
        return 0;
    case WM_MOUSELEAVE:
        bench->tracking = false;
        if (!bench->dragging && bench->hover)
            bench->pointerAt(-1, -1);
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT && reinterpret_cast<HWND>(wParam) == window) {
            SetCursor(bench->cursor());
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        if (!onPanel)
            return 0;
        SetFocus(window);
        bench->pointerAt(x, y);
        const Region* child = bench->hoverHit.child;
        if (bench->hover && child && child->handler && (child->mouseFlags & L::mouseFlag::drag)) {
            // Zones whose handlers read the pointer follow it while the button is held.
            bench->dragging = true;
            bench->dragGauge = bench->hover->gauge;
            bench->dragRegion = child->index;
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
        if (LOWORD(wParam) == IDOK) {
            bench->setFromEdit();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            bench->close();
            return 0;
        }
        if (LOWORD(wParam) == reloadCommand) {
            bench->reloadGauge();
            return 0;
        }
        if (LOWORD(wParam) == tokenListId && HIWORD(wParam) == LBN_SELCHANGE) {
            const LRESULT row = SendMessageA(bench->tokenList, LB_GETCURSEL, 0, 0);
            if (row != LB_ERR && static_cast<std::size_t>(row) < bench->tokens.size()) {
                const std::string value = shortNumber(bench->panel->get(bench->tokens[static_cast<std::size_t>(row)]));
                SetWindowTextA(bench->valueEdit, value.c_str());
                SendMessageA(bench->valueEdit, EM_SETSEL, 0, -1);
                SetFocus(bench->valueEdit);
            }
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            bench->close();
            return 0;
        }
        break;
    case WM_CLOSE:
        bench->close();
        return 0;
    case WM_DESTROY:
        KillTimer(window, frameTimer);
        bench->closing = true;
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
    HWND handle = CreateWindowExA(kind[0] == 'E' || kind[0] == 'L' ? WS_EX_CLIENTEDGE : 0, kind, text,
                                  WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return handle;
}

} // namespace

BenchLayout benchLayout(int panelWidth, int panelHeight, int roomWidth, int roomHeight)
{
    BenchLayout layout;
    panelWidth = std::max(panelWidth, 1);
    panelHeight = std::max(panelHeight, 1);
    layout.sideWidth = std::clamp(roomWidth - panelWidth - BenchLayout::gap, BenchLayout::sideLeast,
                                  BenchLayout::sideMost);
    // The lists keep their least height while the room has it; a lower room shortens them too.
    const int listsHeight = std::clamp(roomHeight - BenchLayout::statusHeight, 160, BenchLayout::listsLeast);
    const double across = static_cast<double>(roomWidth - BenchLayout::gap - layout.sideWidth) / panelWidth;
    const double down = static_cast<double>(roomHeight - BenchLayout::statusHeight) / panelHeight;
    // No smaller than a tenth: a panel that small is no longer worth showing.
    layout.scale = std::max(std::min({1.0, across, down}), 0.1);
    layout.panelWidth = static_cast<int>(std::floor(panelWidth * layout.scale));
    layout.panelHeight = static_cast<int>(std::floor(panelHeight * layout.scale));
    layout.sideX = layout.panelWidth + BenchLayout::gap;
    layout.bodyHeight = std::max(layout.panelHeight, listsHeight);
    layout.width = layout.sideX + layout.sideWidth;
    layout.height = layout.bodyHeight + BenchLayout::statusHeight;
    return layout;
}

BenchOutcome runBenchWindow(const Scenario& scenario, std::ostream& out, const PanelOptions& options,
                            const std::function<void(Panel&)>& loaded)
{
    // The module files as they were before loading: a change from here on is a
    // rebuild, even one made while the gauges load.
    std::vector<FileWatch> watches;
    for (const ScenarioGauge& g : scenario.gauges)
        watches.push_back({stampOf(g.path), stampOf(g.path), GetTickCount()});
    Panel panel(scenario, options);
    if (loaded)
        loaded(panel);
    Canvas canvas(panel.width(), panel.height());
    Bench bench;
    bench.panel = &panel;
    bench.canvas = &canvas;
    bench.out = &out;
    bench.watches = std::move(watches);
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

    // The window fits the work area of the screen it opens on (the primary one: it
    // opens at the work area's top-left corner), less its frame.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT work{0, 0, 1366, 768};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    RECT edges{0, 0, 0, 0};
    AdjustWindowRect(&edges, style, FALSE);
    bench.layout = benchLayout(panel.width(), panel.height(), (work.right - work.left) - (edges.right - edges.left),
                               (work.bottom - work.top) - (edges.bottom - edges.top));
    const BenchLayout& layout = bench.layout;
    const int sideX = layout.sideX, sideWidth = layout.sideWidth, bodyHeight = layout.bodyHeight;
    const int tokenRows = bodyHeight - 26 - 100;
    RECT frame{0, 0, layout.width, layout.height};
    AdjustWindowRect(&frame, style, FALSE);
    const std::string title = "panelhost bench - " + panel.scenario().source;
    bench.window = CreateWindowExA(WS_EX_CONTROLPARENT, windowClass.lpszClassName, title.c_str(), style, work.left,
                                   work.top, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                   windowClass.hInstance, nullptr);
    if (!bench.window)
        throw Error("bench: cannot create the window (is there a display?)");

    const FontChoice mono = chooseFont("Courier New", 400, fontInstalled);
    const FontChoice sans = chooseFont("Arial", 400, fontInstalled);
    bench.listFont = CreateFontA(13, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, mono.face.c_str());
    bench.uiFont = CreateFontA(14, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, sans.face.c_str());
    control("STATIC", "Variables the gauges read: choose, type, Enter", 0, sideX, 6, sideWidth - 10, 18,
            bench.window, 0, bench.uiFont);
    // Token list and events share the height: tokens about three fifths.
    const int tokenHeight = tokenRows * 3 / 5, editY = 26 + tokenHeight + 6, eventsY = editY + 32 + 20;
    bench.tokenList = control("LISTBOX", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                              sideX, 26, sideWidth - 10, tokenHeight, bench.window, tokenListId, bench.listFont);
    bench.valueEdit = control("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, sideX, editY, sideWidth - 90, 22, bench.window,
                              valueEditId, bench.listFont);
    control("BUTTON", "Set", BS_DEFPUSHBUTTON | WS_TABSTOP, sideX + sideWidth - 84, editY - 1, 74, 24, bench.window,
            IDOK, bench.uiFont);
    control("STATIC", "Posted events", 0, sideX, eventsY - 20, sideWidth - 10, 18, bench.window, 0, bench.uiFont);
    bench.eventList = control("LISTBOX", "", LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | LBS_NOSEL, sideX,
                              eventsY, sideWidth - 10, bodyHeight - eventsY, bench.window, eventListId, bench.listFont);
    bench.status = control("STATIC", "", SS_LEFTNOWORDWRAP, 6, bodyHeight + 6, sideX + sideWidth - 12, 20,
                           bench.window, statusId, bench.uiFont);

    SetWindowLongPtrA(bench.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bench));
    bench.frame();
    bench.refreshTokens();
    bench.setStatus(Bench::hint);
    ShowWindow(bench.window, SW_SHOW);
    UpdateWindow(bench.window);
    POINT origin{0, 0};
    ClientToScreen(bench.window, &origin);
    out << "bench: panel at screen " << origin.x << "," << origin.y << ", " << panel.width() << " x "
        << panel.height() << "\n";
    RECT window{0, 0, 0, 0};
    GetWindowRect(bench.window, &window);
    out << "bench: window " << window.left << "," << window.top << " to " << window.right << "," << window.bottom
        << " in the work area " << work.left << "," << work.top << " to " << work.right << "," << work.bottom
        << ", the panel shown at scale " << shortNumber(layout.scale) << "\n";
    out.flush();
    SetTimer(bench.window, frameTimer, 16, nullptr);
    SetTimer(bench.window, watchTimer, watchMs, nullptr);
    // R, with or without Shift, whatever control has the focus: an accelerator of
    // the window, seen before any control's own key handling (the value box takes
    // numbers, never an R).
    ACCEL keys[] = {{FVIRTKEY, 'R', reloadCommand}, {FVIRTKEY | FSHIFT, 'R', reloadCommand}};
    HACCEL accelerators = CreateAcceleratorTableA(keys, 2);

    MSG message;
    while (!bench.closing && GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Ctrl+A in the value box selects its text, as in most edit boxes.
        if (message.message == WM_KEYDOWN && message.hwnd == bench.valueEdit && message.wParam == 'A' &&
            (GetKeyState(VK_CONTROL) & 0x8000)) {
            SendMessageA(bench.valueEdit, EM_SETSEL, 0, -1);
            continue;
        }
        if (TranslateAcceleratorA(bench.window, accelerators, &message))
            continue;
        if (IsDialogMessageA(bench.window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    SetWindowLongPtrA(bench.window, GWLP_USERDATA, 0);
    DestroyAcceleratorTable(accelerators);
    DeleteObject(bench.listFont);
    DeleteObject(bench.uiFont);
    DestroyCursor(bench.plus);
    DestroyCursor(bench.minus);
    out << "bench: closed\n";
    return {panel.violations(), bench.deaths};
}

} // namespace ph
