// `panelhost check MODULE...`: the validator, one line per check and a count.
#include "cli/command.h"
#include "cli/options.h"
#include "judge/check.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

namespace ph {

namespace {

class CheckCommand : public Command {
public:
    explicit CheckCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("check", "validate modules against the host contract: exports, records, "
                                                 "resources, region grammar, call sequences, and a sweep of every "
                                                 "callback and handler");
        addModuleArgument(*subcommand, modules_);
        subcommand->add_flag("--only-failed", onlyFailed_, "print only the failed checks and the count");
        subcommand->add_flag("--json", asJson_, "print JSON");
        addFactsOption(*subcommand, facts_);
    }

    int run(std::ostream& out, std::ostream&) override
    {
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));
        std::vector<CheckReport> reports;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            reports.push_back(checkModule(paths[i], factsFor(paths[i], facts_, modules_.size())));
            reports.back().module = modules_[i]; // as the user named it
        }
        if (asJson_)
            out << checkJson(reports, onlyFailed_).dump(2) << "\n";
        else
            out << checkText(reports, onlyFailed_);
        return std::any_of(reports.begin(), reports.end(), [](const CheckReport& r) { return r.failed() > 0; }) ? 2
                                                                                                                : 0;
    }

private:
    std::vector<std::string> modules_;
    std::string facts_;
    bool onlyFailed_ = false, asJson_ = false;
};

} // namespace

std::unique_ptr<Command> checkCommand(CLI::App& app)
{
    return std::make_unique<CheckCommand>(app);
}

} // namespace ph
