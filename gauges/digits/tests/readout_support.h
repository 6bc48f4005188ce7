// What a digit readout shows, read through the stand-in host, and what sets each
// readout apart; shared by the tests of kelpiro, plinvet and quillam.
#pragma once

#include "checks.h"
#include "run/host.h"
#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace readout {

// Walk order: the background is element 0, the places follow left to right.
inline constexpr std::size_t firstPlace = 1;

struct Readout {
    const char* name;
    std::size_t places;
    std::uint32_t token;    // the variable every place is bound to
    std::uint32_t helpId;
};

inline constexpr Readout kelpiro{"kelpiro", 5, 0x49, 0xA101};
inline constexpr Readout plinvet{"plinvet", 4, 0x3D, 0xA103};
inline constexpr Readout quillam{"quillam", 3, 0x51, 0xA118};

// The digits the places show after the latest update, most significant first; a
// place whose image index is not a whole number from 0 to 9 shows as '?'.
inline std::string shown(const ph::Host& host, const Readout& readout)
{
    std::string digits;
    for (std::size_t place = 0; place < readout.places; ++place) {
        const double index = host.outcome(firstPlace + place).value;
        const bool digit = index >= 0.0 && index <= 9.0 && std::floor(index) == index;
        digits += digit ? static_cast<char>('0' + static_cast<int>(index)) : '?';
    }
    return digits;
}

// The last `places` decimal digits of the integer part of a value from 0 to
// below 2^53: what every digit-rule place shows there.
inline std::string lastDigits(double value, std::size_t places)
{
    std::uint64_t whole = static_cast<std::uint64_t>(value);
    std::string digits(places, '0');
    for (std::size_t i = places; i-- > 0; whole /= 10)
        digits[i] = static_cast<char>('0' + whole % 10);
    return digits;
}

} // namespace readout
