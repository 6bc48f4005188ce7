// Every variable of the text panel and the three indicators fed with NaNs,
// infinities, signed zeros, denormals, huge values and random bit patterns: no
// text runs past two characters, no icon index leaves its image count, and no
// callback writes where it may not (the host's guards stay silent).
#include "gauge_checks.h"
#include "run/host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

namespace {

using checks::hostileValues;
using checks::joined;

std::string describe(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// What a window may show: "%2d" of a number from -9 to 99, the overflow mark, the
// dash, or the two fractions.
bool isWindowText(const std::string& text)
{
    if (text == "##" || text == " -" || text == ".5" || text == ".2")
        return true;
    if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[1])))
        return false;
    if (text[0] == ' ')
        return true;
    if (text[0] == '-')
        return text[1] != '0';
    return text[0] >= '1' && text[0] <= '9';
}

TEST(HostileValues, TextWindowsNeverShowMoreThanTwoCharacters)
{
    ph::Host host(modulePath("sorbel"));
    host.install();
    for (const double value : hostileValues()) {
        for (const std::uint32_t token : {3u, 0x151u, 0x150u})
            host.set(token, value);
        host.update();
        for (const std::size_t window : {1u, 2u, 3u}) {
            const std::string& text = host.outcome(window).text;
            // The right window keeps its old text below 1.0, and has none before its first.
            if (window == 1 && text.empty())
                continue;
            EXPECT_TRUE(isWindowText(text)) << "element #" << window << " shows \"" << text << "\" for "
                                            << describe(value);
        }
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(HostileValues, VsLampIndexStaysAmongItsFourImages)
{
    ph::Host host(modulePath("ferrond"));
    host.install();
    const std::vector<double> values = hostileValues();
    // Token 0x3C holds a 32-bit integer: only whole numbers in range reach it.
    const double blanks[] = {0, 1, 2, -1, -2147483648.0, 2147483647.0, 65537, 256};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double other = values[(i * 7 + 3) % values.size()];
        for (const auto& [vs, gear] : {std::pair{values[i], other}, std::pair{other, values[i]}}) {
            host.set(0x41, vs);
            host.set(0x14B, gear);
            host.set(0x3C, blanks[i % std::size(blanks)]);
            host.update();
            const double image = host.outcome(1).value;
            EXPECT_TRUE(image == 0 || image == 1 || image == 2 || image == 3)
                << "image " << describe(image) << " for 0x41=" << describe(vs) << " 0x14B=" << describe(gear);
        }
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(HostileValues, FlapLetterAndMarkerFollowZeroAndNothingElse)
{
    ph::Host host(modulePath("gantrel"));
    host.install();
    for (const double value : hostileValues()) {
        host.set(0x149, value);
        host.update();
        const bool lit = value != 0.0; // NaN is not zero: lit
        EXPECT_EQ(host.outcome(1).value, lit ? 1.0 : 0.0) << describe(value);
        EXPECT_EQ(host.outcome(2).hidden, !lit) << describe(value);
        EXPECT_EQ(host.outcome(2).imageFlags & ~0x40000000u, 0x7u) << describe(value);
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

TEST(HostileValues, GearLetterIsLitForEveryValueButZero)
{
    ph::Host host(modulePath("obrisk"));
    host.install();
    for (const double value : hostileValues()) {
        host.set(0x14B, value);
        host.update();
        EXPECT_EQ(host.outcome(1).value, value != 0.0 ? 1.0 : 0.0) << describe(value);
    }
    EXPECT_TRUE(host.violations().empty()) << joined(host.violations());
}

} // namespace
