// `panelhost check MODULE...`: the validator, one line per check and a count.
// Each module is checked in a worker process; a worker the module kills or hangs
// becomes one failed check naming what the module did, and the check goes on with
// the next part (call sequences, sweep, the next sweep target) in a fresh worker,
// then the next module: one bad module never hides another's result.
#include "base/error.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/options.h"
#include "judge/check.h"
#include "read/image.h"
#include "run/contract.h"
#include "run/supervisor.h"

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
        subcommand->footer("After every call into module code the host checks the x87 control word, MXCSR, the "
                           "stack pointer, the direction flag, its service table and the process heap; a callback "
                           "or handler call slower than the call budget (twice) fails the sweep.");
        subcommand->add_option("--call-budget-ms", budgetMs_, "a callback or handler call slower than this (twice) "
                                                              "fails the sweep; 0: not judged (default 25)");
        subcommand->add_flag("--only-failed", onlyFailed_, "print only the failed checks and the count");
        subcommand->add_flag("--json", asJson_, "print JSON");
        addFactsOption(*subcommand, facts_);
        addWorkerOptions(*subcommand, *this);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        watchInterrupt();
        std::vector<std::string> paths;
        for (const std::string& name : modules_)
            paths.push_back(moduleFile(name));
        // The files and their facts are read here first, with the checked reader and
        // in this process: a file that is not a module, or a bad facts file, is bad
        // input (exit 1, one line) before any module code runs.
        for (const std::string& path : paths) {
            checkModuleFile(path);
            factsFor(path, facts_, paths.size());
        }
        std::vector<CheckReport> reports;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            reports.push_back(checkInWorkers(paths[i]));
            reports.back().module = modules_[i]; // as the user named it
            if (interrupted())
                break;
        }
        if (asJson_)
            out << jsonText(checkJson(reports, onlyFailed_)) << "\n";
        else
            out << checkText(reports, onlyFailed_);
        if (interrupted()) {
            err << "panelhost: interrupted\n";
            return interruptedExitCode;
        }
        return std::any_of(reports.begin(), reports.end(), [](const CheckReport& r) { return r.failed() > 0; }) ? 2
                                                                                                                : 0;
    }

private:
    CheckReport checkInWorkers(const std::string& path)
    {
        CheckReport report;
        report.module = path;
        WorkerLimits limits;
        // The worker stops a hung callback itself (and goes on); the parent steps
        // in only when that fails.
        limits.callMs = 2 * timeoutMs + 3000;
        int part = CheckOptions::records;
        std::size_t sweepFrom = 0;
        while (part <= CheckOptions::sweep && !interrupted()) {
            int running = part;
            std::string target = "sweep: the gauge installs";
            std::size_t targetIndex = sweepFrom;
            bool finished = false;
            int freshFrom = -1;
            // A check an earlier worker made is made again only where a part meets
            // the same finding again (a module that pins itself in every part): it
            // is reported once.
            const std::size_t earlier = report.items.size();
            auto reportedBefore = [&](const std::string& name) {
                return std::any_of(report.items.begin(), report.items.begin() + static_cast<std::ptrdiff_t>(earlier),
                                   [&](const CheckItem& item) { return item.name == name; });
            };
            try {
                Worker worker(limits, moduleOutput);
                worker.send({{"op", "check"},
                             {"path", path},
                             {"facts", facts_},
                             {"timeoutMs", timeoutMs},
                             {"firstPart", part},
                             {"sweepFrom", sweepFrom},
                             {"budget", budgetMs_ * 1000}});
                while (const std::optional<nlohmann::json> message = worker.receive()) {
                    const std::string op = message->value("op", "");
                    if (op == "item") {
                        if (!reportedBefore(message->value("name", "")))
                            report.items.push_back({message->value("name", ""), message->value("passed", false),
                                                    message->value("warning", false), message->value("detail", "")});
                    } else if (op == "part") {
                        running = message->value("part", running);
                    } else if (op == "sweeping") {
                        target = message->value("name", target);
                        targetIndex = message->value("index", targetIndex);
                    } else if (op == "error") {
                        report.items.push_back({"check: runs to the end", false, false, message->value("message", "")});
                        finished = true;
                        break;
                    } else if (op == "done") {
                        finished = true;
                        freshFrom = message->value("freshFrom", -1);
                        break;
                    }
                }
                if (finished && freshFrom > part && freshFrom <= CheckOptions::sweep) {
                    // The module stayed loaded in that worker: the next part meets it
                    // afresh in a new one.
                    part = freshFrom;
                    sweepFrom = 0;
                    continue;
                }
                if (finished || interrupted())
                    break;
                const char* names[] = {"records: the module loads", "call sequences: the gauge runs", ""};
                const std::string name = running == CheckOptions::sweep ? target : names[running];
                report.items.push_back({name, false, false, "the module " + worker.death()});
                // A thread the module started faults in whatever the host runs next,
                // so a later part would only report it again, under another name.
                if (worker.diedInModuleThread())
                    break;
            } catch (const Error& error) {
                report.items.push_back({"check: a worker process runs the module", false, false, error.what()});
                break;
            }
            // A module that cannot even be loaded has nothing more to show.
            if (running == CheckOptions::records)
                break;
            if (running == CheckOptions::sweep) {
                if (target == "sweep: the gauge installs")
                    break;
                sweepFrom = targetIndex + 1;
            }
            part = CheckOptions::sweep;
        }
        return report;
    }

    std::vector<std::string> modules_;
    std::string facts_;
    double budgetMs_ = callBudgetMicroseconds / 1000;
    bool onlyFailed_ = false, asJson_ = false;
};

} // namespace

std::unique_ptr<Command> checkCommand(CLI::App& app)
{
    return std::make_unique<CheckCommand>(app);
}

} // namespace ph
