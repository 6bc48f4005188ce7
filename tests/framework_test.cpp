// The framework's truncation helper at its edges, and the framework's record types
// read against the host's independent table of offsets.
#include "host_records.h"
#include "read/layout.h"
#include "truncate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// One row of the truncation table: a double and the low 32 bits expected from truncating it toward
// zero. The same bits serve both the unsigned and the signed helper.
struct TruncationCase {
    double input;
    // Zero wherever the input has no 64-bit truncation: NaN, either infinity, or a magnitude at or
    // past 2^63.
    std::uint32_t low32;
};

TEST(Truncation, KeepsTheLow32BitsOfA64BitTruncationAndGivesZeroWithoutOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles just below 2^63 are spaced 1024 apart, so this is the largest input that still has a
    // 64-bit truncation. Its low bits are 0 - 1024 modulo 2^32, that is 0xFFFFFC00, and its
    // negation keeps 0x400.
    const double below2To63 = std::nextafter(9223372036854775808.0, 0.0); // 2^63 - 1024
    // The rows also include both signed zeros, a NaN with its sign bit set and the smallest
    // subnormal, each expected to give 0.
    const TruncationCase cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.999, 0},
        {-0.999, 0},
        {12.7, 12},
        {-3.9, 0xFFFFFFFDu},
        {2147483647.0, 0x7FFFFFFFu},
        {2147483648.0, 0x80000000u},
        {4294967295.0, 0xFFFFFFFFu},
        {4294967296.0, 0},
        {4294967297.5, 1},
        {-4294967297.0, 0xFFFFFFFFu},
        {below2To63, 0xFFFFFC00u},
        {-below2To63, 0x00000400u},
        {9223372036854775808.0, 0},  // 2^63: no 64-bit result
        {-9223372036854775808.0, 0}, // -2^63 itself fits, and its low bits are 0
        {1e300, 0},
        {-1e300, 0},
        {inf, 0},
        {-inf, 0},
        {nan, 0},
        {-nan, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const TruncationCase& c : cases) {
        EXPECT_EQ(gauge::truncateToUint32(c.input), c.low32) << "input " << c.input;
        // The signed helper is held to the same bits read as int32_t. So 0xFFFFFFFD expects -3 and
        // 0x80000000 expects the most negative int32.
        EXPECT_EQ(gauge::truncateToInt32(c.input), static_cast<std::int32_t>(c.low32)) << "input " << c.input;
    }
}

// The fast path takes exactly the values strictly between -2^31 and 2^31, and then
// agrees with the full helper.
TEST(Truncation, WithinInt32TakesOnlyValuesWhoseTruncationFits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row says whether the fast path should accept the input. Edge rows sit one representable
    // step inside and outside each bound of ±2^31.
    const struct {
        double input;
        bool fits;
    } cases[] = {
        {0.0, true}, {-0.0, true}, {-0.999, true}, {12.7, true}, {-3.9, true},
        {2147483647.0, true}, {std::nextafter(2147483648.0, 0.0), true}, {2147483648.0, false},
        {std::nextafter(-2147483648.0, 0.0), true}, {-2147483648.0, false},
        {std::nextafter(-2147483649.0, 0.0), false}, {-2147483649.0, false},
        {4294967296.0, false}, {1e300, false}, {inf, false}, {-inf, false}, {nan, false},
        {std::numeric_limits<double>::denorm_min(), true},
    };
    for (const auto& c : cases) {
        // A sentinel that the helper must leave untouched whenever it reports false. Without it, a
        // rejected input that still wrote the output would go unseen.
        std::int32_t whole = 12345;
        EXPECT_EQ(gauge::truncateWithinInt32(c.input, whole), c.fits) << "input " << c.input;
        // When the input is accepted, the fast path's result must equal the full helper's.
        EXPECT_EQ(whole, c.fits ? gauge::truncateToInt32(c.input) : 12345) << "input " << c.input;
    }
}

// One row compares a framework number, taken from sizeof or offsetof, with the host table's number
// for the same field.
struct OffsetCase {
    const char* field;
    // This is a size_t while the host's value is uint32_t, and EXPECT_EQ compares them after the
    // usual arithmetic conversions.
    std::size_t framework;
    std::uint32_t host;
};

