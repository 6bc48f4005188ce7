// What the three digit readouts share: their records, their digit images, and the
// digit rule checked over many generated values, in one host per readout (a host
// update is cheap; a Windows process is not).
#include "readout_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using readout::firstPlace;
using readout::Readout;
using readout::shown;

// The readouts in the order the record and any-double tests walk them; the digit-images test takes
// the first as its reference module and compares the other two against it.
const Readout readouts[] = {readout::kelpiro, readout::plinvet, readout::quillam};
// Set next to kelpiro's height in the kelpiro test, where the expected feet are (height - base /
// 256) * 3.28084.
constexpr std::uint32_t baseToken = 2; // kelpiro's second variable
// Full segment green as 0xRRGGBB: the images test rejects any pixel above it and needs at least
// one pixel equal to it in each digit.
constexpr std::uint32_t green = 0x008000;
// Resource id of the picture for digit 0, and also the resourceId every place icon is expected to
// carry.
constexpr std::int32_t digitImages = 0x2000;

// Digit pictures sit three ids apart: 0 maps to 0x2000, 1 to 0x2003 and 9 to 0x201B.
std::int32_t digitImage(int digit)
{
    return digitImages + 3 * digit;
}

// Each readout gets a fresh host, checked in order: header and version resource, element tree,
// bitmaps, mouse regions after install, variable reads of one update, and guard violations after
// kill.
TEST(DigitReadouts, RecordsAreABlackStripWithOneTenImageIconPerPlace)
{
    for (const Readout& r : readouts) {
        SCOPED_TRACE(r.name);
        ph::Host host(modulePath(r.name));
        // The header name and the version resource's ProductName must both equal the readout's
        // name.
        EXPECT_EQ(host.header().name, r.name);
        EXPECT_EQ(host.header().version, 610);
        const std::optional<ph::VersionInfo> version = host.module().file().version();
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->stringTable().strings.at("ProductName"), r.name);

        const auto& elements = host.elements();
        // Background plus one icon per place, so kelpiro needs 6 elements, plinvet 5 and quillam
        // 4; the ASSERT keeps the indexing below in range.
        ASSERT_EQ(elements.size(), firstPlace + r.places);
        const ph::Element& root = elements[0];
        EXPECT_EQ(root.kind, 0);
        EXPECT_EQ(root.resourceId, 0x1000);
        EXPECT_EQ(root.x, 0);
        EXPECT_EQ(root.y, 0);
        EXPECT_EQ(root.imageFlags, 0x1u);
        EXPECT_EQ(root.children.size(), r.places);
        for (std::size_t place = 0; place < r.places; ++place) {
            const ph::Element& icon = elements[firstPlace + place];
            SCOPED_TRACE("place " + std::to_string(place));
            EXPECT_EQ(icon.kind, 4);
            EXPECT_EQ(icon.parent, 0);
            EXPECT_EQ(icon.resourceId, digitImages);
            EXPECT_EQ(icon.imageCount, 10);
            EXPECT_EQ(icon.x, static_cast<std::int32_t>(30 * place)); // the places tile the strip
            EXPECT_EQ(icon.y, 0);
            EXPECT_EQ(icon.offsetX, 0);
            EXPECT_EQ(icon.offsetY, 0);
            EXPECT_EQ(icon.imageFlags, 0x7u);
            ASSERT_EQ(icon.variables.size(), 1u);
            EXPECT_EQ(icon.variables[0].token, r.token);
            // at(0) throws if the icon lists no callback, which fails the test instead of reading
            // past the end.
            EXPECT_NE(icon.callbacks.at(0), 0u);
        }

        // Bitmaps: the strip, 30 pixels a place, and the ten digit images.
        std::set<std::int32_t> ids;
        // Every bitmap id the module holds goes into the set, so an extra picture fails the
        // comparison just as a missing one does.
        for (const auto& [id, bitmap] : host.module().bitmaps())
            ids.insert(id);
        std::set<std::int32_t> expected = {0x1000};
        for (int digit = 0; digit < 10; ++digit)
            expected.insert(digitImage(digit));
        EXPECT_EQ(ids, expected);
        const ph::Bitmap* strip = host.module().bitmap(0x1000);
        ASSERT_NE(strip, nullptr);
        // Thirty pixels a place: 150 wide for kelpiro, 120 for plinvet, 90 for quillam.
        EXPECT_EQ(strip->width, static_cast<std::int32_t>(30 * r.places));
        EXPECT_EQ(strip->height, 30);
        EXPECT_EQ(strip->bitsPerPixel, 8);
        // The ASSERT leaves the whole test at the first lit pixel, so the readouts after it in the
        // list go unchecked.
        for (int y = 0; y < strip->height; ++y)
            for (int x = 0; x < strip->width; ++x)
                ASSERT_EQ(strip->pixel(x, y), 0u) << "background pixel (" << x << "," << y << ")";

        // One help area over the whole readout, nothing to click.
        host.install();
        // The region list is read only after install; it must be a parent carrying the help id
        // (kind 1), its end marker (kind 3) and the list end (kind 0).
        const auto& records = host.regions().records;
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].kind, 1);
        EXPECT_EQ(records[0].helpId, r.helpId);
        EXPECT_EQ(records[1].kind, 3);
        EXPECT_EQ(records[2].kind, 0);
        for (const ph::Region& region : records) {
            // OR-ing the four box fields checks in one expectation that all are zero; the clicks
            // below then show the help id is still found across the strip.
            EXPECT_EQ(region.stored.x | region.stored.y | region.stored.width | region.stored.height, 0);
            EXPECT_EQ(region.cursor, -1);
            EXPECT_EQ(region.mouseFlags | region.eventId | region.handler | region.reserved, 0u);
        }
        // Only the parent carries a help id; both end markers hold 0.
        EXPECT_EQ(records[1].helpId | records[2].helpId, 0u);
        // Top-left pixel, bottom-right pixel and centre: for quillam (0,0), (89,29) and (45,15).
        const std::int32_t corners[][2] = {{0, 0}, {strip->width - 1, 29}, {strip->width / 2, 15}};
        for (const auto& [x, y] : corners) {
            const ph::ClickResult click = host.click(x, y);
            EXPECT_EQ(click.hit.helpId, r.helpId) << "at (" << x << "," << y << ")";
            EXPECT_EQ(click.hit.child, nullptr) << "at (" << x << "," << y << ")";
        }
        // Clicks on a help-only list must queue no event.
        EXPECT_TRUE(host.events().empty());

        // Only kelpiro has a variable of its own to read.
        host.clearServiceCalls();
        // Only the calls made by this single update are counted, since install's calls were
        // cleared just before.
        host.update();
        // Calls on slot 40 are counted as variable reads: kelpiro must make one per place (5),
        // plinvet and quillam none.
        const auto reads = std::count_if(host.serviceCalls().begin(), host.serviceCalls().end(),
                                         [](const ph::ServiceCall& call) { return call.slot == 40; });
        EXPECT_EQ(static_cast<std::size_t>(reads), r.token == readout::kelpiro.token ? r.places : 0);
        host.kill();
        // Violations are checked after kill, so the joined list covers install, clicks, update and
        // shutdown.
        EXPECT_EQ(checks::joined(host.violations()), "");
    }
}

