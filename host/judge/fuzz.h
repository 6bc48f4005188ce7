// A fuzz run: generated inputs for every callback and handler of one module, for a
// time or a count, through the harness, with the background size the host reports
// changed every few thousand inputs; and its report as text and JSON.
#pragma once

#include "judge/harness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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
};

struct Finding;
// Told of each input before it runs (the target's index and the input's number)
// and of each finding as it is made.
struct FuzzObserver {
    virtual ~FuzzObserver() = default;
    virtual void started(const std::vector<Target>& targets) = 0;
    virtual void beforeInput(std::size_t target, std::uint64_t number) = 0;
    virtual void afterInputs() = 0; // no input is running
    virtual void failed(std::size_t target) = 0;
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
};

struct TargetStats {
    std::string name;
    std::uint64_t inputs = 0;
    std::uint64_t failed = 0;
};

struct FuzzReport {
    std::string module;
    std::uint64_t seed = 0;
    double seconds = 0;
    std::size_t sizes = 0;       // background sizes the run went through
    std::vector<TargetStats> targets;
    std::vector<Finding> findings; // of each target: the first of each kind, and a few more
    std::uint64_t failed() const;
    std::uint64_t inputs() const;
};

// Throws ph::Error when the module cannot be loaded at all.
FuzzReport fuzzModule(const std::string& path, const GaugeFacts& facts, const FuzzOptions& options,
                      FuzzObserver* observer = nullptr);
std::string fuzzText(const FuzzReport& report, const FuzzOptions& options);
nlohmann::json fuzzJson(const FuzzReport& report);

} // namespace ph
