// `panelhost check MODULE...`: the validator, one line per result and a count;
// `check --list` lists the checks, `--only` and `--skip` choose them. Each module
// is checked in a worker process, which says which check and subject it runs
// module code for; a worker the module kills or hangs becomes one failed result of
// that check naming what the module did, and the run goes on where the table says
// (judge/check.h: the sweep after the call sequences, the next sweep target) in a
// fresh worker, then with the next module: one bad module never hides another's
// result.
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "judge/baseline.h"
#include "judge/check.h"
#include "judge/judge_protocol.h"
#include "judge/waivers.h"
#include "read/image.h"
#include "run/contract.h"
#include "run/interrupt.h"
#include "worker/worker_pool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>
#include <ostream>
#include <utility>

namespace ph {

namespace {

constexpr NumberRange repeatRange{1, 1000, "a number of rounds", true};

// One module's check as a job for workers. The worker says which check and
// subject it is about to run module code for; when the module kills or hangs the
// worker, that is the check's failed result, under the line its result would have
// carried, and a fresh worker goes on where the table says.
class CheckJob : public WorkerJob {
public:
    CheckJob(CheckReport& report, protocol::CheckModule request) : report_(report), request_(std::move(request)) {}

    void start(WorkerProcess& worker) override
    {
        running_ = request_.from.value_or(firstCheck(CheckSelection::of(request_.checks)));
        runningName_ = "check: runs to the end";
        worker.send(request_);
    }

    bool take(const Message& message) override
    {
        if (message.is<protocol::CheckChecked>()) {
            report_.add(message.as<protocol::CheckChecked>().result);
            return false;
        }
        if (message.is<protocol::CheckRunning>()) {
            const protocol::CheckRunning at = message.as<protocol::CheckRunning>();
            running_ = at.cursor;
            runningName_ = at.name;
            return false;
        }
        if (message.is<protocol::Failed>()) {
            report_.add({running_.check, "check: runs to the end", false, false, message.as<protocol::Failed>().message});
            fresh_.reset();
            return true;
        }
        if (!message.is<protocol::CheckDone>())
            throw message.unexpected("a check's result, the check running or the end");
        // The module stayed loaded in that worker: the next stage meets it afresh
        // in a new one.
        fresh_ = message.as<protocol::CheckDone>().from;
        return true;
    }

    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() == WorkerEnd::interrupted)
            return false;
        report_.add({running_.check, runningName_, false, false, worker.failure()});
        request_.from = resumeAfterDeath(CheckSelection::of(request_.checks), running_, worker.diedInModuleThread());
        return request_.from.has_value();
    }

    // The module stayed loaded in the last worker: it is checked on in a fresh one.
    bool again() override
    {
        request_.from = std::exchange(fresh_, std::nullopt);
        return request_.from.has_value();
    }
    // Where module code ran last, for a failure to start a worker.
    const std::string& runningCheck() const { return running_.check; }

private:
    // A result an earlier worker made already (a module that pins itself in every
    // stage meets the same finding again) is reported once: CheckReport::add.
    CheckReport& report_;
    protocol::CheckModule request_;
    CheckCursor running_;
    std::string runningName_;
    std::optional<CheckCursor> fresh_;
};

