// quillam: the heading (token 0x51) in whole degrees on three places, the
// hundreds place by thresholds that stop at 3.
#include "readout_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using readout::quillam;
using readout::shown;

struct Heading {
    double degrees;
    const char* shows;
};

TEST(Quillam, ShowsWholeDegreesWithTheHundredsStoppingAt3)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Heading cases[] = {
        {0, "000"},
        {5.5, "005"},       // the fraction is cut off, never rounded
        {90, "090"},
        {99.99, "099"},
        {100, "100"},
        {199.9, "199"},
        {200, "200"},
        {300, "300"},
        {359.9, "359"},
        {360, "360"},       // no wrap at 360
        {415, "315"},       // hundreds stay at 3; tens and units take the value modulo 100
        {1234.5, "334"},
        {-0.5, "000"},      // between -1 and 0 the integer part is 0
        {-1, "000"},        // from -1 down the tens and units have no digit: they show 0
        {-359, "000"},
        {nan, "000"},
        {-inf, "000"},
        {inf, "300"},       // above every threshold, and no integer for tens and units
    };
    ph::Host host(modulePath("quillam"));
    host.install();
    for (const Heading& c : cases) {
        host.set(quillam.token, c.degrees);
        host.update();
        EXPECT_EQ(shown(host, quillam), c.shows) << "heading " << checks::describeWithBits(c.degrees);
    }
    EXPECT_EQ(checks::joined(host.violations()), "");
}

} // namespace
