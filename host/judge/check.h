// `panelhost check`: a validator for gauge modules, ours or anyone's. It makes
// every contract check the host can make on a module: its exports, the shape of
// its records as they lie in the file (before the host writes anything), its
// resources, the region grammar, the call sequences of install, the other
// routines and kill, and a standard sweep of every callback and handler through
// the host's guards. A module the host refuses outright gets that refusal as a
// failed check, never a crash. Load hygiene of the PE file (no writable code, base
// relocations, NX and dynamic base) is judged as a warning: modules made by old
// tools may lack it and still load, so a warning never fails the module. So is a
// sweep target whose calls grow the process's private memory or open handles.
//
// The checks are rows of one table: each has a stable identifier
// ("records.header-version", "sweep.callbacks"), a group (the identifier's first
// word), one line saying what it judges, and the function that judges, written
// once in the file of its stage (check_stages.h). Users list
// the checks, choose and skip them by identifier; a check that judges many
// subjects (each element, bitmap, region record, sweep target) gives one result
// per subject, each under its own line ("element #3 (icon): its bitmap").
#pragma once

#include "judge/facts.h"
#include "run/host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ph {

struct CheckResult {
    std::string id;       // the check's identifier: "elements.host-words"
    std::string name;     // the subject's line: "element #3 (icon): host words zero"
    bool passed = false;  // a warning passes: it does not fail the module
    bool warning = false; // passed, with a finding the module's maker should see
    std::string detail;   // what was found and where, for a failed check or a warning
    double seconds = 0;   // the time the worker spent judging it (since the last result)
    // The worker died (or could not run the module) here; `detail` is the cause.
    // Made by the parent, never sent by a worker.
    bool workerDied = false;
    // A failure accepted, so passed: a waiver's reason (judge/waivers.h), or a
    // failure the baseline holds already (judge/baseline.h).
    std::string waived;
    bool known = false;
    bool accepted() const { return !waived.empty() || known; }
    // "ok", "warn", "fail", "waived" or "known".
    const char* status() const
    {
        return !passed ? "fail" : !waived.empty() ? "waived" : known ? "known" : warning ? "warn" : "ok";
    }
};

// A place in a run of the checks: a check, and the subject of it to begin with.
struct CheckCursor {
    std::string check;
    std::size_t subject = 0;
    bool operator==(const CheckCursor&) const = default;
};

struct CheckReport {
    std::string module; // as the user named it
    std::vector<CheckResult> results;
    // What a report file says of the run beyond the results (the parent fills
    // them): the file's full path and SHA-256 (empty when it cannot be read), the
    // wall-clock seconds of the module's check.
    std::string path;
    std::string sha256;
    double seconds = 0;
    // Where the run must go on in a fresh process (the module stayed mapped after
    // the host freed it, so this process cannot load it afresh), or nothing.
    std::optional<CheckCursor> freshFrom;
    std::size_t failed() const;
    std::size_t warnings() const;
    // The failures a waiver or the baseline accepts.
    std::size_t waived() const;
    // Adds `result`, unless the report holds the same check of the same subject
    // already (a finding about what the module leaves behind may be made again
    // after a later stage, or by a later worker); false then.
    bool add(CheckResult result);
};

// A run's counts over its modules, as the count line, the JSON and the report
// files give them.
struct CheckTotals {
    std::size_t checks = 0, failed = 0, warnings = 0, waived = 0;
    double seconds = 0;
};
CheckTotals totalsOf(const std::vector<CheckReport>& reports);

// A registered check, as `check --list` shows it.
struct CheckInfo {
    std::string id;          // "regions.cursor"
    std::string group;       // "regions"
    std::string description; // one line: what it judges
};

// Every registered check, in the order a run makes them.
const std::vector<CheckInfo>& registeredChecks();

// The checks a run makes: every one, or those chosen by pattern.
class CheckSelection {
public:
    CheckSelection(); // every check
    // The checks matching one of `only` (every check when it is empty), less those
    // matching one of `skip`. A pattern is an identifier or a glob over them (`*`
    // any run of characters, `?` one). Throws ph::Error naming a pattern that
    // matches no check, or when nothing is left to run.
    static CheckSelection fromPatterns(const std::vector<std::string>& only, const std::vector<std::string>& skip);
    // Exactly these checks; throws ph::Error for an identifier not registered.
    static CheckSelection of(const std::vector<std::string>& ids);

