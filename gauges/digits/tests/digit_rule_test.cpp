// The fast digit rule against a plain reading of the rule, step by step: first the
// shared rule itself (built into this program with each place value a constant,
// as the callbacks build it), then every place callback of the three readouts,
// called in their modules. Inputs: the rule's edge classes (zeros, NaNs with
// payloads, infinities, denormals, values at and beside every threshold, power of
// ten and integer edge, huge magnitudes) and millions of random bit patterns.
#include "readout_support.h"

#include "digits/digit_frame.h"
#include "run/services.h"
#include "truncate.h"

#include <gtest/gtest.h>

#include "checks.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using checks::fromBits;
// A double spelled out fully, its bits included, for failure messages.
const auto describe = checks::describeWithBits;

// The rule as it reads: quotient, span start, remainder, then the first of the
// ten bands that holds the remainder.
double digitByTheRule(double x, std::uint32_t d)
{
    const std::uint32_t m = 10 * d;
    const std::int32_t q = gauge::truncateToInt32(x / m);
    const std::uint32_t spanStart = static_cast<std::uint32_t>(q) * m;
    const std::uint32_t r = gauge::truncateToUint32(x - static_cast<double>(spanStart));
    for (std::uint32_t j = 0; j < 10; ++j)
        if (r >= j * d && r < (j + 1) * d)
            return j;
    return 0.0; // no band: the readouts show 0 (the rule leaves this open)
}

// The places as the callbacks build them: each place value a constant.
struct Place {
    std::uint32_t value;
    double (*digit)(double);
};
const Place places[] = {
    {1, [](double x) { return digitFrame(x, 1); }},
    {10, [](double x) { return digitFrame(x, 10); }},
    {100, [](double x) { return digitFrame(x, 100); }},
    {1000, [](double x) { return digitFrame(x, 1000); }},
    {10000, [](double x) { return digitFrame(x, 10000); }},
};

// x and its neighbours: the doubles one and two steps either side, and x ± 0.5.
void addWithNeighbours(std::vector<double>& values, double x)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double below = std::nextafter(x, -inf), above = std::nextafter(x, inf);
    for (const double v : {x, below, above, std::nextafter(below, -inf), std::nextafter(above, inf), x - 0.5, x + 0.5})
        values.push_back(v);
}

// The rule's edge classes, each value with its sign flipped too.
std::vector<double> edgeValues()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, inf, std::numeric_limits<double>::quiet_NaN(), fromBits(0x7FF0000000000001), // signalling NaN
        fromBits(0x7FF8DEADBEEF0001), fromBits(0x7FFFFFFFFFFFFFFF), fromBits(0x7FF4000000000000),
        std::numeric_limits<double>::denorm_min(), fromBits(0x000FFFFFFFFFFFFF), fromBits(0x0000000100000000),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 1e300, 1e100,
    };
    addWithNeighbours(values, 0.0);
    addWithNeighbours(values, 1.0);
    // Every power of ten a double holds closely, and every band edge of every
    // place within the first few turns: j x d + n x 10d.
    for (int e = 0; e <= 22; ++e)
        addWithNeighbours(values, std::pow(10.0, e));
    for (const Place& p : places)
        for (std::uint32_t n = 0; n < 3; ++n)
            for (std::uint32_t j = 0; j <= 10; ++j)
                addWithNeighbours(values, static_cast<double>(j * p.value + n * 10 * p.value));
    // Integer edges, and the magnitudes where the fast path, exact doubles and
    // 64-bit truncation end.
    for (const double edge : {2147483647.0, 2147483648.0, 2147483649.0, 4294967295.0, 4294967296.0,
                              9007199254740992.0, 9223372036854775808.0, 18446744073709551616.0})
        addWithNeighbours(values, edge);
    for (int e = 0; e <= 1023; e += 7)
        addWithNeighbours(values, std::ldexp(1.0, e));
    const std::size_t positives = values.size();
    for (std::size_t i = 0; i < positives; ++i)
        values.push_back(-values[i]);
    return values;
}

// Random bit patterns (any double: NaN payloads, denormals, huge), and doubles
// spread over the range where the digits are those of the integer part.
std::vector<double> randomValues(std::mt19937_64& random, std::size_t count)
{
    std::vector<double> values;
    values.reserve(count);
    std::uniform_int_distribution<std::int64_t> whole(-(std::int64_t{1} << 33), std::int64_t{1} << 33);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    while (values.size() < count) {
        values.push_back(fromBits(random()));
        values.push_back(static_cast<double>(whole(random)) + fraction(random));
        values.push_back(std::ldexp(fraction(random), static_cast<int>(random() % 70)));
    }
    values.resize(count);
    return values;
}

