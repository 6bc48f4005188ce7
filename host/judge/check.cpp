// The engine that runs the table: which rows a run makes (the chosen ones, from
// where a run begins), the three stages each meeting the module afresh from the
// one parse of its file, what the module left behind after each, where a run goes
// on after a process died, and the text and JSON of results.
#include "judge/check.h"
#include "judge/check_table.h"

#include "base/error.h"
#include "judge/inputs.h"
#include "read/image.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <iterator>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ph {

namespace {

// Which rows a run makes: the chosen ones from where it begins, and the setup
// rows of every stage that runs. A stage runs when one of its chosen rows lies at
// or after the beginning, or when a release check is chosen (it judges what each
// stage leaves behind).
class Plan {
public:
    Plan(const CheckSelection& selection, const std::optional<CheckCursor>& from)
        : selection_(selection), start_(from ? rowOf(from->check) : 0), subject_(from ? from->subject : 0)
    {
        if (start_ == noRow)
            throw Error("no check \"" + from->check + "\" to begin with");
    }

    bool stageRuns(Stage stage) const
    {
        const std::vector<CheckRow>& rows = checkTable();
        if (stage < rows[start_].stage())
            return false;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (selection_.hasRow(r) &&
                ((rows[r].stage() == stage && r >= start_) || rows[r].stage() == releaseStage))
                return true;
        return false;
    }
    bool runs(std::size_t row) const
    {
        const CheckRow& r = checkTable()[row];
        return stageRuns(r.stage()) && (r.setup || (selection_.hasRow(row) && row >= start_));
    }
    bool chosen(std::size_t row) const { return selection_.hasRow(row); }
    std::size_t firstSubject(std::size_t row) const { return row == start_ ? subject_ : 0; }

private:
    const CheckSelection& selection_;
    std::size_t start_;
    std::size_t subject_;
};

// A run of `selection` that begins at `row` (its subject `subject`), or nothing
// when no chosen check would run there.
std::optional<CheckCursor> beginningAt(const CheckSelection& selection, std::size_t row, std::size_t subject)
{
    const std::vector<CheckRow>& rows = checkTable();
    if (row == noRow)
        return std::nullopt;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (selection.hasRow(r) && (r >= row || rows[r].stage() == releaseStage))
            return CheckCursor{rows[row].id, subject};
    return std::nullopt;
}

// The routines a host calls between install and kill: the rows a repeating run
// makes once a round, in the round's order, in one host.
constexpr const char* roundRoutines[] = {"sequences.query", "sequences.initialize", "sequences.update",
                                         "sequences.generate", "sequences.draw"};
constexpr std::size_t noRound = static_cast<std::size_t>(-1);

bool isRoundRoutine(const char* id)
{
    return std::any_of(std::begin(roundRoutines), std::end(roundRoutines),
                       [&](const char* routine) { return std::string_view(routine) == id; });
}

// The rows of `stage` in the order a run makes them, each with its round (noRound:
// once, outside the rounds): in the call sequences, the routines between install
// and kill once a round, in that round's order, where the first of them stands in
// the table.
std::vector<std::pair<std::size_t, std::size_t>> stageSequence(Stage stage, const CheckOrder& order)
{
    const std::vector<CheckRow>& rows = checkTable();
    std::vector<std::pair<std::size_t, std::size_t>> sequence;
    std::vector<std::size_t> routines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].stage() != stage)
            continue;
        if (stage != callsStage || order.plain() || !isRoundRoutine(rows[r].id)) {
            sequence.emplace_back(r, noRound);
            continue;
        }
        if (routines.empty())
            sequence.emplace_back(noRow, noRound); // where the rounds go
        routines.push_back(r);
    }
    const auto at = std::find(sequence.begin(), sequence.end(), std::make_pair(noRow, noRound));
    if (at == sequence.end())
        return sequence;
    std::vector<std::pair<std::size_t, std::size_t>> rounds;
    for (std::size_t round = 0; round < order.repeat; ++round)
        for (std::size_t i : roundOrder(order, "sequences", round, routines.size()))
            rounds.emplace_back(routines[i], round);
    const std::size_t place = static_cast<std::size_t>(at - sequence.begin());
    sequence.erase(sequence.begin() + static_cast<std::ptrdiff_t>(place));
    sequence.insert(sequence.begin() + static_cast<std::ptrdiff_t>(place), rounds.begin(), rounds.end());
    return sequence;
}

// Runs the rows of `stage` the plan makes over the stage's context; returns how
// the stage ended.
template <class Context>
Checker::End runRows(Checker& c, const Plan& plan, const CheckOrder& order, Stage stage, Context& context)
{
    const std::vector<CheckRow>& rows = checkTable();
    for (const auto& [r, round] : stageSequence(stage, order)) {
        if (!plan.runs(r))
            continue;
        c.setRound(round == noRound ? std::string() : roundPrefix(order, round));
        c.begin(rows[r].id, rows[r].description, plan.chosen(r), plan.firstSubject(r));
        try {
            std::get<typename Row<Context>::Judge>(rows[r].judge)(c, context);
        } catch (const Error& error) {
            // A record that lies outside the module: what follows would read no
            // better. (A file that is not a module at all is bad input, for the
            // caller.)
            if constexpr (std::is_same_v<Context, ModuleRecords>) {
                if (!context.loaded())
                    throw;
                c.expect("records: can be read", false, error.what());
                c.endStage();
            } else {
                throw;
            }
        }
        const Checker::End end = c.finish();
        c.setRound({});
        if (end != Checker::End::none)
            return end;
    }
    return Checker::End::none;
}

