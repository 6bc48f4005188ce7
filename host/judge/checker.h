// What a row of the check table is and what it reports through: the row (an
// identifier, one line saying what it judges, the function that judges), the
// checker that keeps its results, the findings it gathers under one result, and
// the small phrases rows share. The engine that runs the rows is check.cpp.
#pragma once

#include "judge/check.h"
#include "read/image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

// "36×9": a width and height, never to be read as one hexadecimal number.
std::string dimensions(std::int32_t width, std::int32_t height);
bool isWritableData(const ImageView& image, std::uint32_t address);

// Several findings gathered under one result; the detail names the first few.
class Problems {
public:
    void add(const std::string& problem);
    // One finding for each word in [address + from, address + to) that is not 0.
    void expectZero(const ImageView& image, std::uint32_t address, std::uint32_t from, std::uint32_t to,
                    const std::string& what);
    // Where the findings lie ("the record at .data+0x40"), said once after them.
    void at(const std::string& where) { where_ = where; }
    bool empty() const { return count_ == 0; }
    std::string text() const;

private:
    std::size_t count_ = 0;
    std::string text_;
    std::string where_;
};

// What a row reports through: its results, each under the row's identifier, and
// where module code is about to run. The engine (check.cpp) tells it which row
// runs and whether that row was chosen: the results of a row that runs only
// because the chosen ones need it (loading the module, installing the gauge) are
// kept back, unless it ends the stage: then its failure says why the chosen
// checks did not run.
class Checker {
public:
    Checker(CheckReport& report, const CheckOptions& options) : report_(report), options_(options) {}

    bool expect(const std::string& name, bool passed, const std::string& detail = {});
    bool expect(const std::string& name, const Problems& problems);
    // A finding that does not fail the module: "warn" in place of "ok".
    void warn(const std::string& name, const Problems& problems);
    // Module code is about to run for subject `subject` of this row; its result
    // will be `name`.
    void running(std::size_t subject, const std::string& name);
    // The running row's description, for a result that says no more than it.
    const std::string& description() const { return description_; }
    // The first subject to judge: after the subject a process died in, a fresh one
    // goes on with the next.
    std::size_t firstSubject() const { return firstSubject_; }
    // Nothing more of this stage can run (the gauge does not install), or nothing
    // more of this module (it does not load).
    void endStage() { end_ = std::max(end_, End::stage); }
    void endModule() { end_ = End::module; }
    // The lines of the results and running subjects that follow begin with
    // `prefix` ("round 2/3: "): the engine sets it for each row of a repeating run.
    void setRound(std::string prefix) { round_ = std::move(prefix); }

    enum class End { none, stage, module };
    // The engine's side: a row begins, and ends with what it said of the stage.
    void begin(const std::string& id, const std::string& description, bool chosen, std::size_t firstSubject);
    End finish();

private:
    void record(CheckResult result);

    CheckReport& report_;
    const CheckOptions& options_;
    std::string id_, description_;
    bool chosen_ = true;
    std::size_t firstSubject_ = 0;
    End end_ = End::none;
    std::vector<CheckResult> held_; // an unchosen row's failures
    std::string round_;
    // When the row began, or its last result was made: a result's seconds run
    // from there.
    std::chrono::steady_clock::time_point mark_;
};

// Marks a row the later rows of its stage need (it loads the module or installs
// the gauge; after a stage, the host waits for the module's threads and sees
// whether it stayed): it runs whenever its stage does, chosen or not.
struct SetupRow {};
inline constexpr SetupRow setup{};

// A row of the check table, judging over what its stage hands it (`Context`). An
// identifier is `group.name`, in lower case; once published it stays, whatever its
// description becomes. A stage file writes each of its rows once, the function
// inside it, in the order a run makes them.
template <class Context>
struct Row {
    using Judge = void (*)(Checker&, Context&);
    constexpr Row(const char* id, const char* description, Judge judge) : id(id), description(description), judge(judge)
    {
    }
    constexpr Row(const char* id, const char* description, SetupRow, Judge judge)
        : id(id), description(description), judge(judge), setup(true)
    {
    }
    const char* id;
    const char* description;
    Judge judge;
    bool setup = false;
};

} // namespace ph
