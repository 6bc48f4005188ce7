// plinvet: the airspeed value (token 0x3D) as it comes, on four places.
#include "readout_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using readout::plinvet;
using readout::shown;

struct Speed {
    double value;
    const char* shows;
};

TEST(Plinvet, ShowsTheIntegerPartModulo10000WithLeadingZeros)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Speed cases[] = {
        {0, "0000"},
        {0.99, "0000"},             // the fraction is cut off, never rounded
        {250.7, "0250"},
        {9999.9, "9999"},
        {10000, "0000"},            // wraps at 10000; nothing clamps
        {12345.6, "2345"},
        {4294967295.0, "7295"},     // 2^32 - 1: the rule's 32-bit arithmetic still holds
        {9007199254740991.0, "0991"}, // 2^53 - 1
        {-0.0, "0000"},
        {-0.5, "0000"},             // between -1 and 0 the integer part is 0
        {-1, "0000"},               // from -1 down the rule has no digit: every place shows 0
        {-250.7, "0000"},
        {nan, "0000"},
        {inf, "0000"},
        {-inf, "0000"},
        {1e300, "0000"},            // too large for any integer: truncates to 0
    };
    ph::Host host(modulePath("plinvet"));
    host.install();
    for (const Speed& c : cases) {
        host.set(plinvet.token, c.value);
        host.update();
        EXPECT_EQ(shown(host, plinvet), c.shows) << "value " << checks::describeWithBits(c.value);
    }
    EXPECT_EQ(checks::joined(host.violations()), "");
}

} // namespace
