// Feeding hostile inputs to a gauge's value callbacks and mouse handlers through
// the host's guards, and judging each call: no crash or hang, no guard broken, no
// event from a value callback, and a handler's events as its gauge documents them.
// `panelhost fuzz` runs generated inputs for a time or a count; `panelhost check`
// feeds the same harness a fixed sweep.
#pragma once

#include "host.h"
#include "trap.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// The events a handler of this system's gauges may post, each with the range its
// value is documented to lie in, and how many events one call posts.
struct EventRule {
    std::uint32_t eventId = 0;
    std::int32_t minimum = 0, maximum = 0;
};
struct HandlerRule {
    const char* gauge;
    std::size_t record;          // region record number, from 1
    std::vector<EventRule> events;
    std::size_t minimumEvents, maximumEvents;
};
// The rule for a handler, or nullptr for a gauge or record the table does not know.
const HandlerRule* handlerRule(const std::string& gauge, std::size_t record);

// A callback or handler that inputs are fed to.
struct Target {
    enum Kind { callbacks, handler } kind = callbacks;
    std::size_t index = 0;             // element index, or region record index from 0
    std::string name;                  // "element #3 (icon) callbacks", "handler of region record 12"
    std::vector<std::uint32_t> tokens; // the variables an input sets
};

struct Input {
    std::vector<std::pair<std::uint32_t, double>> values; // token and value
    std::int32_t x = 0, y = 0;                             // handlers only
    std::string describe(const Target& target) const;
};

// What went wrong with one input: "crash", "hang", "guard", "event", "result".
struct Failure {
    std::string kind;
    std::string message;
};

// "-inf", "1.5", "nan:0x7FF8000000000123", exact enough to repeat the value.
std::string describeValue(double value);

// One loaded gauge and its targets. Loading installs the gauge; after a crash or
// hang the module's data is suspect, so the harness loads it afresh.
class Harness {
public:
    // Throws ph::Error when the host cannot load or install the module.
    Harness(std::string path, HostOptions options = {}, std::uint32_t timeoutMs = 2000);
    ~Harness();

    const std::vector<Target>& targets() const { return targets_; }
    Host& host() { return *host_; }
    const std::string& gauge() const { return gauge_; }
    // Every token some target sets.
    std::vector<std::uint32_t> tokens() const;
    // Doubles the module compares against (read from its read-only data) and the
    // thresholds its gauge documents, each with its two neighbours.
    const std::vector<double>& thresholds() const { return thresholds_; }

    // Runs one input; nothing when every judgement holds.
    std::optional<Failure> feed(const Target& target, const Input& input);

private:
    void load();
    void discover();
    void harvestThresholds();

    std::string path_;
    HostOptions options_;
    std::uint32_t timeoutMs_;
    std::unique_ptr<Host> host_;
    TrapLimits limits_;
    std::string gauge_;
    std::vector<Target> targets_;
    std::vector<double> thresholds_;
};

// Values every sweep and fuzz run tries: zeros, ones, tiny and huge magnitudes,
// NaNs, infinities, the edges of 32- and 64-bit integers.
const std::vector<double>& standardValues();

struct FuzzOptions {
    double seconds = 10;         // the run's length when `inputs` is 0
    std::uint64_t inputs = 0;    // inputs per target; 0: run for `seconds`
    std::uint64_t seed = 0;
    std::uint32_t timeoutMs = 2000;
    std::uint64_t phaseInputs = 4096; // inputs per target before the next background size
};

struct Finding {
    std::string target;
    Failure failure;
    std::uint64_t input = 0;     // its number in the target's sequence, from 0
    std::string inputText;
    std::string size;            // the background size the host reported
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
FuzzReport fuzzModule(const std::string& path, const FuzzOptions& options);
std::string fuzzText(const FuzzReport& report, const FuzzOptions& options);
nlohmann::json fuzzJson(const FuzzReport& report);

// `panelhost fuzz`: exit 0 when no input failed, 2 when one did; a module that
// cannot be loaded is an error (ph::Error). `seed` empty: one from the clock.
int runFuzzCommand(const std::vector<std::string>& modules, FuzzOptions options, const std::string& seed, bool asJson,
                   std::ostream& out);

} // namespace ph
