// `panelhost fuzz MODULE...`: generated inputs for every callback and handler, for
// a time or a count; the seed first, a progress line on a terminal, and the
// findings with the command that repeats each. The inputs run in a worker process,
// which generates them itself (they are a pure function of the seed, the target
// and the input's number) and reports findings as it makes them; the board it
// shares with this process holds the input running. When the module kills or
// hangs the worker, that input is a finding and a fresh worker goes on from the
// next one (a target that kills three workers is not fed again). With --out, each
// way a target failed (its kind and place) is kept as a finding file, and a stats
// file follows the run; --replay feeds one finding file's values again, in a
// fresh worker, and --minimize shrinks them.
#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/options.h"
#include "cli/output.h"
#include "judge/findings.h"
#include "judge/fuzz.h"
#include "judge/inputs.h"
#include "judge/judge_protocol.h"
#include "run/contract.h"
#include "run/interrupt.h"
#include "worker/worker_pool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <ostream>
#include <sstream>

namespace ph {

namespace {

// The finding's kind for a worker the module ended.
std::string deathKind(WorkerEnd end)
{
    switch (end) {
    case WorkerEnd::hung: return "hang";
    case WorkerEnd::exited: return "exit";
    case WorkerEnd::aborted: return "abort";
    case WorkerEnd::protocol: return "protocol";
    default: return "crash";
    }
}

// One module's fuzz run as a job for workers: the inputs are generated in the
// worker (a pure function of the seed, the target and the input's number); when
// the module kills or hangs the worker, the input that was running (the board
// holds it) is a finding and a fresh worker resumes from the next input. A
// target that kills three workers is fed no more.
class FuzzJob : public WorkerJob {
public:
    using Clock = std::chrono::steady_clock;

    // `progress`: where the progress line goes (a terminal), or null.
    using Key = std::tuple<std::string, std::string, std::string>; // target, kind, place

    // `progress`: where the progress line goes (a terminal), or null; `onProgress`:
    // told of the inputs run so far and the failed ones, or null.
    FuzzJob(FuzzReport& report, protocol::FuzzModule request, std::ostream* progress, std::string name,
            std::function<void(std::uint64_t inputs, std::uint64_t failed)> onProgress = {})
        : report_(report), request_(std::move(request)), seconds_(request_.options.seconds), progress_(progress),
          name_(std::move(name)), onProgress_(std::move(onProgress))
    {
    }

    // How many inputs failed in each way (target, kind, place).
    const std::map<Key, std::uint64_t>& counts() const { return counts_; }
    std::uint64_t failedInputs() const
    {
        std::uint64_t n = 0;
        for (const auto& [key, count] : counts_)
            n += count;
        return n;
    }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - begun_).count(); }

    void start(WorkerProcess& worker) override
    {
        if (request_.options.inputs == 0)
            request_.options.seconds = seconds_ - elapsed();
        worker.send(request_);
    }

