// One recorded input fed again, in a harness of its own: a finding replayed from
// its values alone (no seed, no state but the module), and its values shrunk to
// the simplest that still fail the same way.
#pragma once

#include "judge/harness.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ph {

struct Replay {
    std::string target;              // the callback or handler, by name
    Input values;
    std::string background;          // "WxH", the size the host reports; empty: the bitmap's own
    std::uint32_t timeoutMs = 2000;
    double callBudgetMicroseconds = 0;
};

struct Replayed {
    bool targetFound = false;        // the module has the target
    std::optional<Failure> failure;  // how the last input kept failed; nothing: it passed
    Input values;                    // the input kept: the shrunk one when minimizing
    std::uint32_t tries = 0;         // inputs fed
};

// Feeds the replay's values once.
Replayed replayFinding(const std::string& path, const GaugeFacts& facts, const Replay& replay);

// Replays, then, while the input still fails as the first replay did (the same
// kind and place), tries simpler values one at a time: each value (and a handler's
// x and y) in turn, zero, then small whole numbers, then halving toward zero,
// keeping each that still fails so; at most `tries` inputs in all. `shrunk` is
// told of each input kept.
Replayed minimizeFinding(const std::string& path, const GaugeFacts& facts, const Replay& replay, std::uint32_t tries,
                         const std::function<void(const Input&)>& shrunk);

// Whether `candidate` is simpler than `value`: finite where it was not, or
// smaller in magnitude (a NaN and the infinities are the largest).
bool simplerValue(double candidate, double value);

} // namespace ph