// The pixels of a picture that are lit, as a bounding box.
struct Box {
    // An empty box is inverted (left 30, right -1), so the first add sets all four sides; a digit
    // with no half-lit pixel keeps it and passes the containment check below.
    int left = 30, right = -1, top = 30, bottom = -1;
    void add(int x, int y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

// The three readouts draw their digits with the same code: the ten pictures must
// be the same, pixel for pixel and palette for palette, in every module.
TEST(DigitImages, AreTheSameGreenSegmentDigitsInAllThreeReadouts)
{
    // The first readout's module supplies the reference pictures; each other module is checked
    // against it digit by digit.
    ph::Module first(modulePath(readouts[0].name));
    std::vector<std::unique_ptr<ph::Module>> others;
    for (std::size_t i = 1; i < std::size(readouts); ++i)
        others.push_back(std::make_unique<ph::Module>(modulePath(readouts[i].name)));
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<Box> glyphs;
    for (int digit = 0; digit < 10; ++digit) {
        SCOPED_TRACE("digit " + std::to_string(digit));
        const ph::Bitmap* image = first.bitmap(digitImage(digit));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 30);
        EXPECT_EQ(image->height, 30);
        EXPECT_EQ(image->bitsPerPixel, 8);
        EXPECT_EQ(image->paletteSize, 256u);
        EXPECT_EQ(image->compression, 0u);
        EXPECT_EQ(image->language, 1033);

        // Green on black, its edges shaded toward black: every pixel is a green
        // of at most (0, 128, 0), and the glyph holds the full green.
        Box glyph;
        bool fullGreen = false;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const std::uint32_t colour = image->pixel(x, y);
                // Masking with 0xFF00FF keeps red and blue, so zero means the pixel has no red or
                // blue at all.
                ASSERT_EQ(colour & 0xFF00FFu, 0u) << "pixel (" << x << "," << y << ")";
                // With red and blue zero, colour <= 0x008000 bounds the green byte at 0x80.
                ASSERT_LE(colour, green) << "pixel (" << x << "," << y << ")";
                fullGreen = fullGreen || colour == green;
                // A green byte of 0x40 or more, half of the full 0x80, counts toward the glyph's
                // box.
                if (colour >= 0x004000) // at least half lit: the glyph proper
                    glyph.add(x, y);
            }
        EXPECT_TRUE(fullGreen);
        glyphs.push_back(glyph);
        // Each picture is compared with all earlier ones, 45 comparisons over the ten digits.
        for (const auto& earlier : pictures)
            EXPECT_NE(earlier, image->indices) << "two digits share a picture";
        pictures.push_back(image->indices);

        for (const auto& other : others) {
            const ph::Bitmap* same = other->bitmap(digitImage(digit));
            ASSERT_NE(same, nullptr) << other->path();
            EXPECT_EQ(same->width, image->width) << other->path();
            EXPECT_EQ(same->height, image->height) << other->path();
            EXPECT_EQ(same->bitsPerPixel, image->bitsPerPixel) << other->path();
            // Palette and indices are compared separately, so a module with the same colours
            // through a reordered palette still fails.
            EXPECT_EQ(same->palette, image->palette) << other->path();
            EXPECT_EQ(same->indices, image->indices) << other->path();
        }
    }

