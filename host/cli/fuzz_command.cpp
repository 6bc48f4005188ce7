// `panelhost fuzz MODULE...`: generated inputs for every callback and handler, for
// a time or a count; the seed first, a progress line on a terminal, and the
// findings with the command that repeats each.
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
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
        addModuleArgument(*subcommand, modules_);
        auto* seconds = subcommand->add_option("--seconds", options_.seconds, "length of the run for each module (default 10)")
                            ->check(CLI::Range(0.001, 1e7));
        subcommand
            ->add_option("--inputs", options_.inputs, "inputs for each callback and handler, in place of a time")
            ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000000000}))
            ->excludes(seconds);
        subcommand->add_option("--seed", seed_, "seed of the inputs (default: from the clock; printed first)");
        subcommand->add_option("--timeout-ms", options_.timeoutMs, "a call that runs longer is a hang (default 2000)")
            ->check(CLI::Range(std::uint32_t{1}, std::uint32_t{3600000}));
        subcommand->add_flag("--json", asJson_, "print JSON: {\"seed\", \"modules\": [...], totals}");
        addFactsOption(*subcommand, facts_);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        FuzzOptions options = options_;
        if (seed_.empty()) {
            std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
            options.seed = Rng::splitmix(clock);
        } else {
            char* end = nullptr;
            errno = 0;
            options.seed = std::strtoull(seed_.c_str(), &end, 0);
            if (*end != '\0' || errno == ERANGE || seed_[0] == '-')
                throw Error("--seed " + seed_ + ": expected a number (decimal or 0x hex)");
        }
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));

        // The seed before any input runs, so a run cut short can still be repeated.
        (asJson_ ? err : out) << "fuzz: seed " << hex64(options.seed) << " (repeat with --seed " << hex64(options.seed)
                              << ")\n";
        (asJson_ ? err : out).flush();

        nlohmann::json all = nlohmann::json::array();
        std::uint64_t inputs = 0, failed = 0;
        double seconds = 0;
        const bool showProgress = isTerminal(err);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (showProgress) {
                const std::string name = modules_[i];
                options.progress = [&err, name, limit = options.seconds](std::uint64_t done, std::uint64_t total,
                                                                         double spent) {
                    const double rate = spent > 0 ? static_cast<double>(done) / spent : 0;
                    const double left = total ? (rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0)
                                              : std::max(limit - spent, 0.0);
                    char line[200];
                    std::snprintf(line, sizeof line, "\r%s: %" PRIu64 " inputs, %.0f/s, about %.0f s left   ",
                                  name.c_str(), done, rate, left);
                    err << line;
                    err.flush();
                };
            }
            FuzzReport report = fuzzModule(paths[i], factsFor(paths[i], facts_, paths.size()), options);
            if (showProgress)
                err << "\r" << std::string(72, ' ') << "\r";
            report.module = modules_[i];
            inputs += report.inputs();
            failed += report.failed();
            seconds += report.seconds;
            if (asJson_) {
                nlohmann::json json = fuzzJson(report);
                if (options.timeoutMs != FuzzOptions{}.timeoutMs)
                    for (auto& finding : json["findings"])
                        finding["reproduce"] =
                            finding["reproduce"].get<std::string>() + " --timeout-ms " + std::to_string(options.timeoutMs);
                all.push_back(json);
            }
            if (!asJson_)
                out << fuzzText(report, options);
            out.flush();
        }
        if (asJson_) {
            out << nlohmann::json{{"seed", hex64(options.seed)},
                                  {"modules", all},
                                  {"inputs", inputs},
                                  {"failed", failed},
                                  {"seconds", seconds}}
                       .dump(2)
                << "\n";
        } else {
            char line[160];
            std::snprintf(line, sizeof line, "fuzzed %zu module(s): %" PRIu64 " inputs in %.1f s, %" PRIu64 " failed\n",
                          paths.size(), inputs, seconds, failed);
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
