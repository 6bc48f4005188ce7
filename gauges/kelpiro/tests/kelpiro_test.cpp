// kelpiro: the height in feet that five places show, worked out from the height
// (token 0x49) and the base (token 2) that each place reads afresh.
#include "readout_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

using readout::kelpiro;
using readout::shown;

constexpr std::uint32_t baseToken = 2;
constexpr std::uint32_t readVariableSlot = 40;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The height in feet the gauge works out from the two host values.
double feetFrom(double height, double base)
{
    return (height - base / 256.0) * 3.28084;
}

// A height value that, with a base of 0, makes `feet` or the nearest value
// beyond it (away from zero) that the conversion reaches, so that a whole number
// of feet keeps its integer part.
double heightFor(double feet)
{
    const double size = std::fabs(feet);
    double height = size / 3.28084;
    while (feetFrom(height, 0) > size)
        height = std::nextafter(height, 0.0);
    while (feetFrom(height, 0) < size)
        height = std::nextafter(height, inf);
    return std::copysign(height, feet);
}

struct HostValues {
    double height, base;
    const char* shows;
};

TEST(Kelpiro, ShowsTheHeightLessTheScaledBaseInFeet)
{
    const HostValues cases[] = {
        {100, 25600, "00000"},  // the base is the whole height
        {100, 2560, "00295"},   // 90 m is 295.2756 ft
        {2, 256, "00003"},      // a base of 256 is one metre: 3.28 ft
        {0, 256, "00000"},      // -3.28 ft: no digit below -1, so every place shows 0
        {0, 256e6, "00000"},    // -3 280 840 ft
        {nan, 0, "00000"},
        {100, nan, "00000"},
        {inf, 0, "00000"},
        {-inf, 0, "00000"},
        {0, -inf, "00000"},     // the base taken off gives +inf
        {inf, inf, "00000"},    // inf - inf is not a number
    };
    ph::Host host(modulePath("kelpiro"));
    host.install();
    for (const HostValues& c : cases) {
        host.set(kelpiro.token, c.height);
        host.set(baseToken, c.base);
        host.update();
        EXPECT_EQ(shown(host, kelpiro), c.shows) << "height " << checks::describeWithBits(c.height) << ", base " << checks::describeWithBits(c.base);
    }
    EXPECT_EQ(checks::joined(host.violations()), "");
}

struct Height {
    double feet;
    const char* shows;
};

TEST(Kelpiro, ShowsWholeFeetModulo100000WithLeadingZeros)
{
    const Height cases[] = {
        {0, "00000"},
        {0.99, "00000"},      // the fraction is cut off, never rounded
        {99.99, "00099"},
        {1000, "01000"},
        {1999.9999, "01999"}, // every place from the same height: never 02999 or 01000
        {99999.9, "99999"},
        {100000, "00000"},    // the count wraps at 100000; nothing clamps
        {123456.7, "23456"},
        {-0.5, "00000"},      // between -1 and 0 the integer part is 0
        {-0.999, "00000"},
        {-1, "00000"},        // from -1 down the rule has no digit: every place shows 0
        {-12345.6, "00000"},
    };
    ph::Host host(modulePath("kelpiro"));
    host.install();
    host.set(baseToken, 0);
    for (const Height& c : cases) {
        const double height = heightFor(c.feet);
        ASSERT_EQ(std::trunc(feetFrom(height, 0)), std::trunc(c.feet)) << c.feet << " ft cannot be made";
        host.set(kelpiro.token, height);
        host.update();
        EXPECT_EQ(shown(host, kelpiro), c.shows) << c.feet << " ft (height " << checks::describeWithBits(height) << ")";
    }
    EXPECT_EQ(checks::joined(host.violations()), "");
}

TEST(Kelpiro, EveryPlaceReadsTheBaseAfreshItself)
{
    ph::Host host(modulePath("kelpiro"));
    host.install();
    host.set(kelpiro.token, 100);
    host.set(baseToken, 2560);
    host.clearServiceCalls();
    host.update();
    EXPECT_EQ(shown(host, kelpiro), "00295");

    // One read per place, all of the same stand-alone record (no element's own).
    std::set<std::uint32_t> records;
    std::size_t reads = 0;
    for (const ph::ServiceCall& call : host.serviceCalls())
        if (call.slot == readVariableSlot) {
            ++reads;
            records.insert(call.arguments.at(0));
        }
    EXPECT_EQ(reads, kelpiro.places);
    ASSERT_EQ(records.size(), 1u);
    for (const ph::Element& element : host.elements())
        for (const ph::VariableSlot& variable : element.variables)
            EXPECT_NE(variable.address, *records.begin()) << "element #" << element.index;

    // A new base shows at the next update, with the height left as it was.
    host.set(baseToken, 25600);
    host.update();
    EXPECT_EQ(shown(host, kelpiro), "00000");
    EXPECT_EQ(checks::joined(host.violations()), "");
}

} // namespace
