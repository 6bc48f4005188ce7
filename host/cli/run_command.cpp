// `panelhost run MODULE`: installs the gauge, sets variables, updates it once,
// presses where asked and prints what every element shows and every event posted
// (the variables start from the simulator model's start values: cli/start_values.h);
// the module runs in a worker process, this one prints what it reports. Then the
// worker frees the gauge and waits for the threads its module started: one that
// crashes or still runs is reported after the gauge's report, on standard error.
// A module that kills or hangs its worker ends the run there: the report holds
// what was done before and names the death, and the death's line follows it.
#include "base/error.h"
#include "base/files.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/info_run_reports.h"
#include "cli/start_values.h"
#include "run/interrupt.h"
#include "worker/remote_gauge.h"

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
        addStartOptions(*subcommand, start_);
        subcommand->add_option("--click", clicks_, "press at X,Y in background pixels after the update");
        subcommand->add_flag("--json", asJson_, "print JSON");
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        const std::vector<VariableSetting> sets = parseSettings(sets_);
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
        for (const std::string& text : clicks_)
            points.push_back(parseClick(text));
        // Which tokens the gauge reads is found by running it; the events and
        // calls of that run are not this command's.
        const std::vector<VariableSetting> settings =
            startSettings(start_, chosenModel(start_.scenario), sets);
        GaugeLoad load;
        load.path = moduleFile(module_);
        for (const VariableSetting& s : settings)
            load.settings.emplace_back(s.token, s.value);
        load.findTokens = !sets.empty();
        const std::unique_ptr<RemoteGauge> loaded = std::move(loadRemoteGauges({load}, remoteOptions(*this)).front());
        RemoteGauge& gauge = *loaded;
        // A gauge whose worker dies stops the run there: the report holds what was
        // done before, and names the death.
        bool updated = false;
        std::vector<ClickResult> results;
        if (!gauge.dead()) {
            if (!sets.empty())
                warnUnreadTokens(settingTokens(sets), gauge.tokensRead(), "--set", quiet ? discarded() : err);
            gauge.update();
            updated = !gauge.dead();
        }
        for (std::size_t i = 0; i < points.size() && updated && !gauge.dead(); ++i) {
            const ClickResult result = gauge.click(points[i].first, points[i].second);
            if (!gauge.dead())
                results.push_back(result);
        }
        RunReport report = runReport(gauge, results);
        report.updated = updated;
        if (!updated)
            report.elements.clear();
        // Done with the gauge: its worker frees it and waits for the threads its
        // module started, where it may die too.
        if (!gauge.dead())
            finishRemoteGauges({&gauge});
        // Ctrl-C ends the gauge too: the command line says so (exit 130), with no report.
        if (interrupted())
            throw ModuleFault(gauge.path() + ": interrupted");
        if (gauge.dead())
            report.death = unixPaths(gauge.death());
        out << (asJson_ ? jsonText(runJson(report)) + "\n" : runText(report));
        if (gauge.dead()) {
            err << "panelhost: " << unixPaths(gauge.deathLine()) << "\n";
            return 2;
        }
        // The breaks are in the report, and each once on stderr as well, as the
        // other commands say them.
        std::vector<std::string> violations;
        for (const std::string& v : gauge.violations())
            violations.push_back(gauge.name() + ": " + v);
        const int code = reportViolations(violations, err);
        if (code == 0)
            sayWhereVariablesStart(start_, quiet ? discarded() : err);
        return code;
    }

private:
    std::string module_;
    std::vector<std::string> sets_, clicks_;
    StartOptions start_;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> runCommand(CLI::App& app)
{
    return std::make_unique<RunCommand>(app);
}

} // namespace ph