    // The 8 lights every segment: its box is the glyph's, about 20 x 25 and
    // centred in the 30 x 30 image; no other digit reaches outside it.
    ASSERT_EQ(glyphs.size(), 10u);
    const Box& eight = glyphs[8];
    // right - left + 1 is the inclusive width, expected 20 give or take 1.
    EXPECT_NEAR(eight.right - eight.left + 1, 20, 1);
    EXPECT_NEAR(eight.bottom - eight.top + 1, 25, 1);
    // A box centred in 30 pixels has left + right = 29: 20 wide from 5 to 24 gives 29; 25 tall
    // from 2 to 26 gives 28, inside the tolerance.
    EXPECT_NEAR(eight.left + eight.right, 29, 1);
    EXPECT_NEAR(eight.top + eight.bottom, 29, 1);
    // Every digit's box must lie within the 8's box; an empty box also passes.
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_TRUE(glyphs[digit].left >= eight.left && glyphs[digit].right <= eight.right &&
                    glyphs[digit].top >= eight.top && glyphs[digit].bottom <= eight.bottom)
            << "digit " << digit << " reaches outside the glyph box";
}

// ---------------------------------------------------------------- the digit rule over many values

constexpr int valuesPerKind = 10000;

// Values from 0 to below 2^53 of three kinds: spread evenly below 2^31, spread
// over every magnitude (fractions included), and a hair below a whole number,
// where truncation must not round up.
std::vector<double> representableValues(std::mt19937_64& random)
{
    // Three values per round, 30000 in all.
    std::vector<double> values;
    std::uniform_real_distribution<double> below31(0.0, 2147483648.0);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    // A mantissa from 1 up to below 2 scaled by 2^-20 to 2^52 gives values from about 1e-6 up to
    // just below 2^53.
    std::uniform_int_distribution<int> exponent(-20, 52);
    // A whole number below 2^52, shifted right by 0 to 51 bits, converts exactly; nextafter toward
    // 0 then gives the largest double below it, so 1000 becomes 999.9999999999999, whose integer
    // part is 999. A shift that leaves 0 yields 0.0 unchanged.
    std::uniform_int_distribution<std::uint64_t> whole(1, (std::uint64_t{1} << 52) - 1);
    for (int i = 0; i < valuesPerKind; ++i) {
        values.push_back(below31(random));
        values.push_back(std::ldexp(mantissa(random), exponent(random)));
        values.push_back(std::nextafter(static_cast<double>(whole(random) >> (random() % 52)), 0.0));
    }
    return values;
}

