// The rows of the sweep stage: the harness installs the gauge, then every value
// callback gets every value of the standard set and every threshold, for all of
// its variables at once and for each alone beside fixed others, and every mouse
// handler gets hostile positions; each input is judged through the host's guards
// as the fuzzer judges it (judge/harness.h).
#include "judge/check_rows.h"

#include "base/error.h"
#include "judge/inputs.h"

#include <algorithm>
#include <limits>

namespace ph {

namespace {

// The targets of one kind, by their place in the harness's list.
std::vector<std::size_t> targetsOf(const Harness& harness, Target::Kind kind)
{
    std::vector<std::size_t> found;
    for (std::size_t t = 0; t < harness.targets().size(); ++t)
        if (harness.targets()[t].kind == kind)
            found.push_back(t);
    return found;
}

// Feeds each input `inputs` makes to target `t` and reports the target's result.
template <class MakeInputs>
void sweepTarget(Checker& c, GaugeSweep& s, std::size_t t, const MakeInputs& inputs)
{
    Harness& harness = *s.harness;
    std::uint64_t fed = 0, failed = 0, costly = 0;
    std::vector<std::string> kinds; // the first failure of each kind, in the order met
    std::string first;
    auto feed = [&](const Input& input) {
        // Crashes, hangs and slow calls cost seconds each: a few of them tell what
        // the target does.
        if (costly >= 3)
            return;
        ++fed;
        // The harness loads the module afresh after a crash: the target is looked
        // up again each time.
        const Target& target = harness.targets()[t];
        if (const std::optional<Failure> failure = harness.feed(target, input)) {
            ++failed;
            if (failure->kind == "crash" || failure->kind == "hang" || failure->kind == "slow")
                ++costly;
            if (std::find(kinds.begin(), kinds.end(), failure->kind) == kinds.end()) {
                kinds.push_back(failure->kind);
                first += first.empty() ? "" : " | ";
                first += failure->kind + ": " + failure->message + "; input " + input.describe(target);
            }
        }
    };
    const std::vector<std::uint32_t> tokens = harness.targets()[t].tokens;
    inputs(tokens, feed);
    c.expect("sweep: " + harness.targets()[t].name, failed == 0,
             std::to_string(failed) + " of " + std::to_string(fed) + " inputs failed" +
                 (costly >= 3 ? " (stopped after 3 crashes, hangs or slow calls)" : "") +
                 "; the first of each kind: " + first);
}

} // namespace

void installSweep(Checker& c, GaugeSweep& s)
{
    const std::string name = "sweep: the gauge installs";
    c.running(0, name);
    try {
        s.harness = std::make_unique<Harness>(s.path, s.facts, s.options->host, s.options->timeoutMs);
    } catch (const Error& error) {
        c.expect(name, false, error.what());
        c.endStage();
        return;
    }
    c.expect(name, true);
    s.seen = s.harness->host().module().image();
    s.harness->setCallBudget(s.options->callBudgetMicroseconds);
    s.values = standardValues();
    s.values.insert(s.values.end(), s.harness->thresholds().begin(), s.harness->thresholds().end());
}

void sweepCallbacks(Checker& c, GaugeSweep& s)
{
    const std::vector<std::size_t> targets = targetsOf(*s.harness, Target::callbacks);
    if (targets.empty())
        c.expect("sweep: the gauge has no value callback to sweep", true);
    const std::vector<double> baselines = {0.0, 1.0, 2.5};
    for (std::size_t i = c.firstSubject(); i < targets.size(); ++i) {
        c.running(i, "sweep: " + s.harness->targets()[targets[i]].name);
        sweepTarget(c, s, targets[i], [&](const std::vector<std::uint32_t>& tokens, const auto& feed) {
            for (double v : s.values) {
                Input all;
                for (std::uint32_t token : tokens)
                    all.values.push_back({token, v});
                feed(all);
                if (tokens.size() < 2)
                    continue;
                for (std::size_t alone = 0; alone < tokens.size(); ++alone)
                    for (double base : baselines) {
                        Input one;
                        for (std::size_t k = 0; k < tokens.size(); ++k)
                            one.values.push_back({tokens[k], k == alone ? v : base});
                        feed(one);
                    }
            }
        });
    }
}

void sweepHandlers(Checker& c, GaugeSweep& s)
{
    const std::vector<std::size_t> targets = targetsOf(*s.harness, Target::handler);
    if (targets.empty())
        c.expect("sweep: the gauge has no mouse handler to sweep", true);
    const std::int32_t w = s.harness->host().backgroundWidth(), h = s.harness->host().backgroundHeight();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::pair<std::int32_t, std::int32_t>> positions = {
        {0, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {w, h}, {-1, -1}, {w / 2, h * 4 / 5},
        {least, least}, {most, most}, {least, most}, {most, least}, {w / 2, -h}, {w / 2, 2 * h}};
    for (std::size_t i = c.firstSubject(); i < targets.size(); ++i) {
        c.running(i, "sweep: " + s.harness->targets()[targets[i]].name);
        sweepTarget(c, s, targets[i], [&](const std::vector<std::uint32_t>& tokens, const auto& feed) {
            for (const auto& [x, y] : positions)
                for (double v : standardValues()) {
                    Input input;
                    input.x = x;
                    input.y = y;
                    for (std::uint32_t token : tokens)
                        input.values.push_back({token, v});
                    feed(input);
                }
        });
    }
}

} // namespace ph
