/*
 * Turns one seeded Rng into the harness's inputs. The standard hostile doubles live in a list
 * built once on first use. generateValue, generateCoordinate, shuffledOrder and randomSize draw
 * from the Rng passed by reference, so one seed with the same sequence of calls repeats the same
 * inputs. describeValue prints a value exactly enough to feed it again.
 */
#include "judge/inputs.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ph {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

const std::vector<double>& standardValues()
{
    static const std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.99999999999999989, -0.99999999999999989,
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(), 1e-300, -1e-300,
        1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        infinity, -infinity, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        fromBits(0x7FF0000000000001ull), fromBits(0xFFF8DEADBEEF0001ull),
        2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0,
        9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0, 18446744073709551616.0};
    return values;
}

double generateValue(Rng& rng, const std::vector<double>& thresholds)
{
    const std::vector<double>& standard = standardValues();
    // Nine equally likely branches; cases 4 and 5 share one, so a value near a threshold comes up
    // two times in nine.
    switch (rng.below(9)) {
    case 0:
        return standard[rng.below(standard.size())];
    case 1: // any bit pattern
        return fromBits(rng.next());
    case 2: // a NaN with a payload, either sign
        // Setting the lowest fraction bit keeps the fraction nonzero under an all-ones exponent,
        // so the result is always a NaN and never an infinity.
        return fromBits((rng.next() & 0x800FFFFFFFFFFFFFull) | 0x7FF0000000000001ull);
    case 3: // a denormal
        return fromBits(rng.next() & 0x800FFFFFFFFFFFFFull);
    case 4:
    case 5: { // at a threshold, a few steps beside it, or a little way off
        // With no thresholds this falls back to a standard value, so the branch still returns a
        // hostile double.
        if (thresholds.empty())
            return standard[rng.below(standard.size())];
        double t = thresholds[rng.below(thresholds.size())];
        switch (rng.below(4)) {
        case 0: return t;
        case 1: {
            // Moves 1 to 4 representable doubles up or down from the threshold.
            const int steps = static_cast<int>(rng.below(4)) + 1;
            const double toward = rng.below(2) ? infinity : -infinity;
            for (int i = 0; i < steps; ++i)
                t = std::nextafter(t, toward);
            return t;
        }
        case 2: return t + static_cast<double>(rng.between(-3, 3));
        // unit() lies in [0, 1), so the offset lies in [-1, 1).
        default: return t + (rng.unit() * 2 - 1);
        }
    }
    case 6: // a whole number, small or up to the 32-bit edges
        return rng.below(2) ? static_cast<double>(rng.between(-20000, 20000))
                            : static_cast<double>(rng.between(-4294967296ll, 4294967296ll));
    case 7: // a plain value with a fraction
        return static_cast<double>(rng.between(-20000, 20000)) + rng.unit();
    default: { // any magnitude, either sign
        // The exponent is uniform in [-20, 20); for example, unit() = 0.5 gives 10^0 = 1.
        const double magnitude = std::pow(10.0, rng.unit() * 40 - 20);
        return rng.below(2) ? -magnitude : magnitude;
    }
    }
}

std::int32_t generateCoordinate(Rng& rng, std::int32_t extent)
{
    static const std::int32_t extremes[] = {std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::min() + 1,
                                            -1,
                                            0,
                                            1,
                                            std::numeric_limits<std::int32_t>::max() - 1,
                                            std::numeric_limits<std::int32_t>::max()};
    // Taken in 64 bits so that a negative extent still gives a usable span; for example, -640
    // becomes 640.
    const std::int64_t span = extent < 0 ? -static_cast<std::int64_t>(extent) : extent;
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
    };
    switch (rng.below(5)) {
    case 0: return extremes[rng.below(std::size(extremes))];
    case 1: return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
    // For extent 640 this is between -1296 and 1296.
    case 2: return clamp32(rng.between(-2 * span - 16, 2 * span + 16));
    // For extent 640 this is 512 plus -3 to 3, so 509 to 515.
    case 3: return clamp32(static_cast<std::int64_t>(static_cast<double>(span) * 0.8) + rng.between(-3, 3));
    default: return clamp32(rng.between(-4, span + 4));
    }
}

std::vector<std::size_t> shuffledOrder(Rng& rng, std::size_t n)
{
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    // Fisher-Yates from the end: each slot i-1 swaps with a uniform index in [0, i), so every
    // order is equally likely.
    for (std::size_t i = n; i > 1; --i)
        std::swap(order[i - 1], order[static_cast<std::size_t>(rng.below(i))]);
    return order;
}

HostOptions randomSize(Rng& rng)
{
    auto one = [&]() -> std::int32_t {
        switch (rng.below(3)) {
        // The low 32 bits reinterpreted as signed, so negative or huge sizes occur.
        case 0: return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng.next()));
        case 1: return static_cast<std::int32_t>(rng.between(-4, 4));
        default: return static_cast<std::int32_t>(rng.between(1, 100000));
        }
    };
    HostOptions options;
    options.reportedWidth = one();
    options.reportedHeight = one();
    return options;
}

std::string describeValue(double value)
{
    // A NaN prints its raw bits so that its sign and payload survive; any other value goes through
    // exactNumber.
    if (std::isnan(value))
        return "nan:" + hex64(toBits(value));
    return exactNumber(value);
}

} // namespace ph