// The release rows over what the module left behind.
void judgeLeftovers(Checker& c, const CheckSelection& selection, Leftovers& left)
{
    const std::vector<CheckRow>& rows = checkTable();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].stage() == releaseStage) {
            c.begin(rows[r].id, rows[r].description, selection.hasRow(r), 0);
            std::get<ReleaseRow::Judge>(rows[r].judge)(c, left);
            c.finish();
        }
}

} // namespace

// ---------------------------------------------------------------- a run

std::size_t CheckReport::failed() const
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const CheckResult& r) { return !r.passed; }));
}

bool CheckReport::add(CheckResult result)
{
    if (std::any_of(results.begin(), results.end(),
                    [&](const CheckResult& r) { return r.id == result.id && r.name == result.name; }))
        return false;
    results.push_back(std::move(result));
    return true;
}

std::size_t CheckReport::warnings() const
{
    return static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const CheckResult& r) {
        return r.passed && r.warning && !r.accepted();
    }));
}

std::size_t CheckReport::waived() const
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const CheckResult& r) { return r.passed && r.accepted(); }));
}

CheckReport checkModule(const std::string& path, const GaugeFacts& facts, const CheckOptions& options)
{
    // Read and checked once: every stage in this process meets the module from
    // this parse. A file that is not a module is bad input, for the caller.
    const auto file = std::make_shared<const ModuleFile>(checkModuleFile(path));
    CheckReport report;
    report.module = path;
    Checker c(report, options);
    const Plan plan(options.selection, options.from);
    Leftovers left;
    left.path = path;
    bool ran = false;
    // After each stage the host frees the module (announced: its DllMain runs) and
    // judges what it left behind, with the stage as the subject. One that stayed
    // mapped ends what this process can check: the run goes on in a fresh one.
    auto leave = [&](Stage after, const ImageView& seen, const std::function<void()>& free) {
        ran = true;
        left.after = after;
        left.seen = seen;
        const std::size_t unload = rowOf("release.unload");
        c.begin(checkTable()[unload].id, checkTable()[unload].description, options.selection.hasRow(unload), 0);
        announceUnloading(c, after);
        free();
        c.finish();
        judgeLeftovers(c, options.selection, left);
        if (left.stayed && after < sweepStage)
            report.freshFrom = beginningAt(options.selection, firstRowOf(static_cast<Stage>(after + 1)), 0);
        return !report.freshFrom;
    };

    if (plan.stageRuns(recordsStage)) {
        ModuleRecords records(file, options.host.observer);
        records.declared = facts.declared;
        if (runRows(c, plan, options.order, recordsStage, records) == Checker::End::module)
            return report;
        if (!leave(recordsStage, records.loaded() ? records.image() : left.seen, [&] { records.free(); }))
            return report;
    }
    if (plan.stageRuns(callsStage)) {
        GaugeCalls calls;
        calls.file = file;
        calls.hostOptions = options.host;
        calls.timeoutMs = options.timeoutMs;
        calls.declared = facts.declared;
        runRows(c, plan, options.order, callsStage, calls);
        if (!leave(callsStage, calls.host ? calls.seen : left.seen, [&] { calls.free(); }))
            return report;
    }
    if (plan.stageRuns(sweepStage)) {
        GaugeSweep sweep;
        sweep.file = file;
        sweep.facts = facts;
        sweep.options = &options;
        runRows(c, plan, options.order, sweepStage, sweep);
        if (!leave(sweepStage, sweep.harness ? sweep.seen : left.seen, [&] { sweep.free(); }))
            return report;
    }
    if (ran) {
        left.last = true;
        judgeLeftovers(c, options.selection, left);
    }
    return report;
}

