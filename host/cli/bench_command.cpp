// `panelhost bench [SCENARIO]`: the panel in a window, each gauge in a worker
// process of its own (R loads a dead one again); with --measure, no window: the
// time per frame and per callback call.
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
        subcommand = app.add_subcommand(
            "bench", "open the panel in a window: press the controls, edit variables, watch events; each gauge runs in "
                     "a worker of its own, a gauge that dies shows why, and R loads it (or the one under the pointer) "
                     "again");
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("scenario", scenario_, "scenario file (default: the built-in panel)");
        subcommand->add_flag("--measure", measure_, "no window: report the time per frame and per callback call");
        checkNumber(subcommand->add_option("--frames", frames_, "frames to time with --measure (default 200)"),
                    {1, 1e6, "a whole number of frames", true});
        checkNumber(
            subcommand->add_option("--calls", calls_, "calls of each callback to time with --measure (default 20000)"),
            {1, 1e8, "a whole number of calls", true});
    }

    // --measure times update and draw in one worker with the gauges in it (the
    // host's own cost, no messages between processes); the window runs here, each
    // gauge in a worker of its own.
    bool runsInWorker() const override { return measure_; }

    int run(std::ostream& out, std::ostream& err) override
    {
        if (measure_) {
            measurePanel(chosenScenario(scenario_), std::max(frames_, 1), std::max(calls_, 1), out);
            return 0;
        }
        PanelOptions options;
        options.remote = true;
        options.remoteOptions = remoteOptions(*this);
        options.remoteOptions.gaugesPerWorker = 1;
        // The window is for looking, frame after frame: no heap walk and no timing
        // after every call (check judges those).
        options.remoteOptions.validateHeap = false;
        options.remoteOptions.callBudgetMicroseconds = 0;
        const BenchOutcome outcome =
            runBenchWindow(chosenScenario(scenario_), out, options, [&](Panel& panel) { warnAboutPanel(panel, quiet ? discarded() : err); });
        return reportDeaths(outcome.deaths, reportViolations(outcome.violations, out), err);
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
