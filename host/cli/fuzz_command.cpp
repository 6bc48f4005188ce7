// `panelhost fuzz MODULE...`: generated inputs for every callback and handler, for
// a time or a count; the seed first, a progress line on a terminal, and the
// findings with the command that repeats each. The inputs run in a worker process,
// which generates them itself (they are a pure function of the seed, the target
// and the input's number) and reports findings as it makes them; the board it
// shares with this process holds the input running. When the module kills or
// hangs the worker, that input is a finding and a fresh worker goes on from the
// next one (a target that kills three workers is not fed again).
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/worker_protocol.h"
#include "judge/fuzz.h"
#include "judge/inputs.h"
#include "run/contract.h"
#include "run/supervisor.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace ph {

namespace {

std::string deathKind(const std::string& death)
{
    if (death.rfind("hung", 0) == 0)
        return "hang";
    if (death.rfind("exited", 0) == 0)
        return "exit";
    if (death.rfind("aborted", 0) == 0)
        return "abort";
    return "crash";
}

class FuzzCommand : public Command {
public:
    explicit FuzzCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("fuzz", "drive every value callback and mouse handler with generated inputs");
        subcommand->footer("A callback or handler call slower than the call budget (twice) is a finding, as is any "
                           "broken guard or host contract.");
        addModuleArgument(*subcommand, modules_);
        auto* seconds = subcommand->add_option("--seconds", options_.seconds, "length of the run for each module (default 10)")
                            ->check(CLI::Range(0.001, 1e7));
        subcommand
            ->add_option("--inputs", options_.inputs, "inputs for each callback and handler, in place of a time")
            ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000000000}))
            ->excludes(seconds);
        subcommand->add_option("--call-budget-ms", budgetMs_, "a callback or handler call slower than this (twice) "
                                                              "is a finding; 0: not judged (default 25)");
        subcommand->add_option("--seed", seed_, "seed of the inputs (default: from the clock; printed first)");
        subcommand->add_flag("--json", asJson_, "print JSON: {\"seed\", \"modules\": [...], totals}");
        addFactsOption(*subcommand, facts_);
        addWorkerOptions(*subcommand, *this);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        FuzzOptions options = options_;
        options.timeoutMs = timeoutMs;
        options.callBudgetMicroseconds = budgetMs_ * 1000;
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
        for (const std::string& path : paths)
            factsFor(path, facts_, paths.size());
        watchInterrupt();

        // The seed before any input runs, so a run cut short can still be repeated.
        (asJson_ ? err : out) << "fuzz: seed " << hex64(options.seed) << " (repeat with --seed " << hex64(options.seed)
                              << ")\n";
        (asJson_ ? err : out).flush();

        FuzzResult result;
        result.seed = options.seed;
        showProgress_ = isTerminal(err) ? &err : nullptr;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            progressName_ = modules_[i];
            FuzzReport report = fuzzInWorkers(paths[i], options);
            if (showProgress_)
                err << "\r" << std::string(72, ' ') << "\r";
            // The module as the user named it and the settings given, which each
            // finding's reproduce command repeats.
            report.module = modules_[i];
            report.timeoutMs = options.timeoutMs;
            report.callBudgetMicroseconds = options.callBudgetMicroseconds;
            report.facts = facts_;
            result.modules.push_back(std::move(report));
            if (!asJson_)
                out << fuzzText(result.modules.back());
            out.flush();
            if (interrupted())
                break;
        }
        result.interrupted = interrupted();
        out << (asJson_ ? jsonText(fuzzJson(result)) + "\n" : fuzzClosingText(result));
        if (interrupted()) {
            err << "panelhost: interrupted; seed " << hex64(options.seed) << "\n";
            return interruptedExitCode;
        }
        return result.failed() ? 2 : 0;
    }

