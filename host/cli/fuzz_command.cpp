// `panelhost fuzz MODULE...`: generated inputs for every callback and handler, for
// a time or a count; the findings with the command that repeats each.
#include "base/error.h"
#include "cli/command.h"
#include "cli/options.h"
#include "judge/fuzz.h"
#include "judge/inputs.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace ph {

namespace {

class FuzzCommand : public Command {
public:
    explicit FuzzCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("fuzz", "drive every value callback and mouse handler with generated inputs");
        subcommand->add_option("module", modules_, "gauge module (.gau)")->required();
        subcommand->add_option("--seconds", options_.seconds, "length of the run for each module (default 10)");
        subcommand->add_option("--inputs", options_.inputs, "inputs for each callback and handler, in place of a time");
        subcommand->add_option("--seed", seed_, "seed of the inputs (default: from the clock; printed)");
        subcommand->add_option("--timeout-ms", options_.timeoutMs, "a call that runs longer is a hang (default 2000)");
        subcommand->add_flag("--json", asJson_, "print JSON");
        addFactsOption(*subcommand, facts_);
    }

    int run(std::ostream& out, std::ostream&) override
    {
        const std::vector<std::string>& modules = modules_;
        FuzzOptions options = options_;
        const std::string& seed = seed_;
        const bool asJson = asJson_;

        if (seed.empty()) {
            std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
            options.seed = Rng::splitmix(clock);
        } else {
            char* end = nullptr;
            errno = 0;
            options.seed = std::strtoull(seed.c_str(), &end, 0);
            if (*end != '\0' || errno == ERANGE || seed[0] == '-')
                throw Error("--seed " + seed + ": expected a number (decimal or 0x hex)");
        }
        if (!(options.seconds > 0) && options.inputs == 0)
            throw Error("--seconds must be more than 0");
        nlohmann::json all = nlohmann::json::array();
        std::uint64_t inputs = 0, failed = 0;
        double seconds = 0;
        for (const std::string& path : modules) {
            const FuzzReport report = fuzzModule(path, factsFor(path, facts_, modules.size()), options);
            inputs += report.inputs();
            failed += report.failed();
            seconds += report.seconds;
            if (asJson)
                all.push_back(fuzzJson(report));
            else
                out << fuzzText(report, options);
            out.flush();
        }
        if (asJson) {
            out << (all.size() == 1 ? all[0] : all).dump(2) << "\n";
        } else {
            char line[160];
            std::snprintf(line, sizeof line, "fuzzed %zu module(s): %" PRIu64 " inputs in %.1f s, %" PRIu64 " failed\n",
                          modules.size(), inputs, seconds, failed);
            out << line;
        }
        return failed ? 2 : 0;
    }

private:
    std::vector<std::string> modules_;
    FuzzOptions options_;
    std::string seed_, facts_;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> fuzzCommand(CLI::App& app)
{
    return std::make_unique<FuzzCommand>(app);
}

} // namespace ph