    bool take(const Message& message) override
    {
        if (message.is<protocol::FuzzTargets>()) {
            if (report_.targets.empty()) {
                for (std::string& name : message.as<protocol::FuzzTargets>().names)
                    report_.targets.push_back({std::move(name), 0, 0});
                deaths_.assign(report_.targets.size(), 0);
            }
        } else if (message.is<protocol::FuzzFound>()) {
            report_.findings.push_back(message.as<protocol::FuzzFound>().finding);
        } else if (message.is<protocol::FuzzProgress>()) {
            showProgress(message.as<protocol::FuzzProgress>());
            if (onProgress_)
                onProgress_(message.as<protocol::FuzzProgress>().inputs, failedInputs());
        } else if (message.is<protocol::FuzzCounts>()) {
            for (const FindingCount& c : message.as<protocol::FuzzCounts>().counts)
                counts_[{c.target, c.kind, c.place}] += c.count;
        } else if (message.is<protocol::Failed>()) {
            const protocol::Failed failed = message.as<protocol::Failed>();
            throw Error(failed.message.empty() ? request_.path + ": the fuzz run failed" : failed.message);
        } else if (message.is<protocol::FuzzDone>()) {
            const protocol::FuzzDone done = message.as<protocol::FuzzDone>();
            for (std::size_t t = 0; t < done.targets.size() && t < report_.targets.size(); ++t)
                report_.targets[t].inputs = std::max(report_.targets[t].inputs, done.targets[t].inputs);
            done_ = true;
            return true;
        } else {
            throw message.unexpected("fuzz targets, a finding, progress or the run's end");
        }
        return false;
    }

    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() == WorkerEnd::interrupted)
            return false;
        const WorkerBoard& board = worker.board();
        const Failure failure{deathKind(worker.end()), worker.failure()};
        const std::int32_t t = board.jobItem;
        if (t < 0 || static_cast<std::size_t>(t) >= report_.targets.size()) {
            // Not during an input: loading, installing or probing the gauge.
            report_.findings.push_back({"(the gauge)", failure, 0, "", "", {}, false});
            ++counts_[{"(the gauge)", failure.kind, findingPlace(failure)}];
            if (report_.targets.empty())
                report_.targets.push_back({"(the gauge)", 0, 0});
            report_.targets.front().failed++;
            return false;
        }
        const std::size_t target = static_cast<std::size_t>(t);
        report_.targets[target].failed++;
        report_.findings.push_back({report_.targets[target].name, failure, board.jobBegun[target] - 1,
                                    "(regenerated by the reproduce command)", "-", {},
                                    report_.targets[target].name.rfind("handler", 0) == 0, false});
        ++counts_[{report_.targets[target].name, failure.kind, findingPlace(failure)}];
        FuzzOptions& options = request_.options;
        options.start.assign(report_.targets.size(), 0);
        for (std::size_t k = 0; k < report_.targets.size(); ++k)
            options.start[k] = report_.targets[k].inputs;
        options.skip.resize(report_.targets.size(), false);
        if (++deaths_[target] >= 3)
            options.skip[target] = true;
        bool anyLeft = false;
        for (std::size_t k = 0; k < options.skip.size(); ++k)
            anyLeft = anyLeft || (!options.skip[k] && (options.shards <= 1 || k % options.shards == options.shard));
        if (!anyLeft)
            return false;
        if (options.inputs > 0 && std::all_of(report_.targets.begin(), report_.targets.end(),
                                              [&](const TargetStats& s) { return s.inputs >= options.inputs; }))
            return false;
        return options.inputs > 0 || elapsed() < seconds_;
    }

    // Each target's inputs begun and failed in this worker, as its board holds them.
    void after(const WorkerProcess& worker) override
    {
        const WorkerBoard& board = worker.board();
        for (std::size_t t = 0; t < report_.targets.size() && t < WorkerBoard::jobItems; ++t) {
            report_.targets[t].inputs = std::max<std::uint64_t>(report_.targets[t].inputs, std::uint64_t{board.jobBegun[t]});
            report_.targets[t].failed += board.jobFailed[t];
        }
        report_.sizes = std::max<std::size_t>(report_.sizes, std::size_t{board.jobRounds});
    }

private:
    void showProgress(const protocol::FuzzProgress& p)
    {
        if (!progress_)
            return;
        const double spent = elapsed();
        const double rate = spent > 0 ? static_cast<double>(p.inputs) / spent : 0;
        const double left = p.total ? (rate > 0 ? static_cast<double>(p.total - std::min(p.inputs, p.total)) / rate : 0)
                                    : std::max(seconds_ - spent, 0.0);
        char line[200];
        std::snprintf(line, sizeof line, "\r%s: %" PRIu64 " inputs, %.0f/s, about %.0f s left   ", name_.c_str(),
                      p.inputs, rate, left);
        *progress_ << line << std::flush;
    }

    FuzzReport& report_;
    protocol::FuzzModule request_;
    const double seconds_;
    std::ostream* progress_;
    std::string name_;
    const Clock::time_point begun_ = Clock::now();
    std::function<void(std::uint64_t, std::uint64_t)> onProgress_;
    std::vector<unsigned> deaths_;
    std::map<Key, std::uint64_t> counts_;
    bool done_ = false;
};