// Any double at all: random bit patterns (NaN payloads among them), and the
// values at the edges of every range.
std::vector<double> anyDoubles(std::mt19937_64& random)
{
    // A fixed list of edge values comes first, then 10000 raw 64-bit patterns turned into doubles,
    // so every exponent pattern can occur.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
        checks::fromBits(0x7FF0000000000001), checks::fromBits(0xFFF8DEADBEEF0001), // NaN payloads
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        -1.0, std::nextafter(-1.0, 0.0), -2147483648.0, 2147483648.0, 4294967296.0, -4294967296.0,
        9007199254740992.0, 9223372036854775808.0, -9223372036854775808.0, 18446744073709551616.0, 1e300, -1e300,
    };
    for (int i = 0; i < valuesPerKind; ++i)
        values.push_back(checks::fromBits(random()));
    return values;
}

// For example 1234.7 gives whole 1234, 1234 / 100 = 12 capped to 3, and last two "34": "334"; 256
// gives "256".
std::string hundredsAndLastTwo(double value)
{
    // quillam: the hundreds place stops at 3; tens and units are the integer
    // part's own.
    const auto whole = static_cast<std::uint64_t>(value);
    return std::string(1, static_cast<char>('0' + std::min<std::uint64_t>(3, whole / 100))) +
           readout::lastDigits(value, 2);
}

// Every value goes to both hosts: plinvet must show the last four digits, quillam the capped
// hundreds and the last two.
TEST(DigitRule, EveryPlaceShowsItsDigitOfTheIntegerPart)
{
    // A fixed seed draws the same values on every run, so a reported failure can be repeated.
    std::mt19937_64 random(20240611);
    const std::vector<double> values = representableValues(random);

    ph::Host plinvet(modulePath("plinvet"));
    ph::Host quillam(modulePath("quillam"));
    plinvet.install();
    quillam.install();
    int failures = 0;
    for (const double value : values) {
        plinvet.set(readout::plinvet.token, value);
        // Each update follows its set, and shown reads the outcome of that latest update.
        plinvet.update();
        quillam.set(readout::quillam.token, value);
        quillam.update();
        // For 123456.9, plinvet must show "3456" and quillam "356".
        const std::string speed = readout::lastDigits(value, 4), heading = hundredsAndLastTwo(value);
        if (shown(plinvet, readout::plinvet) != speed || shown(quillam, readout::quillam) != heading) {
            ADD_FAILURE() << "value " << checks::describeWithBits(value) << ": plinvet shows " << shown(plinvet, readout::plinvet)
                          << ", expected " << speed << "; quillam shows " << shown(quillam, readout::quillam)
                          << ", expected " << heading;
            // Reporting stops after ten mismatches; the violation checks below still run.
            if (++failures == 10)
                break;
        }
    }
    EXPECT_EQ(checks::joined(plinvet.violations()), "");
    EXPECT_EQ(checks::joined(quillam.violations()), "");
}

