// `panelhost check MODULE|FOLDER|GLOB...`: the validator, one line per result, a
// table of the modules and a count, and the report files a pipeline reads;
// `check --list` lists the checks, `--only` and `--skip` choose them. Modules are
// checked side by side (-j), their lines printed in the order given. A file that
// is no module is a failed row of its own. Each module is checked in a worker
// process, which says which check and subject it runs
// module code for; a worker the module kills or hangs becomes one failed result of
// that check naming what the module did, and the run goes on where the table says
// (judge/check.h: the sweep after the call sequences, the next sweep target) in a
// fresh worker, then with the next module: one bad module never hides another's
// result.
#include "base/sha256.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "judge/baseline.h"
#include "judge/check.h"
#include "judge/check_reports.h"
#include "judge/judge_protocol.h"
#include "judge/waivers.h"
#include "read/image.h"
#include "run/contract.h"
#include "run/interrupt.h"
#include "worker/worker_pool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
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
        heard_ = std::chrono::steady_clock::now();
        worker.send(request_);
    }

    bool take(const Message& message) override
    {
        heard_ = std::chrono::steady_clock::now();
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
            report_.add(death("check: runs to the end", message.as<protocol::Failed>().message));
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
        report_.add(death(runningName_, worker.failure()));
        request_.from = resumeAfterDeath(CheckSelection::of(request_.checks), running_, worker.diedInModuleThread());
        return request_.from.has_value();
    }

    // The module stayed loaded in the last worker: it is checked on in a fresh one.
    bool again() override
    {
        request_.from = std::exchange(fresh_, std::nullopt);
        return request_.from.has_value();
    }
    // The failed result of the check running when the worker died (or failed),
    // timed from the worker's last message.
    CheckResult death(const std::string& name, const std::string& cause) const
    {
        CheckResult result{running_.check, name, false, false, cause};
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - heard_).count();
        result.workerDied = true;
        return result;
    }

private:
    // A result an earlier worker made already (a module that pins itself in every
    // stage meets the same finding again) is reported once: CheckReport::add.
    CheckReport& report_;
    protocol::CheckModule request_;
    CheckCursor running_;
    std::string runningName_;
    std::optional<CheckCursor> fresh_;
    std::chrono::steady_clock::time_point heard_;
};

// One module of the run: a file, or an argument that names none.
struct CheckEntry {
    std::string shown;   // as the user named it, or joined to the folder or glob as typed
    std::string path;    // the file, when there is one
    std::string problem; // why the argument names no module file
};

// The failed row of a file the host cannot read as a module, or of an argument
// that names no module file: under the check that the loader accepts the module.
CheckResult unreadableModule(const std::string& why)
{
    return {"exports.present", "file: a module the host can read", false, false, unixPaths(why)};
}

// Where a module stands in a run side by side.
enum class EntryState { waiting, running, done, cut };