class CheckCommand : public Command {
public:
    explicit CheckCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("check", "validate modules against the host contract: exports, records, "
                                                 "resources, region grammar, call sequences, and a sweep of every "
                                                 "callback and handler");
        CLI::Option* modules = addModuleArgument(*subcommand, modules_)->required(false);
        subcommand->footer("Each result names its check in brackets ([sweep.callbacks]): --list lists the checks, "
                           "--only and --skip choose them. "
                           "After every call into module code the host checks the x87 control word, MXCSR, the "
                           "stack pointer, the direction flag, its service table and every heap of the process; a "
                           "callback or handler call slower than the call budget (twice) fails the sweep.");
        checkNumber(subcommand->add_option("--call-budget-ms", budgetMs_,
                                           "a callback or handler call slower than this (twice) fails the sweep; "
                                           "0: not judged (default 25)"),
                    callBudgetRange);
        CLI::Option* onlyFailed =
            subcommand->add_flag("--only-failed", onlyFailed_, "print only the failed checks and the count");
        subcommand->add_flag("--json", asJson_, "print JSON");
        subcommand->add_flag("--list", list_, "list the checks (identifier, group, what it judges) and stop")
            ->excludes(modules)
            ->excludes(onlyFailed);
        // One pattern each time: the modules that follow stay modules.
        subcommand
            ->add_option("--only", only_, "run only the checks matching PATTERN: an identifier, or a glob such as "
                                          "sweep.* (* and ?); repeatable")
            ->type_name("PATTERN")
            ->allow_extra_args(false);
        subcommand->add_option("--skip", skip_, "leave out the checks matching PATTERN; repeatable")
            ->type_name("PATTERN")
            ->allow_extra_args(false);
        addFactsOption(*subcommand, facts_);
        addAcceptanceOptions();
        addOrderOptions();
        addWorkerOptions(*subcommand, *this);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        // A pattern that matches no check is bad input before any module is read.
        selection_ = CheckSelection::fromPatterns(only_, skip_);
        if (list_) {
            if (asJson_)
                out << jsonText(checkListJson(selection_)) << "\n";
            else
                out << checkListText(selection_);
            return 0;
        }
        if (modules_.empty()) {
            err << "panelhost: module is required (see panelhost check --help)\n";
            return 1;
        }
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
        readAcceptance(paths.front());
        chooseOrder(asJson_ || quiet ? err : out);
        // Which module runs, on a terminal: a check of nine takes half a minute.
        const bool progress = !quiet && isTerminal(err);
        std::vector<CheckReport> reports;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (progress)
                err << "\r"
                    << padded("checking " + std::to_string(i + 1) + "/" + std::to_string(paths.size()) + ": " +
                                  modules_[i],
                              72)
                    << std::flush;
            reports.push_back(checkInWorkers(paths[i]));
            reports.back().module = modules_[i]; // as the user named it
            if (interrupted())
                break;
        }
        if (progress)
            err << "\r" << std::string(72, ' ') << "\r" << std::flush;
        const Acceptance accepted = accept(reports);
        for (const std::string& line : accepted.unusedWaivers)
            err << "panelhost: warning: " << line << "\n";
        // --quiet keeps only the failed results (and the count); --only-failed the
        // warnings as well.
        const CheckShown shown = onlyFailed_ ? CheckShown::findings : CheckShown::all;
        if (asJson_) {
            nlohmann::json json = checkJson(reports, shown);
            addAcceptanceJson(json, accepted);
            if (order_.shuffle)
                json["seed"] = hex64(order_.seed);
            out << jsonText(json) << "\n";
        } else {
            const std::string text = checkText(reports, quiet ? CheckShown::failures : shown);
            out << (wantsColour(out) ? colourStatusWords(text) : text);
            for (const KnownFailure& gone : accepted.gone)
                out << "fixed since the baseline: " << knownFailureText(gone) << "\n";
        }
        if (interrupted()) {
            // Which module the interrupt cut short, and which it kept from being
            // checked at all: none of them passed or failed.
            err << "panelhost: interrupted while checking " << modules_[reports.size() - 1];
            for (std::size_t i = reports.size(); i < modules_.size(); ++i)
                err << (i == reports.size() ? "; not checked: " : ", ") << modules_[i];
            err << "\n";
            return interruptedExitCode;
        }
        return std::any_of(reports.begin(), reports.end(), [](const CheckReport& r) { return r.failed() > 0; }) ? 2
                                                                                                                : 0;
    }