    bool has(const std::string& id) const;
    // By the check's place in registeredChecks().
    bool hasRow(std::size_t row) const { return row < chosen_.size() && chosen_[row]; }
    // The identifiers chosen, in table order.
    std::vector<std::string> ids() const;

private:
    std::vector<bool> chosen_; // by row of the table
};

// How often and in what order a run makes the call checks and the sweep, to shake
// out state a gauge keeps between calls: each round calls the routines between
// install and kill (query, initialize, update, generate, draw) in one host, and
// sweeps every target again; with `shuffle`, each round's order of the routines,
// of the targets, and of each target's inputs is drawn from `seed`.
struct CheckOrder {
    std::uint32_t repeat = 1;
    bool shuffle = false;
    std::uint64_t seed = 0;
    bool plain() const { return repeat == 1 && !shuffle; }
};

// The order of `n` things (0..n-1) in round `round`: as they are, or with shuffle
// a permutation drawn from the seed, `stream` (what is ordered: "sweep.callbacks")
// and the round by Fisher-Yates over the project's own generator, so the same
// seed gives the same order on every platform and in every process.
std::vector<std::size_t> roundOrder(const CheckOrder& order, const std::string& stream, std::size_t round,
                                    std::size_t n);
// "round 2/3: " before the line of a result made in a round of a repeating run;
// "" when the run does not repeat.
std::string roundPrefix(const CheckOrder& order, std::size_t round);

struct CheckOptions {
    std::uint32_t timeoutMs = 2000; // a callback or handler running longer is hung
    double callBudgetMicroseconds = 0; // a slower callback or handler call fails the sweep (0: not judged)
    CheckSelection selection;
    CheckOrder order;
    HostOptions host;                  // every host (and module load) the check makes: contract checks, observer
    // Where to begin: a fresh process going on after one that died or could not
    // load the module afresh. Nothing: from the first check.
    std::optional<CheckCursor> from;
    // Told of each result as it is made.
    std::function<void(const CheckResult&)> onResult;
    // Told before module code runs for a subject of a check, with the line its
    // result will carry ("sweep: element #2 (string) callback"): where a process
    // that dies meanwhile died.
    std::function<void(const CheckCursor&, const std::string& name)> onRunning;
};

// `facts`: what the gauge's facts file says of its thresholds and handlers (none
// for a module without one). A file that cannot be read as a module (missing, not
// a PE dynamic library, a damaged header or directory) throws ph::Error with one
// line: that is bad input, not a failed check.
CheckReport checkModule(const std::string& path, const GaugeFacts& facts = {}, const CheckOptions& options = {});

// Where a run goes on in a fresh process after the process died while module code
// ran for `died` (as announced through onRunning), or nothing when nothing more
// can run: a module that dies as it loads, or as the sweep installs its gauge, or
// in a thread it started, has nothing more to show; a death in the call sequences
// goes on with the sweep, one in a sweep target with the next target.
std::optional<CheckCursor> resumeAfterDeath(const CheckSelection& selection, const CheckCursor& died,
                                            bool inModuleThread);
// The first check a run of `selection` makes.
CheckCursor firstCheck(const CheckSelection& selection);

// Which results a reader is shown: every one, the failed ones and the warnings, or
// the failed ones alone. The counts always count them all.
enum class CheckShown { all, findings, failures };

// One line per result shown and a closing count.
std::string checkText(const std::vector<CheckReport>& reports, CheckShown shown);
// The lines of one module's results shown, and the closing count of a run, the
// two parts of checkText.
std::string checkLines(const CheckReport& report, CheckShown shown);
std::string checkCount(const std::vector<CheckReport>& reports);
// One result's line as checkText prints it: "FAIL m.gau [id] subject: detail".
std::string checkLine(const CheckReport& report, const CheckResult& result);
nlohmann::json checkJson(const std::vector<CheckReport>& reports, CheckShown shown);
// One module's object of checkJson.
nlohmann::json checkModuleJson(const CheckReport& report, CheckShown shown);
nlohmann::json checkResultJson(const CheckResult& result);
// The checks of `selection`: one line each (identifier, group, description), or a
// JSON array of {"id", "group", "description"}.
std::string checkListText(const CheckSelection& selection);
nlohmann::json checkListJson(const CheckSelection& selection);

} // namespace ph