// The framework's types and the host's byte offsets are written separately from the
// same tables; any disagreement is a layout mistake in one of them.
TEST(RecordLayout, FrameworkTypesAgreeWithTheHostsOffsets)
{
    namespace L = ph::layout;
    // Besides sizes and offsets, the rows check the hide bit, the service slot count and two slot
    // indices, with enum values cast to size_t. L::kind::size is indexed 0 to 4 for static image,
    // needle, string, slider and icon, in that order.
    const OffsetCase cases[] = {
        {"ImportTable size", sizeof(ImportTableRecord), L::importTable::size},
        {"ImportTable services", offsetof(ImportTableRecord, services), L::importTable::services},
        {"Linkage size", sizeof(ModuleLinkage), L::linkage::size},
        {"Linkage gaugeHeader", offsetof(ModuleLinkage, gaugeHeader), L::linkage::gaugeHeader},
        {"Linkage reservedPointer", offsetof(ModuleLinkage, reservedPointer), L::linkage::reservedPointer},
        {"GaugeHeader size", sizeof(GaugeHeader), L::header::size},
        {"GaugeHeader elementList", offsetof(GaugeHeader, elementList), L::header::elementList},
        {"GaugeHeader kill", offsetof(GaugeHeader, kill), L::header::kill},
        {"GaugeHeader firstSizeField", offsetof(GaugeHeader, firstSizeField), L::header::firstSize},
        {"GaugeHeader hostWords", offsetof(GaugeHeader, hostWords), L::header::hostWords},
        {"ElementHeader size", sizeof(ElementHeader), L::element::headerSize},
        {"ElementHeader offset", offsetof(ElementHeader, offset), L::element::offsetX},
        {"ElementHeader children", offsetof(ElementHeader, children), L::element::children},
        {"ElementHeader imageFlags", offsetof(ElementHeader, imageFlags), L::element::imageFlags},
        {"VariableRecord size", sizeof(VariableRecord), L::variable::size},
        {"VariableRecord value", offsetof(VariableRecord, value), L::variable::value},
        {"StaticImageElement size", sizeof(StaticImageElement), L::kind::size[0]},
        {"StaticImageElement imageWord", offsetof(StaticImageElement, imageWord), L::staticImage::imageWord},
        {"NeedleElement size", sizeof(NeedleElement), L::kind::size[1]},
        {"NeedleElement callback", offsetof(NeedleElement, callback), L::needle::callback},
        {"NeedleElement table", offsetof(NeedleElement, table), L::needle::table},
        {"NeedleElement degreeLimit", offsetof(NeedleElement, degreeLimit), L::needle::degreeLimit},
        {"NonlinearityPoint size", sizeof(NonlinearityPoint), L::tableRow::size},
        {"NonlinearityPoint value", offsetof(NonlinearityPoint, value), L::tableRow::value},
        {"StringElement size", sizeof(StringElement), L::kind::size[2]},
        {"StringElement callback", offsetof(StringElement, callback), L::string::callback},
        {"StringElement text", offsetof(StringElement, text), L::string::textPointer},
        {"StringElement box", offsetof(StringElement, box), L::string::boxWidth},
        {"StringElement textColour", offsetof(StringElement, textColour), L::string::textColour},
        {"StringElement thirdColour", offsetof(StringElement, thirdColour), L::string::thirdColour},
        {"StringElement fontFace", offsetof(StringElement, fontFace), L::string::fontFace},
        {"StringElement maximumCharacters", offsetof(StringElement, maximumCharacters), L::string::maximumCharacters},
        {"StringElement trailing", offsetof(StringElement, trailing), L::string::trailing},
        {"SliderElement size", sizeof(SliderElement), L::kind::size[3]},
        {"SliderElement xScale", offsetof(SliderElement, xScale), L::slider::xScale},
        {"SliderElement yVariable", offsetof(SliderElement, yVariable), L::slider::yVariable},
        {"SliderElement yCallback", offsetof(SliderElement, yCallback), L::slider::yCallback},
        {"SliderElement yScale", offsetof(SliderElement, yScale), L::slider::yScale},
        {"IconElement size", sizeof(IconElement), L::kind::size[4]},
        {"IconElement imageCount", offsetof(IconElement, imageCount), L::icon::imageCount},
        {"MouseRegion size", sizeof(MouseRegion), L::region::size},
        {"MouseRegion cursor", offsetof(MouseRegion, cursor), L::region::cursor},
        {"MouseRegion eventId", offsetof(MouseRegion, eventId), L::region::eventId},
        {"MouseRegion handler", offsetof(MouseRegion, handler), L::region::handler},
        {"hide bit", hideBit, L::element::hideBit},
        {"service slots", hostServiceSlotCount, L::slot::count},
        {"readVariable slot", static_cast<std::size_t>(HostService::readVariable), L::slot::readVariable},
        {"sendEvent slot", static_cast<std::size_t>(HostService::sendEvent), L::slot::sendEvent},
    };
    // EXPECT rather than ASSERT is used, so every row is checked, and each mismatch names its
    // field.
    for (const OffsetCase& c : cases)
        EXPECT_EQ(c.framework, c.host) << c.field;
}

} // namespace