private:
    // ---------------------------------------------------------------- waivers and the baseline

    void addAcceptanceOptions()
    {
        subcommand->add_option("--waivers", waiversFile_,
                               std::string("the waivers file (default: ") + waiversFileName +
                                   " in the first module's folder, when there is one); see docs/waivers.md")
            ->type_name("FILE");
        subcommand->add_option("--today", today_, "the day waivers' expiry dates are judged by (default: today)")
            ->type_name("YYYY-MM-DD");
        subcommand->add_option("--baseline", baselineFile_,
                               "an earlier run's check --json output: fail only on failures it does not hold, and "
                               "name those that are gone")
            ->type_name("FILE");
    }

    // Read before any module runs: a bad line is bad input (one line, exit 1).
    void readAcceptance(const std::string& firstModule)
    {
        if (!today_.empty() && !isDate(today_))
            throw Error("--today " + today_ + ": not a date, YYYY-MM-DD");
        std::string file = waiversFile_;
        if (file.empty()) {
            const std::size_t slash = firstModule.find_last_of("/\\");
            const std::string beside =
                joinPath(slash == std::string::npos ? "." : firstModule.substr(0, std::max<std::size_t>(slash, 1)),
                         waiversFileName);
            if (isFile(beside))
                file = beside;
        }
        if (!file.empty())
            waivers_ = readWaivers(file);
        if (!baselineFile_.empty())
            baseline_ = readBaseline(baselineFile_);
    }

    struct Acceptance {
        std::vector<std::string> unusedWaivers;
        std::vector<KnownFailure> gone;
    };

    Acceptance accept(std::vector<CheckReport>& reports) const
    {
        Acceptance accepted;
        accepted.unusedWaivers = applyWaivers(waivers_, reports, today_.empty() ? today() : today_);
        if (!baselineFile_.empty())
            accepted.gone = applyBaseline(baseline_, reports, selection_);
        return accepted;
    }

    void addAcceptanceJson(nlohmann::json& json, const Acceptance& accepted) const
    {
        if (!waivers_.empty())
            json["unmatchedWaivers"] = accepted.unusedWaivers;
        if (baselineFile_.empty())
            return;
        nlohmann::json gone = nlohmann::json::array();
        for (const KnownFailure& f : accepted.gone)
            gone.push_back({{"module", f.module}, {"id", f.id}, {"check", f.name}});
        json["fixedSinceBaseline"] = gone;
    }

    // ---------------------------------------------------------------- order and repetition

    void addOrderOptions()
    {
        checkNumber(subcommand->add_option("--repeat", repeat_,
                                           "make the call checks and the sweep N times over, each time round "
                                           "(default 1)"),
                    repeatRange)
            ->type_name("N");
        CLI::Option* shuffle = subcommand->add_flag(
            "--shuffle", order_.shuffle,
            "call the routines, sweep the targets and feed each target's inputs in a seeded order, another each "
            "round; the seed is printed first");
        subcommand->add_option("--seed", seed_, "the seed of --shuffle (default: from the clock)")
            ->type_name("S")
            ->needs(shuffle);
    }

    // The order of the run, its seed said before any module runs so that a run cut
    // short can be repeated.
    void chooseOrder(std::ostream& seedLine)
    {
        order_.repeat = static_cast<std::uint32_t>(repeat_);
        if (!order_.shuffle)
            return;
        order_.seed = seedOption(seed_);
        seedLine << "check: order shuffled with seed " << hex64(order_.seed) << " (repeat with --shuffle --seed "
                 << hex64(order_.seed) << ")\n";
    }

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
        request.checks = selection_.ids();
        request.order = order_;
        CheckJob job(report, request);
        try {
            runJob(job, options);
        } catch (const Error& error) {
            // A worker cut short by Ctrl-C is no finding about the module.
            if (!interrupted())
                report.results.push_back(
                    {job.runningCheck(), "check: a worker process runs the module", false, false, error.what()});
        }
        return report;
    }

    std::vector<std::string> modules_;
    std::string facts_;
    std::vector<std::string> only_, skip_;
    CheckSelection selection_;
    double budgetMs_ = callBudgetMicroseconds / 1000;
    bool onlyFailed_ = false, asJson_ = false, list_ = false;
    std::string waiversFile_, today_, baselineFile_;
    std::vector<Waiver> waivers_;
    std::vector<KnownFailure> baseline_;
    double repeat_ = 1;
    std::string seed_;
    CheckOrder order_;
};

} // namespace

std::unique_ptr<Command> checkCommand(CLI::App& app)
{
    return std::make_unique<CheckCommand>(app);
}

} // namespace ph
