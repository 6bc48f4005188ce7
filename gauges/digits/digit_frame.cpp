// The digit rule in the host platform's 32-bit integer arithmetic, for any double:
// the quotient keeps only its low 32 bits and is multiplied back with wrap-around.
// Both sides of the subtraction wrap alike, so the remainder within the span
// still comes out right for every value below 2^53. digitFrame sends only values
// beyond the 32-bit range here (NaN, the infinities, huge magnitudes).
#include "digits/digit_frame.h"

namespace digits {

double digitFrameByTheRule(double x, std::uint32_t placeValue)
{
    // The span of one full turn of this place: 10 for the units, 100000 for the
    // ten-thousands.
    const std::uint32_t span = digitCount * placeValue;

    // 1. Whole spans in x, truncated toward zero, as a signed 32-bit count.
    const std::int32_t spans = gauge::truncateToInt32(x / span);
    // 2. Those spans in units; the product wraps in 32 bits.
    const std::uint32_t spanStart = static_cast<std::uint32_t>(spans) * span;
    // 3. What is left of x within its span, truncated toward zero.
    const std::uint32_t remainder = gauge::truncateToUint32(x - static_cast<double>(spanStart));

    // 4. The digit whose band [j * placeValue, (j + 1) * placeValue) holds it: the
    // ten bands tile [0, span), so that is the quotient by the place value.
    if (remainder < span)
        return static_cast<double>(static_cast<std::int32_t>(remainder / placeValue));

    // No band holds the remainder. For a finite x of -1 or less the remainder
    // comes out negative (x less the span start lies between -span and 0), and as
    // an unsigned number it lies above every band; the same can happen far beyond
    // 2^53, where the quotient is no longer exact. An icon has images 0 to 9 only,
    // so such a place shows 0, as for a value that is not a number. Down to -2^53
    // every place of a negative value then shows 0 (a remainder of 0 gives 0
    // too); further down, whatever digits the 32-bit arithmetic leaves.
    return 0.0;
}

} // namespace digits
