// One loaded gauge fed with inputs through the host's guards, each call judged: no
// crash or hang, no guard broken, no event from a value callback, a handler's
// result 0 and its events as the gauge's facts document them. `panelhost fuzz`
// feeds it generated inputs; `panelhost check` a fixed sweep.
#pragma once

#include "judge/facts.h"
#include "run/host.h"
#include "run/trap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ph {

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

// What the gauge did over the inputs fed so far, beside the judgements: the
// events each handler posted and the tokens of the records refreshed through the
// readVariable service. The interface a facts file declares holds both.
struct Observed {
    std::map<std::size_t, std::set<std::uint32_t>> handlerEvents; // by region record index from 0; every
                                                                 // handler target has an entry
    std::set<std::uint32_t> reads;
};

// One loaded gauge and its targets. Loading installs the gauge; after a crash or
// hang the module's data is suspect, so the harness loads it afresh.
class Harness {
public:
    // Throws ph::Error when the host cannot load or install the module.
    Harness(const std::string& path, GaugeFacts facts, HostOptions options = {}, std::uint32_t timeoutMs = 2000);
    // The same from a module file already read and checked (checkModuleFile): every
    // load, the first and each after a fault, uses it.
    Harness(std::shared_ptr<const ModuleFile> file, GaugeFacts facts, HostOptions options = {},
            std::uint32_t timeoutMs = 2000);
    ~Harness();

    const std::vector<Target>& targets() const { return targets_; }
    Host& host() { return *host_; }
    const std::string& gauge() const { return gauge_; }
    // Every token some target sets.
    std::vector<std::uint32_t> tokens() const;
    // Doubles the module compares against (read from its read-only data) and the
    // thresholds its facts name, each with its two neighbours.
    const std::vector<double>& thresholds() const { return thresholds_; }

    // Runs one input; nothing when every judgement holds.
    std::optional<Failure> feed(const Target& target, const Input& input);
    // A callback or handler call slower than this is a failure ("slow"); 0: not judged.
    void setCallBudget(double microseconds) { budget_ = microseconds; }
    // What the gauge did over every input fed since the harness was made (or
    // since clearObserved), across reloads.
    const Observed& observed() const { return observed_; }
    void clearObserved();

private:
    std::optional<Failure> judge(const Target& target, const Input& input);
    void load();
    void discover();
    void harvestThresholds();
    // Adds what the call into `target` just made did to observed_.
    void observe(const Target& target);

    std::shared_ptr<const ModuleFile> file_;
    std::string path_;
    GaugeFacts facts_;
    HostOptions options_;
    std::uint32_t timeoutMs_;
    std::unique_ptr<Host> host_;
    TrapLimits limits_;
    std::string gauge_;
    std::vector<Target> targets_;
    std::vector<double> thresholds_;
    double budget_ = 0;
    Observed observed_;
};

// The inputs the sweep feeds a callback target: every value of `values` for all
// of its variables at once and, with two or more, for each alone beside fixed
// others.
std::vector<Input> callbackSweepInputs(const std::vector<std::uint32_t>& tokens, const std::vector<double>& values);
// The inputs the sweep feeds a handler: hostile positions over a background of
// `width` x `height`, each with every standard value for all its variables.
std::vector<Input> handlerSweepInputs(const std::vector<std::uint32_t>& tokens, std::int32_t width, std::int32_t height);
// The values a callback sweep takes: the standard set and the harness's thresholds.
std::vector<double> sweepValues(const Harness& harness);
// Feeds every target the sweep's inputs without judging them, so that observed()
// holds what the gauge does over the sweep; a target is fed no more after three
// crashes or hangs (the harness reloads the module after each).
void observeSweep(Harness& harness);

} // namespace ph
