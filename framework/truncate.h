// Conversion of doubles to integers, truncating toward zero, the way the host
// platform's runtime does it: the low 32 bits of a 64-bit truncation. NaN, the
// infinities and magnitudes of 2^63 or more have no 64-bit result; the runtime
// then yields the "integer indefinite" value 0x8000000000000000, whose low 32 bits
// are 0. A plain C++ cast would be undefined behaviour for those inputs, so every
// conversion in the gauges goes through these two helpers.
#pragma once

#include <cstdint>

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

// The fast path for values known to be small: when x lies strictly between
// -2^31 - 1 and 2^31, its truncation toward zero fits a signed 32-bit integer, so a
// plain conversion (one cvttsd2si, no x87 control-word switch) is defined and
// equals truncateToInt32(x). Stores it in `whole` and returns true then; returns
// false, leaving `whole` alone, for every other x (NaN included).
constexpr bool truncateWithinInt32(double x, std::int32_t& whole)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return false;
    whole = static_cast<std::int32_t>(x); // truncates to -2^31 .. 2^31 - 1: defined
    return true;
}

} // namespace gauge
