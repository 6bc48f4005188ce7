// `panelhost info MODULE...`: each module's linkage, header, element tree, regions,
// bitmaps and version, and the variables it reads, as text or JSON.
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/options.h"
#include "cli/report.h"
#include "judge/tokens.h"
#include "run/host.h"
#include "run/simulator_variables.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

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
        nlohmann::json all = nlohmann::json::array();
        for (const std::string& path : paths) {
            Host host(path);
            const std::string shown = unixPaths(path);
            host.install();
            nlohmann::json info = asJson_ ? infoJson(host) : nlohmann::json();
            std::string text = asJson_ ? std::string() : infoText(host);
            host.initialize();
            const std::vector<TokenRead> reads = tokensRead(host);
            nlohmann::json readsJson = nlohmann::json::array();
            std::string readsText = "reads\n";
            for (const TokenRead& r : reads) {
                const auto variable = simulatorVariable(r.token);
                const std::string how = r.throughService ? "record refreshed with readVariable" : "element variable";
                readsJson.push_back({{"token", r.token},
                                     {"element", r.element},
                                     {"readVariable", r.throughService},
                                     {"record", hex(r.record)},
                                     {"name", variable ? nlohmann::json(variable->name) : nlohmann::json()}});
                readsText += "  " + padded(formatToken(r.token), 8) + padded(readerText(r), 22) +
                             padded(how, 36) + (variable ? variable->name : "(unknown to the host)") + "\n";
            }
            if (asJson_) {
                info["module"] = shown;
                info["reads"] = readsJson;
                all.push_back(info);
            } else {
                out << unixPaths(text) << readsText << (paths.size() > 1 ? "\n" : "");
            }
            host.kill();
        }
        if (asJson_)
            out << jsonText(nlohmann::json{{"modules", all}}) << "\n";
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
