// `panelhost info MODULE...`: each module's linkage, header, element tree, regions,
// bitmaps and version, and the variables it reads, as text or JSON.
#include "cli/command.h"
#include "cli/output.h"
#include "cli/options.h"
#include "cli/report.h"
#include "run/host.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

namespace {

class InfoCommand : public Command {
public:
    explicit InfoCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("info", "print a module's linkage, header, element tree, regions, bitmaps "
                                                "and the variables it reads");
        addWorkerOptions(*subcommand, *this);
        addModuleArgument(*subcommand, modules_);
        subcommand->add_flag("--json", asJson_, "print JSON: {\"modules\": [...]}");
    }

    bool runsInWorker() const override { return true; }

    int run(std::ostream& out, std::ostream&) override
    {
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));
        std::vector<InfoReport> reports;
        for (const std::string& path : paths) {
            Host host(path);
            host.install();
            reports.push_back(infoReport(host));
            // Text goes out module by module: what was found before a module that
            // cannot be used is still shown.
            if (!asJson_)
                out << infoText(reports.back()) << (paths.size() > 1 ? "\n" : "");
            host.kill();
        }
        if (asJson_)
            out << jsonText(infoJson(reports)) << "\n";
        return 0;
    }

private:
    std::vector<std::string> modules_;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> infoCommand(CLI::App& app)
{
    return std::make_unique<InfoCommand>(app);
}

} // namespace ph
