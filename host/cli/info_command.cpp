// `panelhost info MODULE...`: each module's linkage, header, element tree, regions,
// bitmaps and version, as text or JSON.
#include "cli/command.h"
#include "cli/report.h"
#include "run/host.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <ostream>

namespace ph {

namespace {

class InfoCommand : public Command {
public:
    explicit InfoCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("info", "print a module's linkage, header, element tree, regions and bitmaps");
        subcommand->footer(exitCodesHelp);
        addWorkerOptions(*subcommand, *this);
        subcommand->add_option("module", modules_, "gauge module (.gau)")->required();
        subcommand->add_flag("--json", asJson_, "print JSON");
    }

    bool runsInWorker() const override { return true; }

    int run(std::ostream& out, std::ostream&) override
    {
        nlohmann::json all = nlohmann::json::array();
        for (const std::string& path : modules_) {
            Host host(path);
            host.install();
            if (asJson_)
                all.push_back(infoJson(host));
            else
                out << infoText(host) << (modules_.size() > 1 ? "\n" : "");
            host.kill();
        }
        if (asJson_)
            out << (all.size() == 1 ? all[0] : all).dump(2) << "\n";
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
