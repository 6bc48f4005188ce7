// `panelhost tokens [MODULE...]`: the token catalogue: every simulator variable the
// gauges read (their elements' variables and the records they refresh through the
// host's readVariable service), which gauge and element reads it, and its name and
// unit where the host's simulator model knows it; with --all, every variable the
// model declares as well, read or not (--scenario adds a scenario's own).
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/start_values.h"
#include "run/host.h"
#include "run/simulator_variables.h"
#include "run/tokens.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace ph {

namespace {

// Every .gau file of the modules folder, by name.
std::vector<std::string> modulesInFolder()
{
    const std::string folder = programModuleFolder();
    std::vector<std::string> paths;
    WIN32_FIND_DATAA found;
    // Matches only names ending in .gau inside the modules folder.
    HANDLE search = FindFirstFileA((folder + "\\*.gau").c_str(), &found);
    // No handle means the folder has no match or cannot be searched; both end the command with
    // this error.
    if (search == INVALID_HANDLE_VALUE)
        throw Error(unixPaths(folder) + ": no modules in the modules folder; name the modules to list");
    do
        paths.push_back(folder + "\\" + found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    // Sorting makes the listing the same across runs, whatever order the search returned.
    std::sort(paths.begin(), paths.end());
    return paths;
}

class TokensCommand : public Command {
public:
    explicit TokensCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("tokens", "list every variable the gauges read, who reads it, and what it is");
        subcommand->add_option("module", modules_,
                               "gauge modules: names or paths (default: every module in the modules folder)");
        subcommand->add_flag("--json", asJson_, "print JSON: {\"tokens\": [...]}");
        subcommand->add_flag("--all", all_, "list every variable the simulator model declares too, read or not");
        addScenarioModelOption(*subcommand, scenario_);
        addWorkerOptions(*subcommand, *this);
    }

    // The gauges run to show what they read: in a worker, like every command that
    // runs module code.
    bool runsInWorker() const override { return true; }

    // Runs each module's gauge to collect its token reads, then prints one entry per token in
    // ascending token order, with the readers under it. Exits 2 if any gauge reported a violation,
    // after listing everything.
    int run(std::ostream& out, std::ostream& err) override
    {
        const SimulatorModel model = chosenModel(scenario_);
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));
        // The modules folder is used only when no module was named.
        if (paths.empty())
            paths = modulesInFolder();
        // Keyed by token, so output is in ascending token order and each token appears once,
        // whatever gauges read it.
        std::map<std::uint32_t, std::vector<TokenRead>> byToken;
        bool broken = false;
        for (const std::string& path : paths) {
            // Each module is loaded and read in turn; its violations are printed as guard breaks,
            // but the loop goes on to the next module.
            Host host(path);
            for (const TokenRead& read : tokensRead(host))
                byToken[read.token].push_back(read);
            for (const std::string& v : host.violations()) {
                err << "panelhost: guard broken: " << host.header().name << ": " << v << "\n";
                broken = true;
            }
            // Each host is killed before the next module is loaded.
            host.kill();
        }
        if (all_)
            for (const auto& [token, variable] : model.variables)
                byToken[token];
        nlohmann::json tokens = nlohmann::json::array();
        for (const auto& [token, reads] : byToken) {
            // Looked up in the chosen model; a token the model lacks gets null name and unit in
            // JSON, or "(unknown to the host)" in text.
            const auto variable = simulatorVariable(model, token);
            if (asJson_) {
                nlohmann::json readers = nlohmann::json::array();
                for (const TokenRead& r : reads)
                    readers.push_back({{"gauge", r.gauge},
                                       {"element", r.element},
                                       {"kind", r.elementKind},
                                       {"readVariable", r.throughService}});
                tokens.push_back({{"token", token},
                                  {"tokenHex", formatToken(token)},
                                  {"name", variable ? nlohmann::json(variable->name) : nlohmann::json()},
                                  {"unit", variable ? nlohmann::json(variable->unit) : nlohmann::json()},
                                  {"readers", readers}});
                // In JSON mode nothing is printed per token; the whole array is printed once after
                // the loop.
                continue;
            }
            out << formatToken(token) << "  "
                << (variable ? variable->name + (variable->unit.empty() ? "" : " [" + variable->unit + "]")
                             : std::string("(unknown to the host)"))
                << "\n";
            // Happens only for tokens added by --all.
            if (reads.empty())
                out << "    (no gauge listed reads it)\n";
            for (const TokenRead& r : reads)
                out << "    " << padded(r.gauge, 10) << padded(readerText(r), 22)
                    << (r.throughService ? "refreshes a record with readVariable" : "element variable") << "\n";
        }
        if (asJson_)
            out << jsonText(nlohmann::json{{"tokens", tokens}}) << "\n";
        // Violations do not stop the listing; they only change the exit code to 2.
        return broken ? 2 : 0;
    }

private:
    // Names or paths from the command line; empty means every module in the modules folder.
    std::vector<std::string> modules_;
    std::string scenario_;
    bool asJson_ = false, all_ = false;
};

} // namespace

std::unique_ptr<Command> tokensCommand(CLI::App& app)
{
    return std::make_unique<TokensCommand>(app);
}

} // namespace ph
