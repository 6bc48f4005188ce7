// `bench --measure`: the time per frame of a whole panel (update, then draw: the
// panel redraws only the gauges whose outcomes changed), the draw when every gauge
// changed, each gauge's share, and the cost of every callback called straight through its
// pointer, beside an empty stdcall callback called the same way (absolute times
// differ between machines; the ratio to the empty call does not). Callbacks and the
// empty call are timed in interleaved batches and each figure is its fastest batch,
// so that other work on the machine inflates neither side of the ratio.
#include "draw/bench.h"

#include "base/text.h"
#include "draw/panel.h"
#include "draw/render.h"
#include "read/layout.h"
#include "run/services.h"

#include <windows.h>

#include <algorithm>
#include <ostream>

namespace ph {

namespace L = layout;

namespace {

using ValueFunction = double(__stdcall*)(std::uint32_t record);
using StringFunction = double(__stdcall*)(double value);

// The baseline: a callback that does nothing, called the same way.
double __stdcall emptyValueCallback(std::uint32_t)
{
    return 0;
}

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

// Seconds per call of `n` calls of the empty callback.
double timeEmptyCalls(int n)
{
    ValueFunction volatile empty = emptyValueCallback;
    const LARGE_INTEGER a = now();
    for (int i = 0; i < n; ++i)
        empty(0);
    return seconds(a, now()) / n;
}

} // namespace

void measurePanel(const Scenario& scenario, int frames, int calls, std::ostream& out)
{
    Panel panel(scenario);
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
        GdiFlush();
        const LARGE_INTEGER c = now();
        updateTime += seconds(a, b);
        drawTime += seconds(b, c);
    }
    // The same frames with every gauge redrawn, as when every outcome changed.
    double redrawTime = 0;
    for (int i = 0; i < frames; ++i) {
        panel.redrawAll();
        const LARGE_INTEGER a = now();
        panel.draw(canvas);
        GdiFlush();
        redrawTime += seconds(a, now());
    }
    out << "panel " << panel.scenario().source << ": " << panel.size() << " gauges, " << panel.width() << " x "
        << panel.height() << " pixels, gauges at their scenario scales\n";
    out << "whole panel, mean of " << frames << " frames:\n";
    out << "  update (variables, callbacks, the host's guards)  " << fixed(updateTime / frames * 1e6, 9) << " us\n";
    out << "  draw (panel artwork, then every gauge)            " << fixed(drawTime / frames * 1e6, 9) << " us\n";
    out << "  frame                                             " << fixed((updateTime + drawTime) / frames * 1e6, 9)
        << " us\n";
    out << "  every gauge changed: its draw (all redrawn)       " << fixed(redrawTime / frames * 1e6, 9) << " us\n";

    // Callbacks are timed in batches of at most `batch` calls.
    const int batch = std::min(calls, 1000);
    double emptyPerCall = timeEmptyCalls(batch);
    out << "each gauge, mean of " << frames << " frames (draw at the scenario scale); each callback: its fastest batch of "
        << batch << " calls,\n"
        << "and that as a multiple of the fastest batch of empty calls run beside its batches:\n";
    out << "  gauge      update us    draw us   callbacks   ns per callback call   empty calls\n";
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
        host.clearServiceCalls();
        // Every callback of the gauge, called straight through its pointer as a
        // host calls it, with the records as the last update left them, in batches;
        // each figure is its fastest batch (what the machine's other work did not
        // slow down). An empty-call batch runs before each one: the callback's
        // multiple of the empty call is taken against the fastest of those, so both
        // sides of the ratio come from the same moments of the run.
        int callbacks = 0;
        double callTime = 0, multiples = 0;
        {
            ActiveHost active(host);
            for (const Element& e : host.elements()) {
                for (std::size_t k = 0; k < e.callbacks.size(); ++k) {
                    if (!e.callbacks[k])
                        continue;
                    ++callbacks;
                    double fastest = 0, emptyBeside = 0;
                    for (int done = 0; done < calls; done += batch) {
                        const int n = std::min(batch, calls - done);
                        const double empty = timeEmptyCalls(n);
                        emptyBeside = done == 0 ? empty : std::min(emptyBeside, empty);
                        emptyPerCall = std::min(emptyPerCall, empty);
                        // The host's record of service calls is cleared before each
                        // batch, as a frame clears it.
                        host.clearServiceCalls();
                        const LARGE_INTEGER a = now();
                        if (e.kind == L::kind::string) {
                            const auto f = reinterpret_cast<StringFunction>(static_cast<std::uintptr_t>(e.callbacks[k]));
                            const double value = host.get(e.variables[0].token);
                            for (int i = 0; i < n; ++i)
                                f(value);
                        } else {
                            const auto f = reinterpret_cast<ValueFunction>(static_cast<std::uintptr_t>(e.callbacks[k]));
                            const std::uint32_t record = e.variables.at(k).address;
                            for (int i = 0; i < n; ++i)
                                f(record);
                        }
                        const double perCall = seconds(a, now()) / n;
                        fastest = done == 0 ? perCall : std::min(fastest, perCall);
                    }
                    callTime += fastest;
                    multiples += fastest / emptyBeside;
                    host.clearServiceCalls();
                }
            }
        }
        host.clearEvents();
        out << "  " << padded(host.header().name, 9) << fixed(update / frames * 1e6, 9) << fixed(draw / frames * 1e6, 11)
            << std::string(4, ' ') << fixed(callbacks, 8, 0) << "   "
            << (callbacks ? fixed(callTime / callbacks * 1e9, 12) + fixed(multiples / callbacks, 23)
                          : std::string("           -                      -"))
            << "\n";
    }
    emptyPerCall = std::min(emptyPerCall, timeEmptyCalls(std::min(batch, calls)));
    out << "  an empty stdcall callback through the same kind of pointer:  " << fixed(emptyPerCall * 1e9, 1)
        << " ns per call\n";
}

} // namespace ph