// A finding file's replay (or its shrinking) as a job for one worker: the values
// kept while shrinking, the answer, or the death of the worker.
class ReplayJob : public WorkerJob {
public:
    explicit ReplayJob(protocol::FuzzReplay request) : request_(std::move(request)) { result_.values = request_.replay.values; }

    void start(WorkerProcess& worker) override { worker.send(request_); }

    bool take(const Message& message) override
    {
        if (message.is<protocol::FuzzShrunk>()) {
            result_.values = message.as<protocol::FuzzShrunk>().values;
            shrunk_ = true;
        } else if (message.is<protocol::Failed>()) {
            const protocol::Failed failed = message.as<protocol::Failed>();
            throw Error(failed.message.empty() ? request_.path + ": the replay failed" : failed.message);
        } else if (message.is<protocol::FuzzReplayed>()) {
            result_ = message.as<protocol::FuzzReplayed>().result;
            return true;
        } else {
            throw message.unexpected("a shrunk input or the replay's end");
        }
        return false;
    }

    bool died(const WorkerProcess& worker) override
    {
        if (worker.end() != WorkerEnd::interrupted) {
            // The module ended the worker during the input: it still fails.
            result_.targetFound = true;
            result_.failure = Failure{deathKind(worker.end()), worker.failure()};
            died_ = true;
        }
        return false;
    }

    const Replayed& result() const { return result_; }
    bool shrunk() const { return shrunk_; }
    bool workerDied() const { return died_; }

private:
    protocol::FuzzReplay request_;
    Replayed result_;
    bool shrunk_ = false;
    bool died_ = false;
};

// The file name beside `path` for its shrunk finding: x.json -> x.min.json.
std::string minimizedPath(const std::string& path)
{
    std::string base = path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0
                           ? path.substr(0, path.size() - 5)
                           : path;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".min") == 0)
        base.resize(base.size() - 4);
    return base + ".min.json";
}

