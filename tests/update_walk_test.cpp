// The update walk, with the fixture gauge: the outcome of each kind of element, the
// string's buffer, an element's part of a walk alone, a refresh that calls nothing,
// and what the walk shows of a callback that breaks its contract.
#include "checks.h"
#include "run/host.h"
#include "read/layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace L = ph::layout;

// Walk order of the fixture's elements: background, needle, text, icon (the text's
// child), slider.
enum FixtureElement : std::size_t { background = 0, needle = 1, text = 2, icon = 3, slider = 4 };

// The fixture's callbacks misbehave as token 0x7F says.
constexpr std::uint32_t misbehaviour = 0x7F;

// Inputs and results pair up through the fixture's callbacks: 0x100 at 45 gives the needle 90,
// 0x101 at -42.9 gives the text " 42" with value -41.9, 0x102 at 10 gives the slider 5.0 and
// offset 2.5, and 0x103 at 0 gives icon image 0 (resource 0x4000) and hides the slider.
TEST(UpdateWalk, RefreshesVariablesCallsBothCallbackFormsAndKeepsOutcomes)
{
    ph::Host host(fixturePath());
    host.set(0x100, 45);
    host.set(0x101, -42.9);
    host.set(0x102, 10);
    host.set(0x103, 0);
    // Values set before install are the ones the first walk reads.
    host.install();
    host.update();
    ASSERT_EQ(host.elements().size(), 5u);
    EXPECT_EQ(host.elements()[icon].kind, L::kind::icon) << "walk order: an element before its children";
    EXPECT_EQ(host.elements()[icon].parent, static_cast<int>(text));
    EXPECT_DOUBLE_EQ(host.outcome(needle).value, 90.0);
    EXPECT_EQ(host.outcome(text).text, " 42");
    EXPECT_DOUBLE_EQ(host.outcome(text).value, -41.9);
    EXPECT_EQ(host.outcome(text).textColour, 0x000000FFu) << "the colour written by the callback";
    EXPECT_DOUBLE_EQ(host.outcome(slider).yValue, 5.0);
    EXPECT_DOUBLE_EQ(host.outcome(slider).yOffset, 2.5);
    EXPECT_DOUBLE_EQ(host.outcome(icon).value, 0.0);
    EXPECT_EQ(host.outcome(icon).imageResource, 0x4000);
    EXPECT_TRUE(host.outcome(slider).hidden) << "the icon's callback hid the slider";
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());

    // With 0x103 at 3 the icon's callback picks image 1, whose resource is 0x4000 + 3, and no
    // longer sets the slider's hide bit.
    host.set(0x103, 3);
    host.update();
    EXPECT_EQ(host.outcome(icon).imageResource, 0x4003) << "icon image 1 is base + 3";
    EXPECT_FALSE(host.outcome(slider).hidden) << "and shown again once the bit is cleared";
}

TEST(UpdateWalk, StringCallbackGetsABufferOfMaximumPlusOneThatKeepsItsText)
{
    ph::Host host(fixturePath());
    host.set(0x101, 7);
    host.install();
    host.update();
    // The buffer's address is read from the element's own text pointer and dereferenced in this
    // process, so the test sees the bytes the callback left there as well as the host's copy.
    const std::uint32_t pointer =
        host.module().image().u32(host.elements()[text].address + L::string::textPointer, "text pointer");
    const char* buffer = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(pointer));
    EXPECT_STREQ(buffer, "  7");
    EXPECT_EQ(host.outcome(text).text, "  7");
}

// Only the icon is updated, yet the slider's hide bit, set by the icon's callback, is still read
// back.
TEST(UpdateWalk, AnElementAloneRunsItsCallbacksThenReadsEveryHideBit)
{
    ph::Host host(fixturePath());
    host.set(0x103, 0);
    host.install();
    host.updateElement(icon);
    EXPECT_TRUE(host.outcome(icon).updated);
    for (std::size_t other : {background, needle, text, slider})
        EXPECT_FALSE(host.outcome(other).updated) << "element #" << other;
    EXPECT_TRUE(host.outcome(slider).hidden) << "the icon's callback hid the slider, and the walk read it";
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

TEST(UpdateWalk, RefreshingEveryVariableCallsNoCallback)
{
    ph::Host host(fixturePath());
    host.install();
    host.set(0x100, 12.5);
    host.set(0x102, -3);
    // Cleared after install, so any call recorded below comes from the refresh alone.
    host.clearServiceCalls();
    host.refreshAllVariables();
    const ph::ImageView& image = host.module().image();
    // Each value is read from the variable's own record in the module image, so it shows what the
    // refresh wrote without a walk.
    EXPECT_EQ(image.f64(host.elements()[needle].variables[0].address + L::variable::value, "value"), 12.5);
    EXPECT_EQ(image.f64(host.elements()[slider].variables[1].address + L::variable::value, "value"), -3.0);
    for (std::size_t e = 0; e < host.elements().size(); ++e)
        EXPECT_FALSE(host.outcome(e).updated) << "element #" << e;
    EXPECT_TRUE(host.serviceCalls().empty()) << "the icon's callback reads a variable when it runs";
}

TEST(UpdateWalk, AnIconIndexThatIsNoImageShowsImageZero)
{
    struct Case {
        int mode;
        double index;
        std::int32_t image;
    };
    // Mode 0 leaves the icon well behaved: index 1 gives 0x4000 + 3. Modes 3 and 6 make it give
    // 2.5 and 2.0, neither an image index, so image zero (0x4000) is shown.
    const Case cases[] = {{0, 1.0, 0x4003}, {3, 2.5, 0x4000}, {6, 2.0, 0x4000}};
    for (const Case& c : cases) {
        ph::Host host(fixturePath());
        host.set(misbehaviour, c.mode);
        host.set(0x103, 1);
        host.install();
        host.update();
        EXPECT_EQ(host.outcome(icon).value, c.index) << "mode " << c.mode;
        EXPECT_EQ(host.outcome(icon).imageResource, c.image) << "mode " << c.mode;
        // A misbehaving mode yields exactly one violation; mode 0 yields none.
        EXPECT_EQ(host.violations().size(), c.mode ? 1u : 0u) << checks::joined(host.violations());
    }
}

TEST(UpdateWalk, AnUnterminatedTextIsShownWholeAndThenTerminated)
{
    ph::Host host(fixturePath());
    host.set(misbehaviour, 4); // four characters and no NUL in a buffer of four bytes
    host.install();
    host.update();
    // The outcome keeps all four characters even with no NUL in the buffer.
    EXPECT_EQ(host.outcome(text).text, "YYYY");
    const std::uint32_t pointer =
        host.module().image().u32(host.elements()[text].address + L::string::textPointer, "text pointer");
    // Afterwards the module's buffer holds a NUL in its last byte, so the text left there reads as
    // "YYY".
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(pointer)), "YYY");
    EXPECT_TRUE(checks::mentions(host.violations(), "string callback of element #2 left a text that is not "
                                                    "NUL-terminated within 4 bytes"))
        << checks::joined(host.violations());
}

} // namespace
