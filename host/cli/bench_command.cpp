// `panelhost bench [SCENARIO]`: the panel in a window; with --measure, no window:
// the time per frame and per callback call.
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "draw/bench.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

namespace ph {

namespace {

class BenchCommand : public Command {
public:
    explicit BenchCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("bench", "open the panel in a window: press the controls, edit variables, watch events");
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("scenario", scenario_, "scenario file (default: the built-in panel)");
        subcommand->add_flag("--measure", measure_, "no window: report the time per frame and per callback call");
        subcommand->add_option("--frames", frames_, "frames to time with --measure (default 200)")
            ->check(CLI::Range(1, 1000000));
        subcommand->add_option("--calls", calls_, "calls of each callback to time with --measure (default 20000)")
            ->check(CLI::Range(1, 100000000));
    }

    bool runsInWorker() const override { return true; }

    int run(std::ostream& out, std::ostream& err) override
    {
        if (measure_) {
            measurePanel(chosenScenario(scenario_), std::max(frames_, 1), std::max(calls_, 1), out);
            return 0;
        }
        return reportViolations(
            runBenchWindow(chosenScenario(scenario_), out, [&](Panel& panel) { warnAboutPanel(panel, err); }), out);
    }

private:
    std::string scenario_;
    bool measure_ = false;
    int frames_ = 200;
    int calls_ = 20000;
};

} // namespace

std::unique_ptr<Command> benchCommand(CLI::App& app)
{
    return std::make_unique<BenchCommand>(app);
}

} // namespace ph
