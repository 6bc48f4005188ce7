// The bench: the panel of a scenario in a window that takes mouse presses, with a
// side panel of variables and posted events (bench_window.cpp); and, without a
// window, the time per frame and per callback call (measure.cpp).
#pragma once

#include "draw/scenario.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace ph {

class Panel;

// The interactive bench window; returns every guard the gauges broke once the
// window closes. `loaded` is told of the panel once its gauges are loaded, before
// the window opens (the command line warns about the scenario there).
std::vector<std::string> runBenchWindow(const Scenario& scenario, std::ostream& out,
                                        const std::function<void(Panel&)>& loaded = {});
// The figures of `bench --measure`, written to `out`.
void measurePanel(const Scenario& scenario, int frames, int calls, std::ostream& out);

} // namespace ph
