// The seeing and trying commands of panelhost: `render` (one gauge into a PNG),
// `panel` (all gauges of a scenario into a PNG) and `bench` (the panel in a window
// that takes mouse presses, with a side panel of variables and posted events; or,
// with --measure, the time per frame and per callback call).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ph {

class PanelCommands {
public:
    // Adds the three subcommands to `app`; their options are bound to this object.
    explicit PanelCommands(CLI::App& app);
    // Whether one of them was chosen on the command line.
    bool chosen() const;
    // Runs the chosen one; returns the exit code (0 success, 1 bad input, 2 a gauge
    // broke a guard).
    int run(std::ostream& out, std::ostream& err);

private:
    CLI::App* render_ = nullptr;
    CLI::App* panel_ = nullptr;
    CLI::App* bench_ = nullptr;
    std::string module_, output_, scenario_;
    std::vector<std::string> sets_;
    double scale_ = 1;
    bool regions_ = false;
    bool printScenario_ = false;
    bool measure_ = false;
    int frames_ = 200;
    int calls_ = 20000;
};

// The interactive bench window; returns the exit code when the window closes.
int runBenchWindow(const std::string& scenarioPath, std::ostream& out);
// The figures of `bench --measure`, written to `out`.
int measurePanel(const std::string& scenarioPath, int frames, int calls, std::ostream& out);

} // namespace ph
