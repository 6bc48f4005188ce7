// The table of checks and the engine that runs it: which rows a run makes (the
// chosen ones, from where a run begins), the three stages each meeting the module
// afresh, what the module left behind after each, where a run goes on after a
// process died, and the text and JSON of results and of the list.
#include "judge/check.h"
#include "judge/check_rows.h"

#include "base/error.h"
#include "run/module.h"
#include "run/threads.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <type_traits>
#include <variant>

namespace ph {

// ---------------------------------------------------------------- what the module left behind

namespace {

const std::string threadsCheck = "threads: none of the module's threads runs on after the host frees it";
const std::string unloadsCheck = "unloading: the module is gone from the process once the host frees it";

} // namespace

// A thread that crashes while the host waits ends this process (the parent names
// it); one still running at the bound is a finding.
void checkThreadsLeft(Checker& c, Leftovers& l)
{
    if (l.last) {
        c.expect(threadsCheck, true);
        return;
    }
    c.running(l.after, threadsCheck);
    Problems threads;
    for (const ModuleThread& thread : waitForModuleThreads())
        threads.add(threadStillRuns(thread.start ? l.seen.place(thread.start) : std::string("an unknown address")));
    if (!threads.empty())
        c.expect(threadsCheck, threads);
}

// A module still mapped here ends what this process can check: the next stage
// must meet the module as a host loads it, so it runs in a fresh process.
void checkUnloaded(Checker& c, Leftovers& l)
{
    if (l.last) {
        c.expect(unloadsCheck, true);
        return;
    }
    if (!loadedInProcess(l.path))
        return;
    l.stayed = true;
    static const char* const stages[] = {"its records were read", "the call sequences", "the sweep"};
    c.expect(unloadsCheck, false,
             "the module stays loaded after it is freed (it pinned itself, or loaded itself again): found after " +
                 std::string(stages[std::min<std::size_t>(l.after, 2)]));
}

namespace {

// ---------------------------------------------------------------- the table

using RecordsRow = void (*)(Checker&, ModuleRecords&);
using CallsRow = void (*)(Checker&, GaugeCalls&);
using SweepRow = void (*)(Checker&, GaugeSweep&);
using ReleaseRow = void (*)(Checker&, Leftovers&);

// The stages of a run, in order: a row's stage is the kind of its function.
enum Stage : std::size_t { recordsStage, callsStage, sweepStage, releaseStage };

struct CheckRow {
    const char* id;
    const char* description;
    std::variant<RecordsRow, CallsRow, SweepRow, ReleaseRow> judge;
    // The later rows of its stage need it (it loads the module or installs the
    // gauge; after a stage, the host waits for the module's threads and sees
    // whether it stayed): it runs whenever its stage does, chosen or not.
    bool setup = false;
    Stage stage() const { return static_cast<Stage>(judge.index()); }
};

// Every check, in the order a run makes them. An identifier is `group.name`, in
// lower case; once published it stays, whatever its description becomes.
const std::vector<CheckRow>& table()
{
    static const std::vector<CheckRow> rows = {
        // The records as a host first meets them, the module loaded.
        {"file.name", "the file name ends in .gau", checkFileName},
        {"exports.present", "the loader accepts the module, which exports ImportTable @1 and Linkage @2",
         checkExportsPresent, true},
        {"exports.directory-name", "the export directory is named after the file", checkExportName},
        {"exports.exact", "the module exports ImportTable @1 and Linkage @2 and nothing else", checkExportsExact},
        {"exports.data", "both exports are data, outside code sections", checkExportsData},
        {"hygiene.writable-code", "no section is both writable and executable (a warning)", checkWritableCode},
        {"hygiene.relocations", "the base relocation directory is not empty (a warning)", checkRelocations},
        {"hygiene.nx", "DllCharacteristics has NX compatibility, 0x100 (a warning)", checkNx},
        {"hygiene.dynamic-base", "DllCharacteristics has dynamic base, 0x40 (a warning)", checkDynamicBase},
        {"records.import-table", "ImportTable: identifier 0xF, a null service-table pointer, zero words",
         checkImportTable},
        {"records.linkage", "Linkage: id 0x13, two routines that are code, zero words, the header, a null pointer",
         checkLinkage},
        {"records.header-inside", "the gauge header lies inside the module", checkHeaderInside},
        {"records.header-version", "the gauge header's version is 610", checkHeaderVersion},
        {"records.header-name", "the gauge header's name is the file name without .gau", checkHeaderName},
        {"records.header-element-list", "the header's element list holds the root element, then null",
         checkHeaderElementList},
        {"records.header-routines", "the header's seven routines are code of the module", checkHeaderRoutines},
        {"records.header-fields", "the header's reserved word is 0, its size fields 100 and 0", checkHeaderFields},
        {"records.header-host-words", "the header's host words are zero", checkHeaderHostWords},
        {"elements.tree", "the element tree can be read: kinds, sizes, 8-byte alignment, pointers inside the module",
         checkElementTree},
        {"elements.root", "the root is a static image of bitmap 0x1000 at (0,0)", checkRoot},
        {"elements.writable", "each element record lies in writable data", checkElementsWritable},
        {"elements.header-pointer", "each element points to the gauge header", checkElementsHeaderPointer},
        {"elements.host-words", "each element's host words, and its variables' host words and values, are zero",
         checkElementsHostWords},
        {"elements.reserved", "each element's reserved pointer and words, and a slider's padding, are zero",
         checkElementsReserved},
        {"elements.offset", "each element but a needle has offset (0,0)", checkElementsOffset},
        {"elements.image-flags", "each element's image flags hold only 0x1, 0x2, 0x4 and 0x4000, not the hide bit",
         checkElementsImageFlags},
        {"elements.bitmaps", "each element's bitmap, and each of an icon's images, is a bitmap of the module",
         checkElementsBitmaps},
        {"elements.needle-table", "each needle's table rows increase in value, are finite and have zero angles",
         checkNeedleTables},
        {"elements.needle-points",
         "each needle's table points lie on the background, or beyond it by at most half its size",
         checkNeedlePoints},
        {"elements.string-fields",
         "each string: a null text pointer, maximum characters and box above 0, a NUL-padded printable font face",
         checkStringFields},
        {"elements.slider-scales", "each slider's scales are finite", checkSliderScales},
        {"interface.elements", "each element the facts file declares is there, of the declared kind",
         checkDeclaredElements},
        {"interface.tokens", "each declared element's variables read the declared tokens", checkDeclaredTokens},
        {"interface.images", "each declared icon has the declared image count", checkDeclaredImages},
        {"interface.needles", "each declared needle has the declared table and degree limit", checkDeclaredNeedles},
        {"interface.texts", "each declared string has the declared maximum characters", checkDeclaredTexts},
        {"bitmaps.readable", "every bitmap resource can be read", checkBitmapsReadable},
        {"bitmaps.background", "the background bitmap 0x1000 is present", checkBackgroundBitmap},
        {"bitmaps.format", "each bitmap is 8-bit, 256 colours, uncompressed, language 1033", checkBitmapFormats},
        {"version.readable", "the version resource can be read", checkVersionReadable},
        {"version.present", "the module carries a version resource", checkVersionPresent},
        {"version.fields",
         "version 1.0.0.0, flags 0, OS 0x10004, type 1, strings 040904b0 with CompanyName and ProductName the "
         "gauge's name, translation 0x0409 0x04B0",
         checkVersionFields},
        {"version.subtype-date", "the version's file subtype and file date are zero, as a library's are",
         checkVersionSubtypeAndDate},
        // The call sequences: a host installs the gauge and calls every routine.
        {"sequences.load", "the host loads the module and reads its records", loadHost, true},
        {"sequences.install",
         "install calls installElements(root, word), installMouseRegions(list, header, image word + 4), "
         "registerMouseRegions(list, header) and nothing else",
         checkInstall, true},
        {"regions.grammar", "the region list install names follows the grammar", checkRegionGrammar},
        {"regions.writable", "the region list lies in writable data", checkRegionListWritable},
        {"regions.parent-first", "the region list begins with a parent", checkRegionListStart},
        {"regions.fields",
         "each region record: reserved word 0; a parent without cursor or flags; a child with an event or a "
         "handler, inside its group; an empty end record",
         checkRegionFields},
        {"regions.mouse-flags", "each clickable child has mouse flags other than 0", checkRegionMouseFlags},
        {"regions.cursor", "each child's cursor kind is one the host knows: -1, 1, 2 or 5", checkRegionCursors},
        {"interface.regions",
         "each region record the facts file declares is there, of the declared kind, with the declared event, help "
         "id and cursor",
         checkDeclaredRegions},
        {"sequences.query", "query calls queryElements(root), once", checkQuery},
        {"sequences.initialize", "initialize calls initializeElements(root), once", checkInitialize},
        {"sequences.update", "update calls updateElements(root), once", checkUpdate},
        {"sequences.generate", "generate calls generateElements(root, word), once", checkGenerate},
        {"sequences.draw", "draw calls plotElements(root), once", checkDraw},
        {"sequences.kill", "kill calls unregisterMouseRegions(list, header), then killElements(root)", checkKill},
        {"sequences.contract",
         "the routines break no guard or host contract: FPU and SSE control, stack, direction flag, registers, "
         "service table, heap",
         checkContract},
        // The sweep through the guards.
        {"sweep.install", "the harness loads the module and installs the gauge", installSweep, true},
        {"sweep.callbacks", "each element's value callbacks take the standard values and every threshold",
         sweepCallbacks},
        {"sweep.handlers", "each mouse handler takes hostile positions and values", sweepHandlers},
        {"sweep.growth",
         "each sweep target's calls leave the process's private memory and open handles level (a warning)",
         checkGrowth},
        {"interface.handler-events", "each declared handler posts the declared events over the sweep",
         checkDeclaredHandlerEvents},
        {"interface.reads", "the gauge reads the declared tokens through readVariable over the sweep",
         checkDeclaredReads},
        // After each stage, once the host freed the module.
        {"release.threads", "none of the module's threads runs on after the host frees it", checkThreadsLeft, true},
        {"release.unload", "the module is gone from the process once the host frees it", checkUnloaded, true},
    };
    return rows;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

std::size_t rowOf(const std::string& id)
{
    const std::vector<CheckRow>& rows = table();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (id == rows[r].id)
            return r;
    return none;
}

std::size_t firstRowOf(Stage stage)
{
    const std::vector<CheckRow>& rows = table();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].stage() == stage)
            return r;
    return none;
}

// "sweep.*": `*` any run of characters, `?` any one.
bool globMatches(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Which rows a run makes: the chosen ones from where it begins, and the setup
// rows of every stage that runs. A stage runs when one of its chosen rows lies at
// or after the beginning, or when a release check is chosen (it judges what each
// stage leaves behind).
class Plan {
public:
    Plan(const CheckSelection& selection, const std::optional<CheckCursor>& from)
        : selection_(selection), start_(from ? rowOf(from->check) : 0), subject_(from ? from->subject : 0)
    {
        if (start_ == none)
            throw Error("no check \"" + from->check + "\" to begin with");
    }

    bool stageRuns(Stage stage) const
    {
        const std::vector<CheckRow>& rows = table();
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
        const CheckRow& r = table()[row];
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
    const std::vector<CheckRow>& rows = table();
    if (row == none)
        return std::nullopt;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (selection.hasRow(r) && (r >= row || rows[r].stage() == releaseStage))
            return CheckCursor{rows[row].id, subject};
    return std::nullopt;
}

// Runs the rows of `stage` the plan makes over the stage's context; returns how
// the stage ended.
template <class Row, class Context>
Checker::End runRows(Checker& c, const Plan& plan, Stage stage, Context& context)
{
    const std::vector<CheckRow>& rows = table();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].stage() != stage || !plan.runs(r))
            continue;
        c.begin(rows[r].id, plan.chosen(r), plan.firstSubject(r));
        try {
            std::get<Row>(rows[r].judge)(c, context);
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
        if (const Checker::End end = c.finish(); end != Checker::End::none)
            return end;
    }
    return Checker::End::none;
}

// The release rows over what the module left behind.
void judgeLeftovers(Checker& c, const CheckSelection& selection, Leftovers& left)
{
    const std::vector<CheckRow>& rows = table();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].stage() == releaseStage) {
            c.begin(rows[r].id, selection.hasRow(r), 0);
            std::get<ReleaseRow>(rows[r].judge)(c, left);
            c.finish();
        }
}

} // namespace

