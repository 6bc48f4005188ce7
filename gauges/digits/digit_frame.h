// The digit rule of the three digit readouts: which of an icon's ten digit images
// (image j shows the digit j) one decimal place of a value shows. The rule is
// inline so that each callback's place value is a constant: a value whose integer
// part fits 32 bits takes one conversion, two divisions by constants (which the
// compiler turns into multiplications) and a table load; every other value takes
// the rule's full arithmetic, out of line.
#pragma once

#include "truncate.h"

#include <cstdint>

namespace digits {

inline constexpr std::uint32_t digitCount = 10;

// The rule's own arithmetic for any x and place value; what digitFrame gives for
// values outside the 32-bit range.
double digitFrameByTheRule(double x, std::uint32_t placeValue);

} // namespace digits

// The digit of place `placeValue` (1, 10, 100, 1000 or 10000) of `x`, as an image
// index 0.0 to 9.0. For every x above -1 and below 2^53 this is the decimal digit
// of the integer part of x, the fraction cut off toward zero. NaN, the
// infinities and values from -1 down to -2^53 show 0. Always a whole number
// from 0 to 9, whatever x is.
inline double digitFrame(double x, std::uint32_t placeValue)
{
    // The image indices as doubles: the result is loaded, not converted.
    static constexpr double digitImage[digits::digitCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::int32_t whole;
    if (!gauge::truncateWithinInt32(x, whole)) [[unlikely]]
        return digits::digitFrameByTheRule(x, placeValue);
    // From -1 down the rule's remainder is negative and lies above every digit's
    // band as an unsigned number, down to -2^31 at least: such a place shows 0, as
    // for a value of 0 (chosen without a branch).
    const std::uint32_t counted = whole < 0 ? 0u : static_cast<std::uint32_t>(whole);
    return digitImage[counted / placeValue % digits::digitCount];
}
