// `panelhost check`: a validator for gauge modules, ours or anyone's. It makes
// every contract check the host can make on a module: its exports, the shape of
// its records as they lie in the file (before the host writes anything), its
// resources, the region grammar, the call sequences of install, the other
// routines and kill, and a standard sweep of every callback and handler through
// the host's guards. A module the host refuses outright gets that refusal as a
// failed check, never a crash. Load hygiene of the PE file (no writable code, base
// relocations, NX and dynamic base) is judged as a warning: modules made by old
// tools may lack it and still load, so a warning never fails the module.
#pragma once

#include "judge/facts.h"
#include "run/host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace ph {

struct CheckItem {
    std::string name;     // "header: version", "element #3 (icon): host words", ...
    bool passed = false;  // a warning passes: it does not fail the module
    bool warning = false; // passed, with a finding the module's maker should see
    std::string detail;   // what was found and where, for a failed check or a warning
    // "ok", "warn" or "fail".
    const char* status() const { return !passed ? "fail" : warning ? "warn" : "ok"; }
};

struct CheckReport {
    std::string module;
    std::vector<CheckItem> items;
    // The part the check must go on with in a fresh process (the module stayed
    // mapped after the host freed it, so this process cannot load it afresh), or -1.
    int freshFrom = -1;
    std::size_t failed() const;
    std::size_t warnings() const;
};

struct CheckOptions {
    std::uint32_t timeoutMs = 2000; // a callback or handler running longer is hung
    double callBudgetMicroseconds = 0; // a slower callback or handler call fails the sweep (0: not judged)
    HostOptions host;                  // every host (and module load) the check makes: contract checks, observer
    // The parts to run, in this order: the file and its records (loading the
    // module), the call sequences, the sweep (from target `sweepFrom` on). A
    // worker that died in one part goes on with the next in a fresh process.
    enum Part { records = 0, sequences = 1, sweep = 2 };
    int firstPart = records, lastPart = sweep;
    std::size_t sweepFrom = 0;
    // Told of each check as it is made, and of each sweep target before it runs.
    std::function<void(const CheckItem&)> onItem;
    std::function<void(std::size_t index, const std::string& name)> onSweepTarget;
    std::function<void(int part)> onPart;
};

// `facts`: what the gauge's facts file says of its thresholds and handlers (none
// for a module without one). A file that cannot be read as a module (missing, not
// a PE dynamic library, a damaged header or directory) throws ph::Error with one
// line: that is bad input, not a failed check.
CheckReport checkModule(const std::string& path, const GaugeFacts& facts = {}, const CheckOptions& options = {});

// One line per check (per failed check and warning with `onlyFailed`) and a
// closing count.
std::string checkText(const std::vector<CheckReport>& reports, bool onlyFailed);
nlohmann::json checkJson(const std::vector<CheckReport>& reports, bool onlyFailed);

} // namespace ph