class CheckCommand : public Command {
public:
    explicit CheckCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("check", "validate modules against the host contract: exports, records, "
                                                 "resources, region grammar, call sequences, and a sweep of every "
                                                 "callback and handler");
        CLI::Option* modules = addModuleArgument(*subcommand, modules_)->required(false);
        modules->description("the modules to check: gauge names, .gau files, folders (every *.gau in them) or "
                             "globs (* and ? in the last part: build/modules/*.gau)");
        subcommand->footer("Each result names its check in brackets ([sweep.callbacks]): --list lists the checks, "
                           "--only and --skip choose them. "
                           "After every call into module code the host checks the x87 control word, MXCSR, the "
                           "stack pointer, the direction flag, its service table and every heap of the process; a "
                           "callback or handler call slower than the call budget (twice) fails the sweep. "
                           "A file that is not a module is a failed row of its own; the other modules are checked "
                           "all the same.");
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
        checkNumber(subcommand->add_option("-j,--jobs", jobs_,
                                           "check N modules side by side, each in workers of its own (default: "
                                           "the number of processors)"),
                    NumberRange{1, 256, "a number of modules", true});
        subcommand->add_option("--junit", junit_, "also write the results as JUnit XML: a test suite per module, a "
                                                  "test case per check")
            ->type_name("FILE");
        subcommand->add_option("--report", report_, "also write the results as a JSON report (schema version, "
                                                    "each module's path, SHA-256, checks and durations)")
            ->type_name("FILE");
        subcommand->add_option("--summary", summary_, "also write a Markdown summary (a table of the modules and "
                                                      "the failures), for a CI job's summary page")
            ->type_name("FILE");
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
        refuseUnwritableReports();
        const std::vector<CheckEntry> entries = expandModules();
        readFacts(entries);
        watchInterrupt();
        if (!entries.empty())
            readAcceptance(entries.front().path.empty() ? entries.front().shown : entries.front().path);
        chooseOrder(asJson_ || quiet ? err : out);
        std::vector<EntryState> states;
        std::vector<CheckReport> reports = checkEntries(entries, states, out, err);
        const Acceptance accepted = finishAcceptance(reports);
        for (const std::string& line : accepted.unusedWaivers)
            err << "panelhost: warning: " << line << "\n";
        printClosing(reports, entries.size(), accepted, out);
        if (interrupted()) {
            reportInterrupt(entries, states, err);
            return interruptedExitCode;
        }
        writeReportFiles(reports, quiet ? discarded() : err);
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
        waiversUsed_.assign(waivers_.size(), false);
        if (!baselineFile_.empty())
            baseline_ = readBaseline(baselineFile_);
    }

    struct Acceptance {
        std::vector<std::string> unusedWaivers;
        std::vector<KnownFailure> gone;
    };

    // One module's failures as waivers and the baseline accept them, as soon as its
    // check is done (its lines print then); called under the entries' lock.
    void acceptOne(CheckReport& report)
    {
        applyWaivers(waivers_, report, today_.empty() ? today() : today_, waiversUsed_);
        if (!baselineFile_.empty()) {
            std::vector<CheckReport> one{std::move(report)};
            applyBaseline(baseline_, one, selection_);
            report = std::move(one.front());
        }
    }

    // What the whole run says: the waivers that matched nothing, the baseline's
    // failures that are gone.
    Acceptance finishAcceptance(std::vector<CheckReport>& reports) const
    {
        Acceptance accepted;
        accepted.unusedWaivers = unusedWaivers(waivers_, waiversUsed_);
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

    // A report file that could not be written is refused before any work, as other
    // outputs are.
    void refuseUnwritableReports() const
    {
        for (const auto& [option, file] : {std::pair{"--junit", &junit_}, std::pair{"--report", &report_},
                                           std::pair{"--summary", &summary_}})
            if (!file->empty())
                refuseUnwritableFile(option, *file, "a report file");
    }

    // Every module the arguments name, in the order given; an argument that names
    // none is an entry of its own, a failed row once checked.
    std::vector<CheckEntry> expandModules() const
    {
        std::vector<CheckEntry> entries;
        for (const std::string& argument : modules_) {
            std::vector<std::string> files;
            try {
                files = moduleFilesOf(argument);
            } catch (const Error& error) {
                entries.push_back({argument, "", error.what()});
                continue;
            }
            // A module named by itself is shown as the user named it; those of a
            // folder or glob by their files.
            if (argument.find_first_of("*?") == std::string::npos && !isFolder(argument))
                entries.push_back({argument, files.front(), ""});
            else
                for (const std::string& file : files)
                    entries.push_back({file, file, ""});
        }
        return entries;
    }

    // The facts files are read here first: a bad one, or --facts with more than one
    // module, is bad input (exit 1, one line) before any module code runs.
    void readFacts(const std::vector<CheckEntry>& entries) const
    {
        for (const CheckEntry& entry : entries)
            if (!entry.path.empty())
                factsFor(entry.path, facts_, entries.size());
    }

    // Checks the entries `jobs` at a time, each module in workers of its own, and
    // prints each one's lines (text) as soon as it and those before it are done.
    // Returns the reports of the modules that ran (all, unless interrupted), in
    // order; `states` says where each entry stands.
    std::vector<CheckReport> checkEntries(const std::vector<CheckEntry>& entries, std::vector<EntryState>& states,
                                          std::ostream& out, std::ostream& err)
    {
        const std::size_t count = entries.size();
        std::vector<CheckReport> reports(count);
        states.assign(count, EntryState::waiting);
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0;
        std::exception_ptr failure;
        auto work = [&] {
            for (;;) {
                std::size_t i = 0;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (next >= count || interrupted() || failure)
                        return;
                    i = next++;
                    states[i] = EntryState::running;
                }
                CheckReport report;
                std::exception_ptr error;
                try {
                    report = checkEntry(entries[i]);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    acceptOne(report);
                    reports[i] = std::move(report);
                    states[i] = interrupted() ? EntryState::cut : EntryState::done;
                    if (error && !failure)
                        failure = error;
                }
                changed.notify_all();
            }
        };
        const std::size_t workers = std::min<std::size_t>(jobs(), count);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < workers; ++t)
            threads.emplace_back(work);
        printInOrder(entries, reports, states, failure, mutex, changed, out, err);
        for (std::thread& t : threads)
            t.join();
        if (failure)
            std::rethrow_exception(failure);
        std::vector<CheckReport> ran;
        for (std::size_t i = 0; i < count; ++i)
            if (states[i] != EntryState::waiting)
                ran.push_back(std::move(reports[i]));
        return ran;
    }

    std::size_t jobs() const
    {
        return jobs_ ? jobs_ : std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    }

    // The lines of each module in the order given, each once it and those before it
    // are done; on a terminal, a progress line meanwhile. JSON is printed whole at
    // the end (printClosing).
    void printInOrder(const std::vector<CheckEntry>& entries, const std::vector<CheckReport>& reports,
                      const std::vector<EntryState>& states, const std::exception_ptr& failure, std::mutex& mutex,
                      std::condition_variable& changed, std::ostream& out, std::ostream& err) const
    {
        // Which modules run, on a terminal: a check of nine takes half a minute.
        const bool progress = !quiet && isTerminal(err);
        const bool colour = wantsColour(out);
        std::unique_lock<std::mutex> lock(mutex);
        for (std::size_t shown = 0; shown < entries.size();) {
            const EntryState state = states[shown];
            if (state == EntryState::done || state == EntryState::cut) {
                if (!asJson_) {
                    const std::string text = checkLines(reports[shown], textShown());
                    lock.unlock();
                    if (progress)
                        err << "\r" << std::string(72, ' ') << "\r" << std::flush;
                    out << (colour ? colourStatusWords(text) : text) << std::flush;
                    lock.lock();
                }
                ++shown;
                continue;
            }
            const bool running = std::any_of(states.begin(), states.end(),
                                             [](EntryState s) { return s == EntryState::running; });
            // Interrupted (or a thread failed): what never started stays unchecked.
            if (state == EntryState::waiting && (interrupted() || failure) && !running)
                break;
            if (progress) {
                const auto done = static_cast<std::size_t>(std::count_if(states.begin(), states.end(), [](EntryState s) {
                    return s == EntryState::done || s == EntryState::cut;
                }));
                err << "\r"
                    << padded("checking: " + std::to_string(done) + "/" + std::to_string(entries.size()) +
                                  " done, next " + entries[shown].shown,
                              72)
                    << std::flush;
            }
            changed.wait_for(lock, std::chrono::milliseconds(200));
        }
        if (progress)
            err << "\r" << std::string(72, ' ') << "\r" << std::flush;
    }

    // --quiet keeps only the failed results (and the count); --only-failed the
    // warnings as well.
    CheckShown textShown() const
    {
        return quiet ? CheckShown::failures : onlyFailed_ ? CheckShown::findings : CheckShown::all;
    }

    // JSON whole; or, after the lines, a table of the modules (when there are
    // several) and the count.
    void printClosing(const std::vector<CheckReport>& reports, std::size_t entries, const Acceptance& accepted,
                      std::ostream& out) const
    {
        if (asJson_) {
            nlohmann::json json = checkJson(reports, onlyFailed_ ? CheckShown::findings : CheckShown::all);
            addAcceptanceJson(json, accepted);
            if (order_.shuffle)
                json["seed"] = hex64(order_.seed);
            out << jsonText(json) << "\n";
            return;
        }
        for (const KnownFailure& gone : accepted.gone)
            out << "fixed since the baseline: " << knownFailureText(gone) << "\n";
        if (entries > 1)
            out << "\n" << checkSummaryTable(reports) << "\n";
        out << checkCount(reports);
    }

    // Which modules the interrupt cut short, and which it kept from being checked
    // at all: none of them passed or failed.
    void reportInterrupt(const std::vector<CheckEntry>& entries, const std::vector<EntryState>& states,
                         std::ostream& err) const
    {
        std::string cut, unchecked;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (states[i] == EntryState::cut)
                cut += (cut.empty() ? "" : ", ") + entries[i].shown;
            else if (states[i] == EntryState::waiting)
                unchecked += (unchecked.empty() ? "" : ", ") + entries[i].shown;
        }
        err << "panelhost: interrupted" << (cut.empty() ? "" : " while checking " + cut)
            << (unchecked.empty() ? "" : "; not checked: " + unchecked) << "\n";
    }

    CheckRunFacts runFacts() const
    {
        return {versionNumber(), commitName(), "panelhost check", facts_.empty() ? "" : " --facts " + facts_};
    }

    // The report files, each whole or not at all, from the same results.
    void writeReportFiles(const std::vector<CheckReport>& reports, std::ostream& note) const
    {
        const CheckRunFacts run = runFacts();
        if (!junit_.empty() && writeFileWhole(junit_, checkJunitXml(reports, run)))
            note << "wrote " << junit_ << " (JUnit XML)\n";
        if (!report_.empty() && writeFileWhole(report_, jsonText(checkReportJson(reports, run)) + "\n"))
            note << "wrote " << report_ << " (JSON report)\n";
        if (!summary_.empty() && writeFileWhole(summary_, checkSummaryMarkdown(reports, run)))
            note << "wrote " << summary_ << " (Markdown summary)\n";
    }

    // One module, in this process first (is it a module at all? its digest), then
    // in workers.
    CheckReport checkEntry(const CheckEntry& entry) const
    {
        const auto begin = std::chrono::steady_clock::now();
        CheckReport report;
        if (!entry.problem.empty()) {
            report.results.push_back(unreadableModule(entry.problem));
        } else {
            report.path = unixPaths(fullPath(entry.path));
            try {
                report.sha256 = sha256OfFile(entry.path);
                // The file is read here first, with the checked reader: one that is
                // not a module runs no module code.
                checkModuleFile(entry.path);
                checkInWorkers(entry.path, report);
            } catch (const Error& error) {
                if (!interrupted())
                    report.results.push_back(unreadableModule(error.what()));
            }
        }
        report.module = entry.shown;
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return report;
    }

    void checkInWorkers(const std::string& path, CheckReport& report) const
    {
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
                report.add(job.death("check: a worker process runs the module", error.what()));
        }
    }

    std::vector<std::string> modules_;
    std::string facts_;
    std::vector<std::string> only_, skip_;
    std::string junit_, report_, summary_;
    std::size_t jobs_ = 0; // 0: one per processor
    CheckSelection selection_;
    double budgetMs_ = callBudgetMicroseconds / 1000;
    bool onlyFailed_ = false, asJson_ = false, list_ = false;
    std::string waiversFile_, today_, baselineFile_;
    std::vector<Waiver> waivers_;
    std::vector<bool> waiversUsed_; // which waivers matched a failure, over the run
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
