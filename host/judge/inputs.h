// The inputs the fuzzer and the validator's sweep feed to callbacks and handlers:
// a seeded random generator (the same sequence on every platform) and a seeded
// order drawn from it, the standard hostile values, generators of doubles,
// positions and background sizes, and the exact text of a value, precise enough
// to repeat it.
#pragma once

#include "base/text.h"
#include "run/host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

// xoshiro256**, seeded through splitmix64: fast, and the same sequence on every
// platform for a seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed)
    {
        for (std::uint64_t& word : s_)
            word = splitmix(seed);
    }
    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::int64_t between(std::int64_t low, std::int64_t high) // inclusive
    {
        const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + below(span));
    }
    static std::uint64_t splitmix(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// 0, 1, ..., n-1 in an order drawn from `rng` by Fisher-Yates (the standard
// library's shuffle may draw differently from one library version to the next).
std::vector<std::size_t> shuffledOrder(Rng& rng, std::size_t n);

// Values every sweep and fuzz run tries: zeros, ones, tiny and huge magnitudes,
// NaNs, infinities, the edges of 32- and 64-bit integers.
const std::vector<double>& standardValues();

// A double: a standard value, any bit pattern, a NaN with a payload, a denormal, a
// value at or beside one of `thresholds`, a whole number, or any magnitude.
double generateValue(Rng& rng, const std::vector<double>& thresholds);
// A position along an axis of `extent` background pixels: the 32-bit extremes,
// random words, around and far outside the background, around 80 % of it.
std::int32_t generateCoordinate(Rng& rng, std::int32_t extent);
// A random background size for the host to report: any word, tiny, or plausible.
HostOptions randomSize(Rng& rng);

// "-inf", "1.5", "nan:0x7FF8000000000123", exact enough to repeat the value.
std::string describeValue(double value);

} // namespace ph