private:
    FuzzReport fuzzInWorkers(const std::string& path, FuzzOptions options)
    {
        using Clock = std::chrono::steady_clock;
        const auto begun = Clock::now();
        auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
        FuzzReport report;
        report.module = path;
        report.seed = options.seed;
        WorkerLimits limits;
        limits.callMs = 2 * timeoutMs + 3000; // the worker stops a hung call itself first
        std::vector<unsigned> deaths;
        const double seconds = options.seconds;
        for (;;) {
            if (options.inputs == 0) {
                options.seconds = seconds - elapsed();
                if (options.seconds <= 0)
                    break;
            }
            Worker worker(limits, moduleOutput);
            worker.send({{"op", "fuzz"}, {"path", path}, {"facts", facts_}, {"options", fuzzOptionsJson(options)}});
            bool finished = false;
            while (const std::optional<nlohmann::json> message = worker.receive()) {
                const std::string op = message->value("op", "");
                if (op == "targets" && report.targets.empty()) {
                    for (const nlohmann::json& name : message->at("names"))
                        report.targets.push_back({name.get<std::string>(), 0, 0});
                    deaths.assign(report.targets.size(), 0);
                } else if (op == "finding") {
                    const Finding finding = findingFromJson(message->at("finding"));
                    report.findings.push_back(finding);
                } else if (op == "fuzzed") {
                    const FuzzReport part = fuzzReportFromJson(message->at("report"));
                    for (std::size_t t = 0; t < part.targets.size() && t < report.targets.size(); ++t)
                        report.targets[t].inputs = std::max(report.targets[t].inputs, part.targets[t].inputs);
                    finished = true;
                    break;
                } else if (op == "progress") {
                    if (showProgress_) {
                        const auto done = message->value("inputs", std::uint64_t{0});
                        const auto total = message->value("total", std::uint64_t{0});
                        const double spent = elapsed();
                        const double rate = spent > 0 ? static_cast<double>(done) / spent : 0;
                        const double left = total ? (rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0)
                                                  : std::max(seconds - spent, 0.0);
                        char line[200];
                        std::snprintf(line, sizeof line, "\r%s: %" PRIu64 " inputs, %.0f/s, about %.0f s left   ",
                                      progressName_.c_str(), done, rate, left);
                        *showProgress_ << line << std::flush;
                    }
                } else if (op == "error") {
                    throw Error(message->value("message", path + ": the fuzz run failed"));
                }
            }
            const WorkerBoard& board = worker.board();
            // Each target's inputs begun and failed, as the board holds them.
            for (std::size_t t = 0; t < report.targets.size() && t < std::size(board.fuzzCounts); ++t) {
                report.targets[t].inputs = std::max<std::uint64_t>(report.targets[t].inputs, std::uint64_t{board.fuzzCounts[t]});
                report.targets[t].failed += board.fuzzFailed[t];
            }
            report.sizes = std::max<std::size_t>(report.sizes, std::size_t{board.fuzzSizes});
            if (finished || interrupted())
                break;
            const std::string death = worker.death();
            const std::int32_t t = board.fuzzTarget;
            if (t < 0 || static_cast<std::size_t>(t) >= report.targets.size()) {
                // Not during an input: loading, installing or probing the gauge.
                report.findings.push_back({"(the gauge)", {deathKind(death), "the module " + death}, 0, "", "", {}, false});
                if (report.targets.empty())
                    report.targets.push_back({"(the gauge)", 0, 0});
                report.targets.front().failed++;
                break;
            }
            const std::size_t target = static_cast<std::size_t>(t);
            report.targets[target].failed++;
            report.findings.push_back({report.targets[target].name,
                                       {deathKind(death), "the module " + death},
                                       board.fuzzCounts[target] - 1,
                                       "(regenerated by the reproduce command)",
                                       "-",
                                       {},
                                       report.targets[target].name.rfind("handler", 0) == 0});
            options.start.assign(report.targets.size(), 0);
            for (std::size_t k = 0; k < report.targets.size(); ++k)
                options.start[k] = report.targets[k].inputs;
            options.skip.resize(report.targets.size(), false);
            if (++deaths[target] >= 3)
                options.skip[target] = true;
            if (std::all_of(options.skip.begin(), options.skip.end(), [](bool s) { return s; }))
                break;
            if (options.inputs > 0 &&
                std::all_of(report.targets.begin(), report.targets.end(),
                            [&](const TargetStats& s) { return s.inputs >= options.inputs; }))
                break;
        }
        report.seconds = elapsed();
        return report;
    }

    std::vector<std::string> modules_;
    FuzzOptions options_;
    std::string seed_, facts_;
    std::ostream* showProgress_ = nullptr; // where the progress line goes, on a terminal only
    std::string progressName_;
    double budgetMs_ = callBudgetMicroseconds / 1000;
    bool asJson_ = false;
};

} // namespace

std::unique_ptr<Command> fuzzCommand(CLI::App& app)
{
    return std::make_unique<FuzzCommand>(app);
}

} // namespace ph
