// Replay in a fresh harness at the recorded background size, and the shrinking
// loop: candidates for one value at a time, each fed and kept when the failure
// stays of the same kind at the same place.
#include "judge/replay.h"

#include "base/error.h"
#include "judge/findings.h"

#include <truncate.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace ph {

namespace {

// The background text is parsed as WxH. With "800x600", the first strtoll reads 800 and stops at
// 'x', and the second reads 600 and stops at the end. Trailing characters, or a number outside the
// 32-bit range, throw.
std::unique_ptr<Harness> harnessFor(const std::string& path, const GaugeFacts& facts, const Replay& replay)
{
    HostOptions host;
    host.contract.watchRecordProtection = false;
    host.contract.timeCalls = replay.callBudgetMicroseconds > 0;
    if (!replay.background.empty()) {
        char* end = nullptr;
        const long long w = std::strtoll(replay.background.c_str(), &end, 10);
        const long long h = *end == 'x' ? std::strtoll(end + 1, &end, 10) : 0;
        constexpr long long low = std::numeric_limits<std::int32_t>::min();
        constexpr long long high = std::numeric_limits<std::int32_t>::max();
        if (*end != '\0' || w < low || w > high || h < low || h > high)
            throw Error("background " + replay.background + ": expected WxH, two 32-bit whole numbers");
        host.reportedWidth = static_cast<std::int32_t>(w);
        host.reportedHeight = static_cast<std::int32_t>(h);
    }
    auto harness = std::make_unique<Harness>(path, facts, host, replay.timeoutMs);
    harness->setCallBudget(replay.callBudgetMicroseconds);
    return harness;
}

// The first target with that name, as a pointer into harness.targets(), or nullptr when the module
// has none.
const Target* targetNamed(Harness& harness, const std::string& name)
{
    for (const Target& t : harness.targets())
        if (t.name == name)
            return &t;
    return nullptr;
}

bool sameFailure(const std::optional<Failure>& a, const Failure& b)
{
    // A passing input (no failure) never counts as the same failure, so a candidate that makes the
    // failure go away is rejected.
    return a && a->kind == b.kind && findingPlace(*a) == findingPlace(b);
}

// The candidates for a value, simplest first: zero, small whole numbers, then
// halves toward zero (made as it goes, from the value kept).
std::vector<double> firstCandidates(double value)
{
    // The candidates are 0, then 1, -1 up to 8, -8, kept only when simpler than `value`. For 3
    // that leaves 0, 1, -1, 2, -2. For 0 none are left, and for a NaN all 17 are.
    std::vector<double> out = {0.0};
    for (int k = 1; k <= 8; ++k) {
        out.push_back(k);
        out.push_back(-k);
    }
    std::vector<double> simpler;
    for (double c : out)
        if (simplerValue(c, value))
            simpler.push_back(c);
    return simpler;
}

} // namespace

// A finite candidate always beats a non-finite value. Otherwise magnitude must be strictly
// smaller, so -2 is not simpler than 2.
bool simplerValue(double candidate, double value)
{
    if (!std::isfinite(candidate))
        return false;
    if (!std::isfinite(value))
        return true;
    return std::fabs(candidate) < std::fabs(value);
}

Replayed replayFinding(const std::string& path, const GaugeFacts& facts, const Replay& replay)
{
    // The values are echoed even when the target is missing, so the caller still sees what was
    // asked with targetFound false.
    Replayed out;
    out.values = replay.values;
    std::unique_ptr<Harness> harness = harnessFor(path, facts, replay);
    const Target* target = targetNamed(*harness, replay.target);
    if (!target)
        return out;
    out.targetFound = true;
    const Target copy = *target;
    out.failure = harness->feed(copy, replay.values);
    out.tries = 1;
    return out;
}

Replayed minimizeFinding(const std::string& path, const GaugeFacts& facts, const Replay& replay, std::uint32_t tries,
                         const std::function<void(const Input&)>& shrunk)
{
    Replayed out;
    out.values = replay.values;
    std::unique_ptr<Harness> harness = harnessFor(path, facts, replay);
    const Target* found = targetNamed(*harness, replay.target);
    if (!found)
        return out;
    out.targetFound = true;
    const Target target = *found;
    out.failure = harness->feed(target, replay.values);
    out.tries = 1;
    // Nothing is shrunk when the first replay passes or the target is missing.
    if (!out.failure)
        return out;
    const Failure expected = *out.failure;
    // Feeds `candidate`; keeps it when it fails as the first replay did.
    auto attempt = [&](const Input& candidate) {
        // The budget `tries` includes the first replay, so with tries 1 no candidate is fed.
        if (out.tries >= tries)
            return false;
        ++out.tries;
        const std::optional<Failure> failure = harness->feed(target, candidate);
        if (!sameFailure(failure, expected))
            return false;
        out.values = candidate;
        out.failure = failure;
        if (shrunk)
            shrunk(candidate);
        return true;
    };
    // Each slot: a variable's value, then a handler's x and y.
    const std::size_t slots = replay.values.values.size() + (target.kind == Target::handler ? 2 : 0);
    for (std::size_t slot = 0; slot < slots && out.tries < tries; ++slot) {
        auto get = [&](const Input& input) -> double {
            if (slot < input.values.size())
                return input.values[slot].second;
            return slot == input.values.size() ? input.x : input.y;
        };
        // Builds from `out.values`, so simplifications kept in earlier slots carry into later
        // ones.
        auto with = [&](double value) {
            Input input = out.values;
            if (slot < input.values.size())
                input.values[slot].second = value;
            else if (slot == input.values.size())
                input.x = gauge::truncateToInt32(value);
            else
                input.y = gauge::truncateToInt32(value);
            return input;
        };
        bool taken = false;
        // The first simple candidate that still fails the same way is kept, and halving is skipped
        // for this slot.
        for (double candidate : firstCandidates(get(out.values)))
            if ((taken = attempt(with(candidate))))
                break;
        // Halving toward zero while the input still fails; positions stay whole.
        const bool position = slot >= out.values.values.size();
        // For a value of 100 the steps are 50, then 25, then 12.5. A position instead goes 100,
        // 50, 25, 12 through trunc. The loop ends at a magnitude of at most 1, a non-finite value,
        // a half that fails differently, the budget, or 64 steps.
        for (int k = 0; k < 64 && !taken && out.tries < tries; ++k) {
            const double value = get(out.values);
            if (!std::isfinite(value) || std::fabs(value) <= 1)
                break;
            const double half = position ? std::trunc(value / 2) : value / 2;
            if (!simplerValue(half, value) || !attempt(with(half)))
                break;
        }
    }
    return out;
}

} // namespace ph