std::optional<CheckCursor> resumeAfterDeath(const CheckSelection& selection, const CheckCursor& died,
                                            bool inModuleThread)
{
    // A thread the module started faults in whatever the host runs next, so a
    // later stage would only report it again, under another name.
    if (inModuleThread)
        return std::nullopt;
    const std::size_t row = rowOf(died.check);
    if (row == noRow)
        return std::nullopt;
    const CheckRow& r = checkTable()[row];
    switch (r.stage()) {
    case recordsStage: // the module does not even load and read: nothing more to show
        return std::nullopt;
    case callsStage:
        return beginningAt(selection, firstRowOf(sweepStage), 0);
    case sweepStage: // its gauge does not install, or the next target
        return r.setup ? std::nullopt : beginningAt(selection, row, died.subject + 1);
    case releaseStage: // freeing the module, or waiting for its threads
        return died.subject == callsStage ? beginningAt(selection, firstRowOf(sweepStage), 0) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::size_t> roundOrder(const CheckOrder& order, const std::string& stream, std::size_t round,
                                    std::size_t n)
{
    if (!order.shuffle) {
        std::vector<std::size_t> same(n);
        for (std::size_t i = 0; i < n; ++i)
            same[i] = i;
        return same;
    }
    // The seed, what is ordered (FNV-1a of its name) and the round, each through
    // the generator's own seeding: no two of them share a sequence.
    std::uint64_t mix = 0xCBF29CE484222325ull;
    for (unsigned char ch : stream)
        mix = (mix ^ ch) * 0x100000001B3ull;
    std::uint64_t state = order.seed;
    Rng rng(Rng::splitmix(state) ^ Rng::splitmix(mix) ^ (static_cast<std::uint64_t>(round) * 0x9E3779B97F4A7C15ull));
    return shuffledOrder(rng, n);
}

std::string roundPrefix(const CheckOrder& order, std::size_t round)
{
    return order.repeat > 1 ? "round " + std::to_string(round + 1) + "/" + std::to_string(order.repeat) + ": "
                            : std::string();
}

CheckCursor firstCheck(const CheckSelection& selection)
{
    const std::vector<std::string> ids = selection.ids();
    return {ids.empty() ? registeredChecks().front().id : ids.front(), 0};
}

// ---------------------------------------------------------------- what users read

namespace {

bool shows(CheckShown shown, const CheckResult& r)
{
    switch (shown) {
    case CheckShown::all: return true;
    case CheckShown::findings: return !r.passed || r.warning || r.accepted();
    case CheckShown::failures: return !r.passed;
    }
    return true;
}

} // namespace

nlohmann::json checkResultJson(const CheckResult& result)
{
    // "passed" stays for readers written before the warn status: a warning passes.
    nlohmann::json entry = {
        {"id", result.id}, {"check", result.name}, {"status", result.status()}, {"passed", result.passed}};
    if (!result.passed || result.warning || result.accepted())
        entry["detail"] = result.detail;
    if (!result.waived.empty())
        entry["waiver"] = result.waived;
    return entry;
}

std::string checkLine(const CheckReport& report, const CheckResult& r)
{
    const std::string line = report.module + " [" + r.id + "] " + r.name;
    if (!r.passed)
        return "FAIL " + line + ": " + r.detail;
    if (!r.waived.empty())
        return "WAIVED " + line + ": " + r.detail + " (" + r.waived + ")";
    if (r.known)
        return "known " + line + ": " + r.detail + " (in the baseline)";
    if (r.warning)
        return "warn " + line + ": " + r.detail;
    return "ok   " + line;
}

std::string checkLines(const CheckReport& report, CheckShown shown)
{
    std::string text;
    for (const CheckResult& r : report.results)
        if (shows(shown, r))
            text += checkLine(report, r) + "\n";
    return text;
}

CheckTotals totalsOf(const std::vector<CheckReport>& reports)
{
    CheckTotals t;
    for (const CheckReport& r : reports) {
        t.checks += r.results.size();
        t.failed += r.failed();
        t.warnings += r.warnings();
        t.waived += r.waived();
        t.seconds += r.seconds;
    }
    return t;
}

std::string checkCount(const std::vector<CheckReport>& reports)
{
    const CheckTotals t = totalsOf(reports);
    std::string text = "checked " + std::to_string(reports.size()) + " module(s): " + std::to_string(t.checks) +
                       " checks, " + std::to_string(t.failed) + " failed, " + std::to_string(t.warnings) +
                       (t.warnings == 1 ? " warning" : " warnings");
    // Said only when a waiver or the baseline accepted a failure.
    if (t.waived)
        text += ", " + std::to_string(t.waived) + " waived";
    return text + "\n";
}

std::string checkText(const std::vector<CheckReport>& reports, CheckShown shown)
{
    std::string text;
    for (const CheckReport& report : reports)
        text += checkLines(report, shown);
    return text + checkCount(reports);
}

nlohmann::json checkModuleJson(const CheckReport& report, CheckShown shown)
{
    nlohmann::json results = nlohmann::json::array();
    for (const CheckResult& r : report.results)
        if (shows(shown, r))
            results.push_back(checkResultJson(r));
    return {{"module", report.module},
            {"failed", report.failed()},
            {"warnings", report.warnings()},
            {"waived", report.waived()},
            {"checks", results}};
}

nlohmann::json checkJson(const std::vector<CheckReport>& reports, CheckShown shown)
{
    nlohmann::json modules = nlohmann::json::array();
    for (const CheckReport& report : reports)
        modules.push_back(checkModuleJson(report, shown));
    const CheckTotals t = totalsOf(reports);
    // "checks" is each module's list of results; the count of them all has its own key.
    return {{"modules", modules},
            {"checkCount", t.checks},
            {"failed", t.failed},
            {"warnings", t.warnings},
            {"waived", t.waived}};
}

} // namespace ph