// From -1 down the rule has no digit (the remainder is negative); such places
// show 0, down to -2^53 at least.
TEST(DigitRule, ValuesOfMinusOneOrLessShowZeroInEveryPlace)
{
    std::mt19937_64 random(20240614);
    std::vector<double> values;
    // Maps the generated values from 0 to below 2^53 onto -1 and below; near the top, rounding can
    // reach -2^53 or beyond.
    for (const double value : representableValues(random))
        values.push_back(-1.0 - value);
    ph::Host plinvet(modulePath("plinvet"));
    ph::Host quillam(modulePath("quillam"));
    plinvet.install();
    quillam.install();
    int failures = 0;
    for (const double value : values) {
        // Only values strictly above -2^53 are fed in, the range the test promises.
        if (!(value > -9007199254740992.0))
            continue;
        plinvet.set(readout::plinvet.token, value);
        plinvet.update();
        quillam.set(readout::quillam.token, value);
        quillam.update();
        if (shown(plinvet, readout::plinvet) != "0000" || shown(quillam, readout::quillam) != "000") {
            ADD_FAILURE() << "value " << checks::describeWithBits(value) << ": plinvet shows " << shown(plinvet, readout::plinvet)
                          << ", quillam shows " << shown(quillam, readout::quillam);
            if (++failures == 10)
                break;
        }
    }
    EXPECT_EQ(checks::joined(plinvet.violations()), "");
    EXPECT_EQ(checks::joined(quillam.violations()), "");
}

TEST(DigitRule, KelpiroShowsTheIntegerPartOfItsHeightInFeet)
{
    std::mt19937_64 random(20240612);
    const std::vector<double> values = representableValues(random);
    ph::Host host(modulePath("kelpiro"));
    host.install();
    int failures = 0;
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Heights in metres, with every other one less some base below it.
        const double height = values[i] / 3.28084;
        // Odd indices get a base that is a whole number from 0 up to height * 256, so base / 256
        // never exceeds the height; even indices use base 0.
        const double base = i % 2 ? std::floor(height * 256.0 * share(random)) : 0.0;
        // For height 100 and base 6400: (100 - 25) * 3.28084 = 246.063, shown as "00246".
        const double feet = (height - base / 256.0) * 3.28084;
        // Rounding can push feet outside 0 to below 2^53, the range lastDigits handles; such cases
        // are skipped.
        if (!(feet >= 0.0 && feet < 9007199254740992.0))
            continue;
        host.set(readout::kelpiro.token, height);
        host.set(baseToken, base);
        host.update();
        const std::string expected = readout::lastDigits(feet, 5);
        if (shown(host, readout::kelpiro) != expected) {
            ADD_FAILURE() << "height " << checks::describeWithBits(height) << ", base " << checks::describeWithBits(base) << " (" << checks::describeWithBits(feet)
                          << " ft): shows " << shown(host, readout::kelpiro) << ", expected " << expected;
            if (++failures == 10)
                break;
        }
    }
    EXPECT_EQ(checks::joined(host.violations()), "");
}

TEST(DigitRule, AnyDoubleGivesEveryPlaceADigitFrom0To9)
{
    std::mt19937_64 random(20240613);
    const std::vector<double> values = anyDoubles(random);
    for (const Readout& r : readouts) {
        SCOPED_TRACE(r.name);
        ph::Host host(modulePath(r.name));
        host.install();
        int failures = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            host.set(r.token, values[i]);
            // Pairs value i with the value at the mirrored index, so the edge values at the front
            // meet random patterns from the back as base.
            host.set(baseToken, values[values.size() - 1 - i]); // read by kelpiro only
            host.update();
            const std::string digits = shown(host, r);
            // Only a '?' fails: any digit 0 to 9 passes, whatever the value.
            if (digits.find('?') != std::string::npos) {
                ADD_FAILURE() << "value " << checks::describeWithBits(values[i]) << ", base "
                              << checks::describeWithBits(values[values.size() - 1 - i]) << ": shows " << digits;
                if (++failures == 10)
                    break;
            }
        }
        // Violations are checked once per readout, after every value has gone through its host.
        EXPECT_EQ(checks::joined(host.violations()), "");
    }
}

} // namespace
