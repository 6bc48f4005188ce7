// `panelhost run MODULE`: installs the gauge, sets variables, updates it once,
// presses where asked and prints what every element shows and every event posted.
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/report.h"
#include "judge/tokens.h"
#include "run/host.h"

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

    bool runsInWorker() const override { return true; }
    std::string moduleName() const override { return module_; }

    int run(std::ostream& out, std::ostream& err) override
    {
        const std::vector<VariableSetting> settings = parseSettings(sets_);
        std::vector<std::pair<std::int32_t, std::int32_t>> points;
        for (const std::string& text : clicks_)
            points.push_back(parseClick(text));
        Host host(moduleFile(module_));
        for (const VariableSetting& s : settings)
            host.set(s.token, s.value);
        host.install();
        host.initialize();
        if (!settings.empty()) {
            // Which tokens the gauge reads is found by running it; the events and
            // calls of that run are not this command's.
            std::vector<std::uint32_t> readTokens;
            for (const TokenRead& read : tokensRead(host))
                readTokens.push_back(read.token);
            warnUnreadTokens(settingTokens(settings), readTokens, "--set", err);
            host.clearEvents();
        }
        host.update();
        std::vector<ClickResult> results;
        for (const auto& [x, y] : points)
            results.push_back(host.click(x, y));
        if (asJson_)
            out << jsonText(runJson(host, results)) << "\n";
        else
            out << runText(host, results);
        const bool broken = !host.violations().empty();
        host.kill();
        return broken ? 2 : 0;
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