// ---------------------------------------------------------------- the checker

void Checker::begin(const std::string& id, bool chosen, std::size_t firstSubject)
{
    id_ = id;
    chosen_ = chosen;
    firstSubject_ = firstSubject;
    end_ = End::none;
    held_.clear();
}

Checker::End Checker::finish()
{
    if (end_ != End::none) {
        std::vector<CheckResult> held = std::move(held_);
        chosen_ = true;
        for (CheckResult& result : held)
            record(std::move(result));
    }
    held_.clear();
    return end_;
}

bool Checker::expect(const std::string& name, bool passed, const std::string& detail)
{
    record({id_, name, passed, false, passed ? std::string() : detail});
    return passed;
}

bool Checker::expect(const std::string& name, const Problems& problems)
{
    return expect(name, problems.empty(), problems.text());
}

void Checker::warn(const std::string& name, const Problems& problems)
{
    record({id_, name, true, !problems.empty(), problems.text()});
}

void Checker::running(std::size_t subject, const std::string& name)
{
    if (options_.onRunning)
        options_.onRunning({id_, subject}, name);
}

void Checker::record(CheckResult result)
{
    if (!chosen_) {
        if (!result.passed)
            held_.push_back(std::move(result));
        return;
    }
    // The same check of the same subject is reported once (a finding about what
    // the module leaves behind may be made again after a later stage).
    if (std::any_of(report_.results.begin(), report_.results.end(),
                    [&](const CheckResult& r) { return r.id == result.id && r.name == result.name; }))
        return;
    report_.results.push_back(std::move(result));
    if (options_.onResult)
        options_.onResult(report_.results.back());
}

