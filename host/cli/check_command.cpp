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
#include "judge/judge_protocol.h"
#include "run/contract.h"
#include "run/interrupt.h"
#include "run/worker_pool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>
#include <utility>

namespace ph {

namespace {

// One module's check as a job for workers: a worker the module kills or hangs
// becomes one failed check, and a fresh worker goes on with the next part (call
// sequences, sweep, the next sweep target).
class CheckJob : public WorkerJob {
public:
    CheckJob(CheckReport& report, protocol::CheckModule request) : report_(report), request_(std::move(request)) {}

    void start(WorkerProcess& worker) override
    {
        running_ = request_.firstPart;
        target_ = "sweep: the gauge installs";
        targetIndex_ = request_.sweepFrom;
        earlier_ = report_.items.size();
        worker.send(request_);
    }

    bool take(const Message& message) override
    {
        if (message.is<protocol::CheckResult>()) {
            CheckItem item = message.as<protocol::CheckResult>().item;
            // A check an earlier worker made is made again only where a part meets
            // the same finding again (a module that pins itself in every part): it
            // is reported once.
            if (!reportedBefore(item.name))
                report_.items.push_back(std::move(item));
            return false;
        }
        if (message.is<protocol::CheckPart>()) {
            running_ = message.as<protocol::CheckPart>().part;
            return false;
        }
        if (message.is<protocol::CheckSweeping>()) {
            const protocol::CheckSweeping sweeping = message.as<protocol::CheckSweeping>();
            target_ = sweeping.name;
            targetIndex_ = sweeping.index;
            return false;
        }
        if (message.is<protocol::Failed>()) {
            report_.items.push_back({"check: runs to the end", false, false, message.as<protocol::Failed>().message});
            return true;
        }
        if (!message.is<protocol::CheckDone>())
            throw message.unexpected("a check's result, part, sweep target or end");
        const std::int32_t freshFrom = message.as<protocol::CheckDone>().freshFrom;
        if (freshFrom > request_.firstPart && freshFrom <= CheckOptions::sweep) {
            // The module stayed loaded in that worker: the next part meets it
            // afresh in a new one.
            request_.firstPart = freshFrom;
            request_.sweepFrom = 0;
            fresh_ = true;
        }
        return true;
    }

    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() == WorkerEnd::interrupted)
            return false;
        const char* names[] = {"records: the module loads", "call sequences: the gauge runs", ""};
        const std::string name = running_ == CheckOptions::sweep ? target_ : names[running_];
        report_.items.push_back({name, false, false, worker.failure()});
        // A thread the module started faults in whatever the host runs next, so a
        // later part would only report it again, under another name. A module that
        // cannot even be loaded has nothing more to show.
        if (worker.diedInModuleThread() || running_ == CheckOptions::records)
            return false;
        if (running_ == CheckOptions::sweep) {
            if (target_ == "sweep: the gauge installs")
                return false;
            request_.sweepFrom = static_cast<std::uint32_t>(targetIndex_ + 1);
        }
        request_.firstPart = CheckOptions::sweep;
        return true;
    }

    // Whether the job closed asking for a fresh worker (the module stayed loaded).
    bool takeFresh() { return std::exchange(fresh_, false); }

private:
    bool reportedBefore(const std::string& name) const
    {
        return std::any_of(report_.items.begin(), report_.items.begin() + static_cast<std::ptrdiff_t>(earlier_),
                           [&](const CheckItem& item) { return item.name == name; });
    }

    CheckReport& report_;
    protocol::CheckModule request_;
    int running_ = 0;
    std::string target_;
    std::size_t targetIndex_ = 0;
    std::size_t earlier_ = 0;
    bool fresh_ = false;
};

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
        WorkerOptions options = workerOptions(*this);
        // The worker stops a hung callback itself (and goes on); the parent steps
        // in only when that fails.
        options.limits.callMs = 2 * timeoutMs + 3000;
        protocol::CheckModule request;
        request.path = path;
        request.facts = facts_;
        request.timeoutMs = timeoutMs;
        request.budgetMicroseconds = budgetMs_ * 1000;
        request.firstPart = CheckOptions::records;
        CheckJob job(report, request);
        try {
            do
                runJob(job, options);
            while (job.takeFresh() && !interrupted());
        } catch (const Error& error) {
            report.items.push_back({"check: a worker process runs the module", false, false, error.what()});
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
