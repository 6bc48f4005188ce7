// `panelhost panel [SCENARIO] -o FILE.png`: every gauge of a scenario (or the
// built-in panel) on one panel; `--print-scenario` prints the built-in one.
#include "base/error.h"
#include "cli/command.h"
#include "cli/options.h"
#include "draw/panel.h"
#include "draw/render.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <ostream>

namespace ph {

namespace {

class PanelCommand : public Command {
public:
    explicit PanelCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("panel", "draw every gauge of a scenario (default: the built-in panel) into a PNG");
        subcommand->footer(exitCodesHelp);
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("scenario", scenario_, "scenario file (see --print-scenario for the format)");
        subcommand->add_option("-o,--output", output_, "the PNG file to write");
        subcommand->add_flag("--regions", regions_, "overlay every gauge's mouse regions");
        subcommand->add_flag("--print-scenario", printScenario_, "print the built-in scenario, a commented example, and stop");
    }

    bool runsInWorker() const override { return true; }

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
            throw Error("panel: -o FILE.png is required");
        Panel panel(chosenScenario(scenario_));
        Canvas canvas(panel.width(), panel.height());
        panel.draw(canvas, regions_);
        writePng(canvas, output_);
        out << "wrote " << output_ << " (" << canvas.width() << " x " << canvas.height() << ", " << panel.size()
            << " gauges)\n";
        return reportViolations(panel.violations(), err);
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
