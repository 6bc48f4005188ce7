// A fuzz run: generated inputs for every callback and handler of one module, for a
// time or a count, through the harness, with the background size the host reports
// changed every few thousand inputs; its report, and the one text and one JSON
// printer of a fuzz command's result.
#pragma once

#include "judge/harness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ph {

struct FuzzOptions {
    double seconds = 10;         // the run's length when `inputs` is 0
    std::uint64_t inputs = 0;    // inputs per target; 0: run for `seconds`
    std::uint64_t seed = 0;
    std::uint32_t timeoutMs = 2000;
    std::uint64_t phaseInputs = 4096; // inputs per target before the next background size
    // Called every few hundred inputs with the inputs run so far, the inputs the run
    // will make (0 when it runs for a time) and the seconds spent.
    std::function<void(std::uint64_t inputs, std::uint64_t total, double seconds)> progress;
    double callBudgetMicroseconds = 0; // a slower callback or handler call is a finding (0: not judged)
    // Every host the run makes: contract checks, observer (the background size is
    // the run's own).
    HostOptions host;
    // Resuming a run a worker began: each target's inputs already run (they are
    // generated again, not fed), and targets not to feed at all.
    std::vector<std::uint64_t> start;
    std::vector<bool> skip;
    // Side by side runs: this one feeds the targets whose index modulo `shards`
    // is `shard` (the others' inputs are generated, not fed).
    std::uint32_t shard = 0, shards = 1;
};

struct Finding;
// Told of each input before it runs (the target's index and the input's number)
// and of each finding as it is made.
struct FuzzObserver {
    virtual ~FuzzObserver() = default;
    virtual void started(const std::vector<Target>& targets) = 0;
    virtual void beforeInput(std::size_t target, std::uint64_t number) = 0;
    virtual void afterInputs() = 0; // no input is running
    virtual void failed(std::size_t target, const Failure& failure) = 0;
    virtual void sized(std::size_t sizes) = 0; // the run went on to another background size
    virtual void found(const Finding& finding) = 0;
};

struct Finding {
    std::string target;
    Failure failure;
    std::uint64_t input = 0;     // its number in the target's sequence, from 0
    std::string inputText;
    std::string size;            // the background size the host reported
    Input values;                // the input itself: tokens and values, position
    bool handler = false;        // the target is a mouse handler (the position counts)
    // False when the worker died while the input ran: only its number is known
    // here, and the reproduce command generates it again.
    bool inputKnown = true;
};

struct TargetStats {
    std::string name;
    std::uint64_t inputs = 0;
    std::uint64_t failed = 0;
};

struct FuzzReport {
    std::string module;          // as the user named it (the path fuzzed, until the command sets it)
    std::uint64_t seed = 0;
    // The settings the run was made with, which a finding's reproduce command repeats.
    std::uint32_t timeoutMs = FuzzOptions{}.timeoutMs;
    double callBudgetMicroseconds = 0;
    std::string facts;           // the facts file named on the command line; empty: the one beside the module
    double seconds = 0;
    std::size_t sizes = 0;       // background sizes the run went through
    std::vector<TargetStats> targets;
    std::vector<Finding> findings; // of each target: the first of each kind and place, and a few more
    std::uint64_t failed() const;
    std::uint64_t inputs() const;
};

// A fuzz command's result: the report of each module fuzzed, in order.
struct FuzzResult {
    std::uint64_t seed = 0;
    std::vector<FuzzReport> modules;
    bool interrupted = false;    // Ctrl-C cut the run short
    std::uint64_t failed() const;
    std::uint64_t inputs() const;
    double seconds() const;
};

// Throws ph::Error when the module cannot be loaded at all.
FuzzReport fuzzModule(const std::string& path, const GaugeFacts& facts, const FuzzOptions& options,
                      FuzzObserver* observer = nullptr);

// The command that repeats `finding`: "panelhost fuzz MODULE --seed S --inputs N",
// N the finding's input number + 1 (inputs are a pure function of the seed, the
// target and the number, so every target runs its first N again, the finding's
// among them), then each setting of the report that is not the command line's
// default: --timeout-ms, --call-budget-ms, --facts. A word a shell would split is
// quoted.
std::string reproduceCommand(const FuzzReport& report, const Finding& finding);

// A value as JSON holds it: a number, or, for what a JSON number cannot hold,
// text: "inf", "-inf", "nan:0x7FF8000000000001" (the NaN's bits); and back
// (nothing for anything else).
nlohmann::json valueJson(double value);
std::optional<double> valueFromJson(const nlohmann::json& value);

// The text printer, in two parts so that a command shows each module as it ends:
// a module's counts and findings, and the closing line of the whole run.
std::string fuzzText(const FuzzReport& report);
std::string fuzzClosingText(const FuzzResult& result);
// The JSON printer: {"seed", "modules": [...], "inputs", "failed", "seconds", "interrupted"}.
nlohmann::json fuzzJson(const FuzzResult& result);

} // namespace ph
