// Conversion of doubles to integers, truncating toward zero, the way the host
// platform's runtime does it: the low 32 bits of a 64-bit truncation. NaN, the
// infinities and magnitudes of 2^63 or more have no 64-bit result; the runtime
// then yields the "integer indefinite" value 0x8000000000000000, whose low 32 bits
// are 0. A plain C++ cast would be undefined behaviour for those inputs, so every
// conversion in the gauges goes through these helpers.
#pragma once

#include <cstdint>
#include <limits>

namespace gauge {

// 2^63 as a double: the first magnitude a signed 64-bit integer cannot hold.
inline constexpr double twoToThe63 = 9223372036854775808.0;

// Low 32 bits of the 64-bit truncation of x, as an unsigned number.
constexpr std::uint32_t truncateToUint32(double x)
{
    // The negated test also sends NaN to 0.
    if (!(x < twoToThe63 && x > -twoToThe63))
        return 0;
    const auto whole = static_cast<std::int64_t>(x); // in range: defined
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
}

// The same bits read as a signed 32-bit integer (two's complement since C++20).
constexpr std::int32_t truncateToInt32(double x)
{
    return static_cast<std::int32_t>(truncateToUint32(x));
}

// The fast path for values known to be small: one SSE2 truncation (cvttsd2si, no
// x87 control-word switch), whose result is defined for every input: the
// truncation toward zero when it fits a signed 32-bit integer, else the
// "integer indefinite" 0x80000000. When that result is anything else, x lies
// strictly between -2^31 and 2^31 and the result equals truncateToInt32(x):
// stores it in `whole` and returns true. Returns false, leaving `whole` alone,
// for every other x: NaN, the infinities, |x| of 2^31 or more, and the values
// from -2^31 down to just above -2^31 - 1, whose truncation -2^31 cannot be told
// from the indefinite value (the caller's full path handles those alike).
inline bool truncateWithinInt32(double x, std::int32_t& whole)
{
    // The instruction itself rather than its intrinsic: the intrinsic's vector
    // operand makes -mstackrealign realign the stack of every caller.
    std::int32_t truncated;
    asm("cvttsd2si %1, %0" : "=r"(truncated) : "xm"(x));
    if (truncated == std::numeric_limits<std::int32_t>::min())
        return false;
    whole = truncated;
    return true;
}

} // namespace gauge