// The module's file name, without its folder.
std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class FuzzCommand : public Command {
public:
    explicit FuzzCommand(CLI::App& app)
    {
        subcommand = app.add_subcommand("fuzz", "drive every value callback and mouse handler with generated inputs");
        subcommand->footer("A callback or handler call slower than the call budget (twice) is a finding, as is any "
                           "broken guard or host contract.");
        addModuleArgument(*subcommand, modules_)->required(false);
        auto* seconds = checkNumber(
            subcommand->add_option("--seconds", options_.seconds, "length of the run for each module (default 10)"),
            {0.001, 1e7, "a number of seconds"});
        checkNumber(subcommand->add_option("--inputs", options_.inputs,
                                           "inputs for each callback and handler, in place of a time"),
                    {1, 1e12, "a whole number of inputs", true})
            ->excludes(seconds);
        checkNumber(subcommand->add_option("--call-budget-ms", budgetMs_,
                                           "a callback or handler call slower than this (twice) is a finding; "
                                           "0: not judged (default 25)"),
                    callBudgetRange);
        subcommand->add_option("--seed", seed_, "seed of the inputs (default: from the clock; printed first)");
        subcommand->add_flag("--json", asJson_, "print JSON: {\"seed\", \"modules\": [...], totals}");
        subcommand->add_option("--out", out_,
                               "write each finding as a file in DIR/crash, hang, guard or contract (one for each "
                               "target, kind and place, counted), and DIR/stats.json while it runs");
        auto* replay = subcommand->add_option("--replay", replay_,
                                              "feed a finding file's values again (the module given, or the one it "
                                              "names): exit 2 when it still fails, 0 when it passes");
        subcommand->add_flag("--minimize", minimize_,
                             "with --replay: shrink the finding's values to the simplest that still fail the same "
                             "way, written beside it as *.min.json")
            ->needs(replay);
        replay->excludes(subcommand->get_option("--out"));
        checkNumber(subcommand->add_option("--jobs", jobs_,
                                           "workers side by side, each feeding its share of the callbacks and "
                                           "handlers (default 1)"),
                    {1, 64, "a whole number of workers", true});
        addFactsOption(*subcommand, facts_);
        addWorkerOptions(*subcommand, *this);
    }

    int run(std::ostream& out, std::ostream& err) override
    {
        if (!replay_.empty())
            return replay(out, err);
        if (modules_.empty())
            throw Error("fuzz: no module given (name one, or replay a finding with --replay FILE)");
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
        if (!out_.empty())
            makeFolder(out_);
        begun_ = std::chrono::steady_clock::now();
        watchInterrupt();

        // The seed before any input runs, so a run cut short can still be repeated
        // (with --quiet, each finding's reproduce command holds it).
        std::ostream& seedLine = quiet ? discarded() : asJson_ ? err : out;
        seedLine << "fuzz: seed " << hex64(options.seed) << " (repeat with --seed " << hex64(options.seed) << ")\n";
        seedLine.flush();

        FuzzResult result;
        result.seed = options.seed;
        showProgress_ = !quiet && isTerminal(err) ? &err : nullptr;
        const bool colour = !asJson_ && wantsColour(out);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            progressName_ = modules_[i];
            FuzzReport report = fuzzInWorkers(paths[i], options, result);
            if (showProgress_)
                err << "\r" << std::string(72, ' ') << "\r";
            // The module as the user named it and the settings given, which each
            // finding's reproduce command repeats.
            report.module = modules_[i];
            report.timeoutMs = options.timeoutMs;
            report.callBudgetMicroseconds = options.callBudgetMicroseconds;
            report.facts = facts_;
            result.modules.push_back(std::move(report));
            if (!out_.empty()) {
                // The files written are named on the terminal (on stderr beside JSON).
                std::ostream& notes = quiet ? discarded() : asJson_ ? err : out;
                for (const std::string& line : writeFindings(paths[i], result.modules.back(), lastCounts_))
                    notes << line << "\n";
            }
            if (!asJson_) {
                // With --quiet, the findings alone: no counts for each target.
                std::string text = fuzzText(result.modules.back());
                if (quiet) {
                    std::string kept;
                    std::istringstream lines(text);
                    for (std::string line; std::getline(lines, line);)
                        if (line.rfind("FAIL ", 0) == 0)
                            kept += line + "\n";
                    text = kept;
                }
                out << (colour ? colourStatusWords(text) : text);
            }
            out.flush();
            if (interrupted())
                break;
        }
        result.interrupted = interrupted();
        if (!out_.empty())
            writeStats(result, true);
        out << (asJson_ ? jsonText(fuzzJson(result)) + "\n" : fuzzClosingText(result));
        if (interrupted()) {
            err << "panelhost: interrupted; seed " << hex64(options.seed) << "\n";
            return interruptedExitCode;
        }
        return result.failed() ? 2 : 0;
    }