// ---------------------------------------------------------------- the table, as users see it

const std::vector<CheckInfo>& registeredChecks()
{
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> list;
        for (const CheckRow& row : table()) {
            const std::string id = row.id;
            list.push_back({id, id.substr(0, id.find('.')), row.description});
        }
        return list;
    }();
    return checks;
}

CheckSelection::CheckSelection() : chosen_(table().size(), true) {}

CheckSelection CheckSelection::fromPatterns(const std::vector<std::string>& only, const std::vector<std::string>& skip)
{
    CheckSelection selection;
    const std::vector<CheckRow>& rows = table();
    auto apply = [&](const std::vector<std::string>& patterns, const char* option, bool chosen) {
        for (const std::string& pattern : patterns) {
            bool matched = false;
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (globMatches(pattern, rows[r].id)) {
                    selection.chosen_[r] = chosen;
                    matched = true;
                }
            if (!matched)
                throw Error(std::string(option) + " " + pattern +
                            ": no check matches it (panelhost check --list lists them)");
        }
    };
    if (!only.empty())
        selection.chosen_.assign(rows.size(), false);
    apply(only, "--only", true);
    apply(skip, "--skip", false);
    if (std::none_of(selection.chosen_.begin(), selection.chosen_.end(), [](bool b) { return b; }))
        throw Error("--skip leaves no check to run");
    return selection;
}