TEST(FastDigitRule, EveryPlaceMatchesTheRuleAsWritten)
{
    std::mt19937_64 random(20240701);
    std::vector<double> values = edgeValues();
    const std::vector<double> more = randomValues(random, 3'000'000);
    values.insert(values.end(), more.begin(), more.end());
    int failures = 0;
    for (const Place& p : places)
        for (const double x : values) {
            const double fast = p.digit(x), plain = digitByTheRule(x, p.value);
            if (std::memcmp(&fast, &plain, sizeof fast) != 0) {
                ADD_FAILURE() << "place " << p.value << ", x " << describe(x) << ": " << fast << ", the rule "
                              << plain;
                if (++failures == 10)
                    return;
            }
        }
}

// ---------------------------------------------------------------- the callbacks in their modules

// What each place of a readout shows for its host value(s), by the plain rule.
struct Expected {
    const readout::Readout& readout;
    std::vector<std::uint32_t> placeValues;    // most significant first; 0: quillam's hundreds chain
    double (*shownValue)(double value, double base);
};

double feet(double height, double base)
{
    return (height - base / 256.0) * 3.28084;
}

double asItComes(double value, double)
{
    return value;
}

double hundredsChain(double v)
{
    return !(v >= 100.0) ? 0.0 : v < 200.0 ? 1.0 : v < 300.0 ? 2.0 : 3.0;
}

const Expected expectations[] = {
    {readout::kelpiro, {10000, 1000, 100, 10, 1}, feet},
    {readout::plinvet, {1000, 100, 10, 1}, asItComes},
    {readout::quillam, {0, 10, 1}, asItComes},
};

double expectedIndex(const Expected& e, std::size_t place, double value, double base)
{
    const double x = e.shownValue(value, base);
    return e.placeValues[place] == 0 ? hundredsChain(x) : digitByTheRule(x, e.placeValues[place]);
}

constexpr std::uint32_t baseToken = 2; // kelpiro's base, read by no other readout

// A few inputs through the host's update walk and its guards: the edge classes,
// each with a base of 0 and with the edge values as base too (for kelpiro).
TEST(FastDigitRule, EveryCallbackMatchesTheRuleThroughTheUpdateWalk)
{
    const std::vector<double> edges = edgeValues();
    for (const Expected& e : expectations) {
        SCOPED_TRACE(e.readout.name);
        ph::Host host(modulePath(e.readout.name));
        host.install();
        int failures = 0;
        for (std::size_t i = 0; i < edges.size() && failures < 10; ++i) {
            const double value = edges[i], base = i % 2 ? edges[edges.size() - 1 - i] : 0.0;
            host.set(e.readout.token, value);
            host.set(baseToken, base);
            host.update();
            for (std::size_t place = 0; place < e.placeValues.size(); ++place) {
                const double shown = host.outcome(readout::firstPlace + place).value;
                const double expected = expectedIndex(e, place, value, base);
                if (std::memcmp(&shown, &expected, sizeof shown) != 0) {
                    ADD_FAILURE() << "value " << describe(value) << ", base " << describe(base) << ", place " << place
                                  << ": " << shown << ", the rule " << expected;
                    ++failures;
                }
            }
        }
        EXPECT_EQ(checks::joined(host.violations()), "");
    }
}

// Millions of inputs, each place's callback called straight through its pointer
// as the host calls it (the guards' copy and compare would take hours here).
TEST(FastDigitRule, EveryCallbackMatchesTheRuleOverRandomInputs)
{
    using Callback = double(__stdcall*)(std::uint32_t record);
    std::mt19937_64 random(20240702);
    const std::vector<double> values = randomValues(random, 1'000'000);
    for (const Expected& e : expectations) {
        SCOPED_TRACE(e.readout.name);
        ph::Host host(modulePath(e.readout.name));
        host.install();
        std::vector<Callback> callbacks;
        std::vector<std::uint32_t> records;
        for (std::size_t place = 0; place < e.placeValues.size(); ++place) {
            const ph::Element& icon = host.elements().at(readout::firstPlace + place);
            callbacks.push_back(reinterpret_cast<Callback>(static_cast<std::uintptr_t>(icon.callbacks.at(0))));
            records.push_back(icon.variables.at(0).address);
        }
        int failures = 0;
        for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
            const double value = values[i], base = i % 3 ? values[values.size() - 1 - i] : 0.0;
            host.set(e.readout.token, value);
            host.set(baseToken, base);
            host.refreshAllVariables();
            ph::ActiveHost active(host);
            for (std::size_t place = 0; place < callbacks.size(); ++place) {
                const double shown = callbacks[place](records[place]);
                const double expected = expectedIndex(e, place, value, base);
                if (std::memcmp(&shown, &expected, sizeof shown) != 0) {
                    ADD_FAILURE() << "value " << describe(value) << ", base " << describe(base) << ", place " << place
                                  << ": " << shown << ", the rule " << expected;
                    ++failures;
                }
            }
            host.clearServiceCalls(); // kelpiro's reads of its base, one a call
        }
        // One walk through the guards afterwards: the calls left nothing behind.
        host.update();
        EXPECT_EQ(checks::joined(host.violations()), "");
    }
}

} // namespace
