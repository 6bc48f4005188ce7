// `panelhost panel [SCENARIO] -o FILE.png`: every gauge of a scenario (or the
// built-in panel) on one panel, the gauges run in worker processes and drawn here
// from what they report (a gauge whose module kills its worker shows why, and
// the others are drawn all the same); `--print-scenario` prints the built-in one.
#include "base/error.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "draw/panel.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "run/interrupt.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <ostream>

namespace ph {

namespace {

class PanelCommand : public Command {
public:
    explicit PanelCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("panel", "draw every gauge of a scenario (default: the built-in panel) into a PNG");
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("scenario", scenario_, "scenario file (see --print-scenario for the format)");
        auto* output = addOutputOption(*subcommand, output_);
        subcommand->add_flag("--regions", regions_, "mark every gauge's mouse regions, numbered, with a legend beside");
        subcommand->add_flag("--print-scenario", printScenario_, "print the built-in scenario, a commented example, and stop")
            ->excludes(output);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        if (printScenario_) {
            std::ifstream file(defaultScenarioFile(), std::ios::binary);
            if (!file)
                throw Error(defaultScenarioFile() + ": the built-in panel is missing beside the program");
            out << file.rdbuf();
            return 0;
        }
        if (output_.empty())
            throw Error("panel: -o FILE.png is required (or -o - for standard output)");
        const Scenario scenario = chosenScenario(scenario_);
        refuseOverwrite(output_, scenario_.empty() ? defaultScenarioFile() : scenario_, scenario);
        refuseUnwritable(output_, out);
        PanelOptions options;
        options.remote = true;
        options.remoteOptions = remoteOptions(*this);
        Panel panel(scenario, options);
        // A panel whose load was cut short: no warning computed from gauges that
        // never loaded, no picture of them.
        stopIfInterrupted();
        warnAboutPanel(panel, quiet ? discarded() : err);
        const std::vector<std::string> legend = regions_ ? panel.regionLegend() : std::vector<std::string>{};
        Canvas canvas(panel.width() + legendWidth(legend),
                      std::max(panel.height(), legend.empty() ? 0 : legendHeight(legend)));
        panel.draw(canvas, regions_);
        if (regions_)
            drawLegend(canvas, panel.width(), 0, legend);
        writePicture(canvas, output_, out, quiet ? discarded() : out,
                     std::to_string(canvas.width()) + " x " + std::to_string(canvas.height()) + ", " +
                         countOf(panel.size(), "gauge"));
        stopIfInterrupted();
        panel.finish();
        // A Ctrl-C while the workers free the gauges kills them: no death to report.
        stopIfInterrupted();
        return reportDeaths(panel.deaths(), reportViolations(panel.violations(), err), err);
    }

private:
    std::string scenario_, output_;
    bool regions_ = false, printScenario_ = false;
};

} // namespace

std::unique_ptr<Command> panelCommand(CLI::App& app)
{
    return std::make_unique<PanelCommand>(app);
}

} // namespace ph
