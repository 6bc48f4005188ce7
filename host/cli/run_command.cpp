// `panelhost run MODULE`: installs the gauge, sets variables, updates it once,
// presses where asked and prints what every element shows and every event posted;
// the module runs in a worker process, this one prints what it reports. Then the
// worker frees the gauge and waits for the threads its module started: one that
// crashes or still runs is reported after the gauge's report, on standard error.
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "run/remote_gauge.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

namespace {

class RunCommand : public Command {
public:
    explicit RunCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("run", "install the gauge, update it once, click, and print what it shows and posts");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, module_);
        addSetOption(*subcommand, sets_);
        subcommand->add_option("--click", clicks_, "press at X,Y in background pixels after the update");
        subcommand->add_flag("--json", asJson_, "print JSON");
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        const std::vector<VariableSetting> settings = parseSettings(sets_);
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
        for (const std::string& text : clicks_)
            points.push_back(parseClick(text));
        // Which tokens the gauge reads is found by running it; the events and
        // calls of that run are not this command's.
        const std::unique_ptr<RemoteGauge> loaded = loadOneGauge(moduleFile(module_), settings, !settings.empty(), *this);
        RemoteGauge& gauge = *loaded;
        if (!settings.empty())
            warnUnreadTokens(settingTokens(settings), gauge.tokensRead(), "--set", quiet ? discarded() : err);
        gauge.update();
        stopIfDead(gauge);
        std::vector<ClickResult> results;
        for (const auto& [x, y] : points) {
            results.push_back(gauge.click(x, y));
            stopIfDead(gauge);
        }
        const RunReport report = runReport(gauge, results);
        out << (asJson_ ? jsonText(runJson(report)) + "\n" : runText(report));
        // The breaks are in the report, and each once on stderr as well, as the
        // other commands say them.
        return finishGauge(gauge, err);
    }

private:
    std::string module_;
    std::vector<std::string> sets_, clicks_;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> runCommand(CLI::App& app)
{
    return std::make_unique<RunCommand>(app);
}

} // namespace ph