CheckSelection CheckSelection::of(const std::vector<std::string>& ids)
{
    CheckSelection selection;
    selection.chosen_.assign(table().size(), false);
    for (const std::string& id : ids) {
        const std::size_t r = rowOf(id);
        if (r == none)
            throw Error("no check \"" + id + "\" is registered");
        selection.chosen_[r] = true;
    }
    return selection;
}

bool CheckSelection::has(const std::string& id) const
{
    return hasRow(rowOf(id));
}

std::vector<std::string> CheckSelection::ids() const
{
    std::vector<std::string> ids;
    for (std::size_t r = 0; r < chosen_.size(); ++r)
        if (chosen_[r])
            ids.push_back(table()[r].id);
    return ids;
}

// ---------------------------------------------------------------- a run

std::size_t CheckReport::failed() const
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const CheckResult& r) { return !r.passed; }));
}

std::size_t CheckReport::warnings() const
{
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const CheckResult& r) { return r.passed && r.warning; }));
}

CheckReport checkModule(const std::string& path, const GaugeFacts& facts, const CheckOptions& options)
{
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
        c.begin(table()[unload].id, options.selection.hasRow(unload), 0);
        c.running(after, unloadsCheck);
        free();
        c.finish();
        judgeLeftovers(c, options.selection, left);
        if (left.stayed && after < sweepStage)
            report.freshFrom = beginningAt(options.selection, firstRowOf(static_cast<Stage>(after + 1)), 0);
        return !report.freshFrom;
    };

    if (plan.stageRuns(recordsStage)) {
        ModuleRecords records(path, options.host.observer);
        records.declared = facts.declared;
        if (runRows<RecordsRow>(c, plan, recordsStage, records) == Checker::End::module)
            return report;
        if (!leave(recordsStage, records.loaded() ? records.image() : left.seen, [&] { records.free(); }))
            return report;
    }
    if (plan.stageRuns(callsStage)) {
        GaugeCalls calls;
        calls.path = path;
        calls.hostOptions = options.host;
        calls.timeoutMs = options.timeoutMs;
        calls.declared = facts.declared;
        runRows<CallsRow>(c, plan, callsStage, calls);
        if (!leave(callsStage, calls.host ? calls.seen : left.seen, [&] { calls.free(); }))
            return report;
    }
    if (plan.stageRuns(sweepStage)) {
        GaugeSweep sweep;
        sweep.path = path;
        sweep.facts = facts;
        sweep.options = &options;
        runRows<SweepRow>(c, plan, sweepStage, sweep);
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
    if (row == none)
        return std::nullopt;
    const CheckRow& r = table()[row];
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

CheckCursor firstCheck(const CheckSelection& selection)
{
    const std::vector<std::string> ids = selection.ids();
    return {ids.empty() ? registeredChecks().front().id : ids.front(), 0};
}

// ---------------------------------------------------------------- what users read

namespace {

nlohmann::json checkResultJson(const CheckResult& result)
{
    // "passed" stays for readers written before the warn status: a warning passes.
    nlohmann::json entry = {
        {"id", result.id}, {"check", result.name}, {"status", result.status()}, {"passed", result.passed}};
    if (!result.passed || result.warning)
        entry["detail"] = result.detail;
    return entry;
}

} // namespace


std::string checkText(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    std::ostringstream out;
    std::size_t checks = 0, failed = 0, warnings = 0;
    for (const CheckReport& report : reports) {
        for (const CheckResult& r : report.results) {
            ++checks;
            const std::string line = report.module + " [" + r.id + "] " + r.name;
            if (!r.passed) {
                ++failed;
                out << "FAIL " << line << ": " << r.detail << "\n";
            } else if (r.warning) {
                ++warnings;
                out << "warn " << line << ": " << r.detail << "\n";
            } else if (!onlyFailed) {
                out << "ok   " << line << "\n";
            }
        }
    }
    out << "checked " << reports.size() << " module(s): " << checks << " checks, " << failed << " failed, "
        << warnings << (warnings == 1 ? " warning\n" : " warnings\n");
    return out.str();
}

nlohmann::json checkJson(const std::vector<CheckReport>& reports, bool onlyFailed)
{
    nlohmann::json modules = nlohmann::json::array();
    std::size_t checks = 0, failed = 0, warnings = 0;
    for (const CheckReport& report : reports) {
        nlohmann::json results = nlohmann::json::array();
        for (const CheckResult& r : report.results) {
            ++checks;
            failed += r.passed ? 0 : 1;
            warnings += r.passed && r.warning ? 1 : 0;
            if (!onlyFailed || !r.passed || r.warning)
                results.push_back(checkResultJson(r));
        }
        modules.push_back({{"module", report.module},
                           {"failed", report.failed()},
                           {"warnings", report.warnings()},
                           {"checks", results}});
    }
    // "checks" is each module's list of results; the count of them all has its own key.
    return {{"modules", modules}, {"checkCount", checks}, {"failed", failed}, {"warnings", warnings}};
}

std::string checkListText(const CheckSelection& selection)
{
    std::size_t idWidth = 0, groupWidth = 0;
    for (const CheckInfo& check : registeredChecks()) {
        idWidth = std::max(idWidth, check.id.size());
        groupWidth = std::max(groupWidth, check.group.size());
    }
    std::string text;
    for (const CheckInfo& check : registeredChecks())
        if (selection.has(check.id))
            text += check.id + std::string(idWidth + 2 - check.id.size(), ' ') + check.group +
                    std::string(groupWidth + 2 - check.group.size(), ' ') + check.description + "\n";
    return text;
}

nlohmann::json checkListJson(const CheckSelection& selection)
{
    nlohmann::json list = nlohmann::json::array();
    for (const CheckInfo& check : registeredChecks())
        if (selection.has(check.id))
            list.push_back({{"id", check.id}, {"group", check.group}, {"description", check.description}});
    return list;
}

} // namespace ph
