// The record of service calls: the words a call passed, kept in place, the first
// calls since a clear, and the generation each clear starts.
#include "run/service_calls.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Words = std::vector<std::uint32_t>;

// Arguments hold at most three words, and equality looks only at the words that were given, never
// at the zero padding behind them.
TEST(ServiceCalls, ArgumentsKeepUpToThreeWordsAndCompareWithTheirWordsOnly)
{
    // `five` drops its last two words when it is built, so it keeps 1, 2, 3.
    const ph::ServiceArguments none, two{7, 8}, five{1, 2, 3, 4, 5};
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none, Words{});
    EXPECT_EQ(two, (Words{7, 8}));
    EXPECT_EQ(five, (Words{1, 2, 3})) << "words past the capacity are dropped";
    EXPECT_FALSE(two == (Words{7})) << "a shorter list";
    EXPECT_FALSE(two == (Words{7, 8, 0})) << "a longer list, though the stored third word is 0";
    EXPECT_FALSE(two == (ph::ServiceArguments{7, 8, 0}));
    EXPECT_EQ(two.at(1), 8u);
    // `at` checks against the number of words given, not the capacity of three, so index 2 throws
    // for a two-word list.
    EXPECT_THROW(two.at(2), std::out_of_range);
    EXPECT_EQ(static_cast<Words>(two), (Words{7, 8}));
}

TEST(ServiceCalls, TheFirstCallsSinceAClearAreKeptInOrder)
{
    ph::ServiceCalls calls;
    const std::uint32_t limit = ph::ServiceCalls::capacity;
    // This records capacity plus ten calls, with slots cycling from 0 to 40, so the last kept slot
    // is (capacity - 1) % 41.
    for (std::uint32_t i = 0; i < limit + 10; ++i)
        calls.record(i % 41, {i, i + 1});
    ASSERT_EQ(calls.calls().size(), limit) << "a module that calls without end is not followed";
    EXPECT_EQ(calls.calls().front().slot, 0u);
    EXPECT_EQ(calls.calls().back().slot, (limit - 1) % 41);
    // The last call kept is number capacity - 1, so its words are capacity - 1 and capacity.
    EXPECT_EQ(calls.calls().back().arguments, (Words{limit - 1, limit}));

    EXPECT_FALSE(calls.clear());
    EXPECT_TRUE(calls.calls().empty());
    // Recording works again after the clear, because the cap counts only the calls made since the
    // last clear.
    calls.record(9, {1});
    ASSERT_EQ(calls.calls().size(), 1u) << "kept again after the clear";
    EXPECT_EQ(calls.calls()[0].slot, 9u);
}

TEST(ServiceCalls, EachClearStartsANewGenerationNeverZero)
{
    ph::ServiceCalls calls;
    // The generation from before any clear is checked as well.
    std::vector<std::uint32_t> seen{calls.generation()};
    for (int i = 0; i < 5; ++i) {
        calls.clear();
        seen.push_back(calls.generation());
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], 0u) << "0 is what an entry holds when nothing was noted";
        // Only neighbouring generations are compared, so a value may come back after several
        // clears.
        if (i > 0)
            EXPECT_NE(seen[i], seen[i - 1]);
    }
}

} // namespace
