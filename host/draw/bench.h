// The bench: the panel of a scenario in a window that takes mouse presses, with a
// side panel of variables and posted events (bench_window.cpp); and, without a
// window, the time per frame and per callback call of gauges run in this process
// (measure.cpp).
#pragma once

#include "draw/panel.h"
#include "draw/scenario.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace ph {

// What the bench window leaves once it closes: every guard the gauges broke, and
// the line of every gauge that died on it ("PATH: the module ...").
struct BenchOutcome {
    std::vector<std::string> violations;
    std::vector<std::string> deaths;
};
// The interactive bench window, its gauges where `options` says (each in a worker
// of its own for the command line: a gauge that dies goes dark alone, with its
// reason over it, and R loads it again). `loaded` is told of the panel once its
// gauges are loaded, before the window opens (the command line warns about the
// scenario there).
BenchOutcome runBenchWindow(const Scenario& scenario, std::ostream& out, const PanelOptions& options,
                            const std::function<void(Panel&)>& loaded = {});
// Where the bench window puts its parts, for a panel of `panelWidth` x
// `panelHeight` in a client area of at most `roomWidth` x `roomHeight` (the
// work area of the screen the window opens on, less the window's frame): the side
// panel beside the panel, narrowed from its widest down to its least width as
// the room asks, then the panel shown smaller, as much as it takes to fit.
struct BenchLayout {
    double scale = 1;                   // window pixels per panel pixel, at most 1
    int panelWidth = 0, panelHeight = 0; // the panel as shown
    int sideX = 0, sideWidth = 0;       // the side panel's column
    int bodyHeight = 0;                 // the panel's and the side panel's; the status line below
    int width = 0, height = 0;          // the client area
    static constexpr int sideMost = 470, sideLeast = 300, gap = 10, statusHeight = 30, listsLeast = 340;
};
BenchLayout benchLayout(int panelWidth, int panelHeight, int roomWidth, int roomHeight);
// The figures of `bench --measure`, written to `out`.
void measurePanel(const Scenario& scenario, int frames, int calls, std::ostream& out);

} // namespace ph
