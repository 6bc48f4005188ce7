// The variable store on records laid out in plain memory: values by token, what a
// refresh writes into each record (the integer token converted), which records it
// leaves alone, and that its writes are the host's own to the record guard.
#include "run/variable_store.h"
#include "run/record_guard.h"
#include "read/layout.h"
#include "checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

namespace L = ph::layout;

constexpr std::uint32_t integerToken = L::variable::integerToken;

// A slider element #0 in plain memory with its two variable records: x of token
// 0x200, y of the integer token; and a needle element #1 whose record names no token.
class VariableStoreTest : public ::testing::Test {
protected:
    VariableStoreTest()
    {
        ph::Element slider;
        slider.index = 0;
        slider.address = address(0);
        slider.kind = L::kind::slider;
        slider.variables = {{address(L::slider::xVariable), 0x200}, {address(L::slider::yVariable), integerToken}};
        ph::Element needle;
        needle.index = 1;
        needle.address = address(needleAt);
        needle.kind = L::kind::needle;
        needle.variables = {{address(needleAt + L::needle::variable), 0}};
        elements = {slider, needle};
        guard = std::make_unique<ph::RecordGuard>(image, elements);
        store = std::make_unique<ph::VariableStore>(elements, *guard);
    }

    std::uint32_t address(std::uint32_t offset) const
    {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(memory)) + offset;
    }
    std::uint64_t valueBits(std::uint32_t recordOffset) const
    {
        std::uint64_t bits;
        std::memcpy(&bits, memory + recordOffset + L::variable::value, 8);
        return bits;
    }
    void fillValue(std::uint32_t recordOffset, std::uint64_t bits)
    {
        std::memcpy(memory + recordOffset + L::variable::value, &bits, 8);
    }

    static constexpr std::uint32_t needleAt = 176;
    alignas(8) std::uint8_t memory[512] = {};
    const ph::ImageView image = ph::ImageView::raw(address(0), sizeof memory, "test memory");
    std::vector<ph::Element> elements;
    std::unique_ptr<ph::RecordGuard> guard;
    std::unique_ptr<ph::VariableStore> store;
};

TEST_F(VariableStoreTest, EveryTokenKeepsItsSlotAndAnUnsetTokenReadsZero)
{
    // The elements' tokens have slots from the start, at 0.
    const std::size_t x = store->slotOf(0x200), y = store->slotOf(integerToken);
    EXPECT_NE(x, y);
    EXPECT_EQ(store->get(0x200), 0.0);
    EXPECT_EQ(store->get(0x999), 0.0) << "a token nobody set";
    for (std::uint32_t token = 0x300; token < 0x340; ++token)
        store->set(token, token * 0.5);
    EXPECT_EQ(store->slotOf(0x200), x) << "slots stay put as tokens are added";
    EXPECT_EQ(store->slotOf(integerToken), y);
    EXPECT_EQ(store->get(0x33F), 0x33F * 0.5);
    const double nan = checks::fromBits(0x7FF8000000000123ull);
    store->set(0x200, nan);
    EXPECT_TRUE(checks::sameBits(store->get(0x200), nan)) << "a value is kept by its bits";
}

TEST_F(VariableStoreTest, ARefreshWritesEachRecordAndTheIntegerTokenAsATruncatedInt32)
{
    // The integer token holds an int32 in the value's first four bytes, converted
    // as the platform's runtime converts: NaN, infinities and values past 2^63 give
    // 0; the upper word is cleared.
    struct Case {
        double value;
        std::uint64_t integerBits;
    };
    const Case cases[] = {
        {0.0, 0},
        {7.9, 7},
        {-3.9, 0xFFFFFFFDu},
        {4294967297.5, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e300, 0},
    };
    const std::uint32_t xAt = L::slider::xVariable, yAt = L::slider::yVariable;
    for (const Case& c : cases) {
        fillValue(xAt, ~0ull);
        fillValue(yAt, ~0ull);
        store->set(0x200, c.value);
        store->set(integerToken, c.value);
        store->refresh(elements[0]);
        EXPECT_EQ(valueBits(xAt), checks::bitsOf(c.value)) << checks::describe(c.value);
        EXPECT_EQ(valueBits(yAt), c.integerBits) << checks::describe(c.value);
    }
}

TEST_F(VariableStoreTest, ARecordWithoutATokenIsLeftAlone)
{
    const std::uint32_t record = needleAt + L::needle::variable;
    fillValue(record, 0x1122334455667788ull);
    store->set(0, 5.0);
    store->refresh(elements[1]);
    EXPECT_EQ(valueBits(record), 0x1122334455667788ull);
}

TEST_F(VariableStoreTest, ARefreshDuringAGuardedCallIsNotTheCallsWrite)
{
    const ph::CallSite site{ph::CallSite::valueCallback, "x", 0x1000, &elements[0]};
    guard->open(site);
    store->set(0x200, 2.5);
    store->refresh(elements[0]);
    store->write(address(L::slider::xVariable), 0x200, store->slotOf(0x200));
    guard->close();
    guard->leave(nullptr);
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
    EXPECT_EQ(valueBits(L::slider::xVariable), checks::bitsOf(2.5));
}

TEST_F(VariableStoreTest, AKnownRecordIsRefreshedOnlyWhileItsTokenNoteAndNoCallHold)
{
    // An empty entry matches no address, 0 included, whatever the generation:
    // nothing is read through an address the store never met.
    const std::vector<std::uint32_t> addresses = {0, 1, 8};
    for (std::uint32_t nowhere : addresses)
        EXPECT_FALSE(store->refreshKnown(nowhere, 0, 0)) << nowhere;

    // readVariable's short path: the entry the host made when it met the record.
    const std::uint32_t record = address(L::slider::xVariable);
    std::memcpy(memory + L::slider::xVariable + L::variable::token, "\x00\x02\x00\x00", 4);
    const std::uint32_t slot = static_cast<std::uint32_t>(store->slotOf(0x200));
    EXPECT_FALSE(store->refreshKnown(record, 1, 0)) << "not met yet";
    store->known(record) = {record, 0x200, slot, 1};
    struct Case {
        const char* what;
        std::uint32_t token;     // the record's token at the call
        std::uint32_t generation;
        std::size_t openCalls;
        bool refreshed;
    };
    const Case cases[] = {
        {"as noted", 0x200, 1, 0, true},
        {"its token changed", 0x201, 1, 0, false},
        {"a later generation", 0x200, 2, 0, false},
        {"a guarded call open", 0x200, 1, 1, false},
    };
    for (const Case& c : cases) {
        std::memcpy(memory + L::slider::xVariable + L::variable::token, &c.token, 4);
        fillValue(L::slider::xVariable, 0);
        store->set(0x200, 9.25);
        EXPECT_EQ(store->refreshKnown(record, c.generation, c.openCalls), c.refreshed) << c.what;
        EXPECT_EQ(valueBits(L::slider::xVariable), c.refreshed ? checks::bitsOf(9.25) : 0u) << c.what;
    }
    store->forgetNotes();
    std::memcpy(memory + L::slider::xVariable + L::variable::token, "\x00\x02\x00\x00", 4);
    EXPECT_FALSE(store->refreshKnown(record, 1, 0)) << "notes forgotten";
}

} // namespace