private:
    FuzzReport fuzzInWorkers(const std::string& path, const FuzzOptions& options, const FuzzResult& before)
    {
        FuzzReport report;
        report.module = path;
        report.seed = options.seed;
        WorkerOptions workers = workerOptions(*this);
        workers.limits.callMs = 2 * timeoutMs + 3000; // the worker stops a hung call itself first
        std::function<void(std::uint64_t, std::uint64_t)> onProgress;
        if (!out_.empty())
            onProgress = [&](std::uint64_t inputs, std::uint64_t failed) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastStats_ < std::chrono::seconds(1))
                    return;
                lastStats_ = now;
                FuzzResult sofar = before;
                FuzzReport& current = sofar.modules.emplace_back();
                current.targets.push_back({"", inputs, failed});
                writeStats(sofar, false);
            };
        // --jobs N: N workers side by side, each feeding the targets whose index
        // modulo N is its own; the first shows the progress and keeps the stats.
        const std::uint32_t shards = std::max<std::uint32_t>(jobs_, 1);
        std::vector<FuzzReport> reports(shards, report);
        std::vector<std::unique_ptr<FuzzJob>> jobs;
        for (std::uint32_t k = 0; k < shards; ++k) {
            protocol::FuzzModule request{path, facts_, options};
            request.options.shard = k;
            request.options.shards = shards;
            jobs.push_back(std::make_unique<FuzzJob>(reports[k], request, k == 0 ? showProgress_ : nullptr,
                                                     progressName_, k == 0 ? onProgress : nullptr));
        }
        std::vector<std::exception_ptr> errors(shards);
        auto runOne = [&](std::uint32_t k) {
            try {
                runJob(*jobs[k], workers);
            } catch (const Error&) {
                // A worker whose start Ctrl-C cut short: the run stops with what it has.
                if (!interrupted())
                    errors[k] = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        for (std::uint32_t k = 1; k < shards; ++k)
            threads.emplace_back(runOne, k);
        runOne(0);
        for (std::thread& t : threads)
            t.join();
        for (const std::exception_ptr& e : errors)
            if (e)
                std::rethrow_exception(e);
        // Each target's counts from the worker that fed it; the findings in
        // target order, each target's in input order, whatever N.
        report = reports[0];
        lastCounts_.clear();
        for (std::uint32_t k = 0; k < shards; ++k) {
            for (std::size_t t = k; t < report.targets.size() && t < reports[k].targets.size(); t += shards)
                report.targets[t] = reports[k].targets[t];
            report.sizes = std::max(report.sizes, reports[k].sizes);
            if (k > 0)
                report.findings.insert(report.findings.end(), reports[k].findings.begin(), reports[k].findings.end());
            for (const auto& [key, count] : jobs[k]->counts())
                lastCounts_[key] += count;
        }
        auto order = [&](const Finding& f) {
            std::size_t index = report.targets.size();
            for (std::size_t t = 0; t < report.targets.size(); ++t)
                if (report.targets[t].name == f.target)
                    index = t;
            return index;
        };
        std::stable_sort(report.findings.begin(), report.findings.end(), [&](const Finding& a, const Finding& b) {
            return std::make_pair(order(a), a.input) < std::make_pair(order(b), b.input);
        });
        report.seconds = jobs[0]->elapsed();
        return report;
    }

    // One file for each way a target failed (target, kind, place): the first
    // finding of it, and how many inputs failed so. Returns the lines naming
    // the files written.
    std::vector<std::string> writeFindings(const std::string& path, const FuzzReport& report,
                                           const std::map<FuzzJob::Key, std::uint64_t>& counts)
    {
        std::vector<std::string> lines;
        if (report.findings.empty())
            return lines;
        const std::string sha = sha256OfFile(path);
        std::map<FuzzJob::Key, bool> seen;
        for (const Finding& f : report.findings) {
            const FuzzJob::Key key{f.target, f.failure.kind, findingPlace(f.failure)};
            if (seen[key])
                continue;
            seen[key] = true;
            FindingFile file;
            file.panelhost = versionText();
            file.module = fileNameOf(path);
            file.moduleSha256 = sha;
            file.target = f.target;
            file.failure = f.failure;
            file.place = std::get<2>(key);
            file.seed = report.seed;
            file.input = f.input;
            file.values = f.values;
            file.handler = f.handler;
            file.inputKnown = f.inputKnown;
            file.background = f.size == "-" ? "" : f.size;
            file.timeoutMs = report.timeoutMs;
            file.callBudgetMicroseconds = report.callBudgetMicroseconds;
            const auto counted = counts.find(key);
            file.count = counted == counts.end() ? 1 : std::max<std::uint64_t>(counted->second, 1);
            file.reproduce = reproduceCommand(report, f);
            std::uint64_t total = 0;
            const std::string written = writeFindingFile(out_, file, &total);
            std::string line = "wrote " + written + " (" + countOf(file.count, "input");
            if (total != file.count)
                line += ", " + std::to_string(total) + " with the runs before";
            lines.push_back(line + ")");
        }
        return lines;
    }

    // DIR/stats.json: the inputs run, their rate, the failed inputs and the
    // findings kept, and the time spent, rewritten whole.
    void writeStats(const FuzzResult& result, bool done)
    {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
        std::uint64_t findings = 0;
        for (const FuzzReport& m : result.modules)
            findings += m.findings.size();
        const nlohmann::json stats = {{"inputs", result.inputs()},
                                      {"rate", elapsed > 0 ? static_cast<double>(result.inputs()) / elapsed : 0.0},
                                      {"failed", result.failed()},
                                      {"findings", findings},
                                      {"elapsed", elapsed},
                                      {"modules", result.modules.size()},
                                      {"done", done}};
        writeFileAtomically(joinPath(out_, "stats.json"), stats.dump(2) + "\n");
    }

    // --replay FILE [--minimize]: the finding's values fed again in a fresh
    // worker. 2: it still fails; 0: it passes; 1: the file does not apply.
    int replay(std::ostream& out, std::ostream& err)
    {
        if (modules_.size() > 1)
            throw Error("--replay: one module at most (the finding's own by default)");
        const FindingFile finding = readFindingFile(replay_);
        const std::string path = moduleFile(modules_.empty() ? finding.module : modules_.front());
        const std::string shown = modules_.empty() ? finding.module : modules_.front();
        if (!finding.inputKnown)
            throw Error(replay_ + ": holds no values (the module ended its worker during the input); repeat it with " +
                        finding.reproduce);
        factsFor(path, facts_, 1);
        const bool otherBuild = sha256OfFile(path) != finding.moduleSha256;
        watchInterrupt();

        protocol::FuzzReplay request;
        request.path = path;
        request.facts = facts_;
        request.replay = {finding.target, finding.values, finding.background, finding.timeoutMs,
                          finding.callBudgetMicroseconds};
        request.minimize = minimize_;
        request.tries = 200;
        WorkerOptions workers = workerOptions(*this);
        workers.limits.callMs = 2 * finding.timeoutMs * (minimize_ ? request.tries : 1) + 3000;
        ReplayJob job(request);
        runJob(job, workers);
        if (interrupted()) {
            err << "panelhost: interrupted\n";
            return interruptedExitCode;
        }
        const Replayed& result = job.result();
        if (!result.targetFound)
            throw Error(replay_ + ": does not apply to " + shown + ": it has no target \"" + finding.target + "\"" +
                        (otherBuild ? " and its SHA-256 differs from the finding's" : ""));
        if (otherBuild && !quiet)
            err << "panelhost: warning: " << replay_ << " was made with another build of " << finding.module
                << " (its SHA-256 differs); replaying\n";
        Target target;
        target.kind = finding.handler ? Target::handler : Target::callbacks;
        target.name = finding.target;
        if (!result.failure) {
            out << "mended: " << shown << ": " << finding.target << " passes " << finding.values.describe(target)
                << " (the finding was " << finding.failure.kind << " at " << finding.place << ")\n";
            return 0;
        }
        const Failure& now = *result.failure;
        const bool same = now.kind == finding.failure.kind && findingPlace(now) == finding.place;
        out << "FAIL " << shown << ": " << finding.target << ": " << now.kind << ": " << now.message;
        if (!same)
            out << " (the finding was " << finding.failure.kind << " at " << finding.place << ")";
        out << "\n";
        if (minimize_) {
            out << "values before: " << finding.values.describe(target) << "\n"
                << "values after:  " << result.values.describe(target) << " (" << countOf(result.tries, "input")
                << " tried" << (job.workerDied() ? "; the module ended the worker" : "") << ")\n";
            FindingFile shrunk = finding;
            shrunk.values = result.values;
            shrunk.panelhost = versionText();
            shrunk.count = 1;
            const std::string written = minimizedPath(replay_);
            writeFileAtomically(written, findingFileJson(shrunk).dump(2) + "\n");
            out << "wrote " << written << "\n";
        }
        return 2;
    }

    std::vector<std::string> modules_;
    FuzzOptions options_;
    std::string seed_, facts_, out_, replay_;
    bool minimize_ = false;
    std::uint32_t jobs_ = 1;
    std::map<FuzzJob::Key, std::uint64_t> lastCounts_; // of the module fuzzed last
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastStats_{};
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
