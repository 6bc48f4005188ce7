// The record guard on records laid out in plain memory: which writes of a guarded
// call it reports and how it names their places, what a call may write, the host's
// own writes, nested calls, records guarded while a call runs, and the text
// buffers with their guard bytes.
#include "run/record_guard.h"
#include "read/layout.h"
#include "checks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace L = ph::layout;

// Offsets in the memory below: the module's records, a string element #0 (at most
// five characters), a needle element #1, a region list of two records, a
// stand-alone variable record, and data of the module's own past them.
constexpr std::uint32_t importTableAt = 0, linkageAt = 16, headerAt = 48;
// The guard names places as offsets from the start of this memory, written "headers+0x…". So the
// needle's position word at 456 + 8 is headers+0x1D0, the header word at 48 + 12 is headers+0x3C,
// and the stand-alone record's word at 800 + 12 is headers+0x32C.
constexpr std::uint32_t stringAt = 144, needleAt = 456, regionsAt = 704, recordAt = 800, ownDataAt = 900;
// Own data at 900 and the record guarded later at 960 both lie inside these 1024 bytes and past
// every guarded record.
constexpr std::uint32_t memorySize = 1024;

// Each test gets fresh zeroed memory with a guard over three module records, a string element, a
// needle element, two region records and a stand-alone variable record.
class RecordGuardTest : public ::testing::Test {
protected:
    // The guard must exist before guardRegions and guardRecord are called on it. The elements it
    // is given must already be filled, since the call sites point into that vector and it is not
    // changed afterwards.
    RecordGuardTest()
    {
        ph::Element text;
        text.index = 0;
        text.address = address(stringAt);
        text.kind = L::kind::string;
        text.maximumCharacters = 5;
        ph::Element needle;
        needle.index = 1;
        needle.address = address(needleAt);
        needle.kind = L::kind::needle;
        elements = {text, needle};
        // The three records are passed in the order import table, linkage, gauge header, and the
        // messages name them the same way.
        guard = std::make_unique<ph::RecordGuard>(image, elements,
                                                  ph::GuardedRecords{address(importTableAt), address(linkageAt),
                                                                     address(headerAt)});
        ph::RegionList regions{address(regionsAt), {}};
        for (std::size_t i = 0; i < 2; ++i) {
            ph::Region& region = regions.records.emplace_back();
            region.index = i;
            // Region records sit back to back. The one at index 1 starts at regionsAt +
            // region::size and is reported as "mouse region record 2".
            region.address = address(regionsAt) + static_cast<std::uint32_t>(i) * L::region::size;
        }
        guard->guardRegions(regions);
        guard->guardRecord(address(recordAt));
    }

    // The guard works on 32-bit addresses, so an offset becomes one by adding it to the low 32
    // bits of memory's address.
    std::uint32_t address(std::uint32_t offset) const
    {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(memory)) + offset;
    }
    // memcpy moves four bytes at any offset without needing alignment.
    void write(std::uint32_t offset, std::uint32_t value) { std::memcpy(memory + offset, &value, 4); }
    std::uint32_t read(std::uint32_t offset) const
    {
        std::uint32_t value;
        std::memcpy(&value, memory + offset, 4);
        return value;
    }
    // One guarded call that runs `body`.
    template <typename Body>
    void call(const ph::CallSite& site, Body&& body)
    {
        const ph::CallSite* outer = guard->current();
        guard->open(site);
        body();
        guard->close();
        guard->leave(outer);
    }
    // A routine belongs to no element. The value callback is bound to the needle (#1) and the
    // string callback to the string (#0), so permissions that depend on the element follow from
    // these pointers.
    ph::CallSite routine() const { return {ph::CallSite::routine, "gaugeUpdate", 0x1000}; }
    ph::CallSite valueCallback() const { return {ph::CallSite::valueCallback, "value", 0x2000, &elements[1]}; }
    ph::CallSite stringCallback() const { return {ph::CallSite::stringCallback, "string", 0x3000, &elements[0]}; }

    // memory must stay declared before image, because image's initializer reads memory's address.
    alignas(8) std::uint8_t memory[memorySize] = {};
    const ph::ImageView image = ph::ImageView::raw(address(0), memorySize, "test memory");
    std::vector<ph::Element> elements;
    std::unique_ptr<ph::RecordGuard> guard;
};

TEST_F(RecordGuardTest, AWriteOutsideWhatTheCallMayWriteIsReportedByRecordAndOffset)
{
    // A case with a null expected text means no violation may be reported.
    struct Case {
        const char* what;
        ph::CallSite::Kind kind;
        std::uint32_t offset;
        const char* expected; // null: the call may write there
    };
    const Case cases[] = {
        {"ImportTable word", ph::CallSite::routine, importTableAt + 4,
         "gaugeUpdate routine changed 4 byte(s) at headers+0x4 (ImportTable offset 4), which callbacks may not write"},
        {"Linkage word", ph::CallSite::routine, linkageAt + 8, "(Linkage offset 8)"},
        {"gauge header word", ph::CallSite::routine, headerAt + 12, "at headers+0x3C (gauge header offset 12)"},
        {"needle position", ph::CallSite::valueCallback, needleAt + L::element::positionX,
         "value callback of element #1 (needle) changed 4 byte(s) at headers+0x1D0 (element #1 (needle) offset 8)"},
        {"region record help id", ph::CallSite::valueCallback, regionsAt + L::region::size + L::region::helpId,
         "(mouse region record 2 offset 24)"},
        {"the reserved word after a needle's image flags", ph::CallSite::valueCallback,
         needleAt + L::element::reserved52, "(element #1 (needle) offset 52)"},
        {"stand-alone record's host word", ph::CallSite::valueCallback, recordAt + 4, "(variable record offset 4)"},
        {"a string's colour by another's callback", ph::CallSite::valueCallback, stringAt + L::string::textColour,
         "(element #0 (string) offset 208)"},
        {"the string's own colour", ph::CallSite::stringCallback, stringAt + L::string::textColour, nullptr},
        {"the string's own third colour", ph::CallSite::stringCallback, stringAt + L::string::thirdColour, nullptr},
        {"the module's own data", ph::CallSite::routine, ownDataAt, nullptr},
    };
    // Violations are cleared for each case, so the count and text checked belong to that one
    // write.
    for (const Case& c : cases) {
        guard->clearViolations();
        const ph::CallSite site = c.kind == ph::CallSite::routine         ? routine()
                                  : c.kind == ph::CallSite::stringCallback ? stringCallback()
                                                                           : valueCallback();
        // Every byte of 0x01020304 is nonzero, so the XOR changes all four bytes whatever they
        // held before. Each reported run is therefore 4 bytes.
        call(site, [&] { write(c.offset, read(c.offset) ^ 0x01020304u); });
        // expected only has to appear inside a violation line, so a case can give just the part
        // that names the record and offset.
        if (c.expected) {
            EXPECT_EQ(guard->violations().size(), 1u) << c.what << ":\n" << checks::joined(guard->violations());
            EXPECT_TRUE(checks::mentions(guard->violations(), c.expected))
                << c.what << ":\n" << checks::joined(guard->violations());
        } else {
            EXPECT_TRUE(guard->violations().empty()) << c.what << ":\n" << checks::joined(guard->violations());
        }
    }
}

TEST_F(RecordGuardTest, ImageFlagsMayChangeOnlyInTheHideBit)
{
    // The first write happens outside any call, so nothing is judged and it sets the value the
    // later calls start from.
    const std::uint32_t flags = needleAt + L::element::imageFlags;
    write(flags, 0x7);
    // Only the hide bit changes here: 0x7 becomes 0x40000007, judging by the message below.
    call(valueCallback(), [&] { write(flags, 0x7 | L::element::hideBit); });
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
    // From 0x40000007 to 0x40000006 bit 0 clears while the hide bit stays set. Any change other
    // than the hide bit is reported as one line with both values.
    call(valueCallback(), [&] { write(flags, 0x6 | L::element::hideBit); });
    EXPECT_EQ(guard->violations(),
              std::vector<std::string>{"value callback of element #1 (needle) changed image flags of element #1 from "
                                       "0x40000007 to 0x40000006: only the hide bit may change"});
}

TEST_F(RecordGuardTest, ARunOfChangedBytesIsOneLineAndUnchangedBytesSplitRuns)
{
    const std::uint32_t at = needleAt + L::element::positionX;
    // Bytes +0..+2 change, +3 does not, and +4 does. That gives a run of 3 at 0x1D0 and a separate
    // run of 1 at 0x1D4, which is needle offset 12.
    call(routine(), [&] {
        memory[at] ^= 1;
        memory[at + 1] ^= 1;
        memory[at + 2] ^= 1;
        memory[at + 4] ^= 1;
    });
    ASSERT_EQ(guard->violations().size(), 2u) << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions({guard->violations()[0]}, "changed 3 byte(s) at headers+0x1D0 (element #1 (needle) offset 8)"))
        << guard->violations()[0];
    EXPECT_TRUE(checks::mentions({guard->violations()[1]}, "changed 1 byte(s) at headers+0x1D4 (element #1 (needle) offset 12)"))
        << guard->violations()[1];
}

TEST_F(RecordGuardTest, TheHostsOwnWritesAreNotBlamedOnTheCallsOpen)
{
    // The host writes a needle's variable value while a routine and a callback
    // inside it are open: neither call is blamed, nor a later one.
    const std::uint32_t value = address(needleAt + L::needle::variable + L::variable::value);
    const double written = 12.5;
    // hostWrite stores the 8 bytes itself. The open calls do not count them as their own change,
    // and the later empty routine does not see a change either.
    call(routine(), [&] { call(valueCallback(), [&] { guard->hostWrite(value, &written, 8); }); });
    call(routine(), [] {});
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
    double stored;
    std::memcpy(&stored, memory + needleAt + L::needle::variable + L::variable::value, 8);
    // The double must land at the needle's variable value, so hostWrite wrote through to memory.
    EXPECT_EQ(stored, written);
}

TEST_F(RecordGuardTest, AnInnerCallIsJudgedAloneAndItsWriteNotBlamedOnTheOuterOne)
{
    call(routine(), [&] {
        // The header write happens inside the inner callback and is blamed on it alone. When the
        // outer routine closes, it sees no change of its own.
        call(valueCallback(), [&] { write(headerAt, 1); });
        EXPECT_EQ(guard->current()->kind, ph::CallSite::routine) << "the outer call is the current one again";
    });
    ASSERT_EQ(guard->violations().size(), 1u) << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions(guard->violations(), "value callback of element #1 (needle) changed"))
        << checks::joined(guard->violations());
    // After both calls have left, the guard is back at depth zero with no current call.
    EXPECT_EQ(guard->depth(), 0u);
    EXPECT_EQ(guard->current(), nullptr);
}

TEST_F(RecordGuardTest, ACallThatThrowsLeavesWithoutJudgement)
{
    const ph::CallSite site = valueCallback();
    // This imitates an exception unwinding the call: leave runs without close, so the write to the
    // header is never judged.
    guard->open(site);
    write(headerAt, 2);
    guard->leave(nullptr); // close() is not reached
    EXPECT_EQ(guard->depth(), 0u);
    EXPECT_EQ(guard->current(), nullptr);
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
}

TEST_F(RecordGuardTest, ARecordRefreshedDuringACallMayHaveItsValueWrittenByThatCallOnly)
{
    const std::uint32_t value = recordAt + L::variable::value;
    call(valueCallback(), [&] {
        // noteRefreshed inside a call lets that call write the record's value word, which is
        // offset 12 according to the messages below.
        guard->noteRefreshed(address(recordAt));
        write(value, 0x11);
    });
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
    // The permission ended with the call that noted the refresh, so the next call writing the same
    // word is reported.
    call(valueCallback(), [&] { write(value, 0x22); });
    EXPECT_TRUE(checks::mentions(guard->violations(), "(variable record offset 12)"))
        << checks::joined(guard->violations());
    // Outside a call there is nothing to permit.
    guard->clearViolations();
    // Noted while no call is open, the refresh permits nothing for the call that follows.
    guard->noteRefreshed(address(recordAt));
    call(valueCallback(), [&] { write(value, 0x33); });
    EXPECT_TRUE(checks::mentions(guard->violations(), "(variable record offset 12)"))
        << checks::joined(guard->violations());
}

TEST_F(RecordGuardTest, ARecordTheEnclosingRoutineRefreshedIsNotWritableByTheCallbacksInsideIt)
{
    // The routine may write the value it refreshed; a callback it runs afterwards
    // refreshed nothing itself and may not.
    const std::uint32_t value = recordAt + L::variable::value;
    // The routine's own write after noting the refresh is allowed. The inner callback's write of
    // 0x22 is the only violation, because the permission is not passed on to nested calls.
    call(routine(), [&] {
        guard->noteRefreshed(address(recordAt));
        write(value, 0x11);
        call(valueCallback(), [&] { write(value, 0x22); });
    });
    ASSERT_EQ(guard->violations().size(), 1u) << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions(guard->violations(),
                                 "value callback of element #1 (needle) changed 1 byte(s) at headers+0x32C "
                                 "(variable record offset 12)"))
        << checks::joined(guard->violations());
}

TEST_F(RecordGuardTest, ARecordGuardedDuringACallIsTakenAsItIsThen)
{
    // 960 lies in the module's own data, so writes there are not judged until the record is
    // guarded.
    constexpr std::uint32_t later = 960; // a variable record readVariable meets during the call
    call(routine(), [&] {
        write(later, 1);         // before it is guarded: the module's own data
        // The copy of a record guarded mid-call is taken at this moment. The write to 960 before
        // it is therefore not a change, but the write to 964 after it is.
        guard->guardRecord(address(later));
        write(later + 4, 1);     // after: a guarded record
        write(headerAt + 4, 1);  // guarded all along, still judged against the copy from before the call
    });
    ASSERT_EQ(guard->violations().size(), 2u) << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions(guard->violations(), "(variable record offset 4)"))
        << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions(guard->violations(), "(gauge header offset 4)")) << checks::joined(guard->violations());
    // A record inside one guarded already is not added again.
    guard->clearViolations();
    // The needle's variable lies inside the needle's element record, so nothing new is guarded.
    // The write is reported once, by the element, at offset 64, which is needle::variable + 4.
    guard->guardRecord(address(needleAt + L::needle::variable));
    call(routine(), [&] { write(needleAt + L::needle::variable + 4, 1); });
    EXPECT_EQ(guard->violations().size(), 1u) << checks::joined(guard->violations());
    EXPECT_TRUE(checks::mentions(guard->violations(), "(element #1 (needle) offset 64)"))
        << checks::joined(guard->violations());
}

TEST_F(RecordGuardTest, TextBuffersAreGuardedUsableBytesBetweenGuards)
{
    // A text buffer holds guard bytes, then the usable bytes, then guard bytes again. The usable
    // bytes start zeroed and the guards are filled with guardByte.
    const ph::TextBuffer& text = guard->textBuffer(0);
    ASSERT_NE(text.start, nullptr);
    // Six usable bytes: five characters plus the terminating zero.
    EXPECT_EQ(text.usable, 6u) << "maximum characters + 1";
    EXPECT_EQ(guard->textBuffer(1).start, nullptr) << "a needle has no text";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool usable = i >= ph::TextBuffer::guardSize && i < ph::TextBuffer::guardSize + text.usable;
        EXPECT_EQ(static_cast<std::uint8_t>(text.start[i]), usable ? 0 : ph::TextBuffer::guardByte) << "byte " << i;
    }

    // Its own string callback writes the text; another call may not.
    call(stringCallback(), [&] { std::memcpy(text.text(), "HELLO", 6); });
    guard->checkTextGuards(stringCallback());
    EXPECT_TRUE(guard->violations().empty()) << checks::joined(guard->violations());
    // A callback of another element changes one text byte and the last guard byte before the text.
    // Each is reported as its own line, naming where it lies in the buffer.
    call(valueCallback(), [&] {
        text.text()[1] = 'A';
        text.start[31] = 0;
    });
    EXPECT_EQ(guard->violations(),
              (std::vector<std::string>{"value callback of element #1 (needle) changed 1 byte(s) in the text buffer of "
                                        "element #0 (guard before the text, byte 31), which callbacks may not write",
                                        "value callback of element #1 (needle) changed 1 byte(s) in the text buffer of "
                                        "element #0 (byte 1), which callbacks may not write"}));
    // The guard byte is put back so that the checks further down do not report it again.
    text.start[31] = static_cast<char>(ph::TextBuffer::guardByte);

    // Past the usable bytes: reported once after the call, and the guard mended.
    guard->clearViolations();
    // Nine bytes into 6 usable ones run 3 bytes into the guard after the text. checkTextGuards
    // reports that, and the repeated check adds nothing because the guard was mended.
    call(stringCallback(), [&] { std::memcpy(text.text(), "TOO LONG", 9); });
    guard->checkTextGuards(stringCallback());
    guard->checkTextGuards(stringCallback());
    EXPECT_EQ(guard->violations(), std::vector<std::string>{"string callback of element #0 wrote outside its text "
                                                             "buffer of 6 bytes (maximum 5 characters)"});
    EXPECT_EQ(static_cast<std::uint8_t>(text.text()[text.usable]), ph::TextBuffer::guardByte);
}

TEST_F(RecordGuardTest, AStringCallbackMayNotWriteAnotherStringsTextBuffer)
{
    // Two string elements over the same memory: element #0's callback writes its
    // own text and element #1's.
    std::vector<ph::Element> strings = {elements[0], elements[0]};
    // Both elements are string elements built from #0. The second lies at the needle's address so
    // the two buffers are apart, and this guard gets no module records.
    strings[1].index = 1;
    strings[1].address = address(needleAt);
    ph::RecordGuard twoStrings(image, strings);
    const ph::CallSite first{ph::CallSite::stringCallback, "string", 0x3000, &strings[0]};
    twoStrings.open(first);
    std::memcpy(twoStrings.textBuffer(0).text(), "MINE", 5);
    // "YOURS" plus its terminator is 6 bytes, but the last is a zero over a zeroed byte, so only 5
    // bytes count as changed.
    std::memcpy(twoStrings.textBuffer(1).text(), "YOURS", 6);
    twoStrings.close();
    twoStrings.leave(nullptr);
    // Nothing ran past a guard, so this check adds no line to the one close reported.
    twoStrings.checkTextGuards(first);
    EXPECT_EQ(twoStrings.violations(),
              std::vector<std::string>{"string callback of element #0 changed 5 byte(s) in the text buffer of "
                                       "element #1 (byte 0), which callbacks may not write"});
}

// A call that makes the page of a record read-only is named once, by the record;
// a page that was read-only before the guard first saw it is not the call's doing.
TEST(RecordGuardProtection, APageACallMadeReadOnlyIsReportedOnce)
{
    // Each element sits 0x10 into its own 4096-byte page, so a protection change on one page
    // touches only one record.
    constexpr std::uint32_t page = 0x1000;
    auto* pages = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pages));
    std::vector<ph::Element> elements(2);
    for (std::size_t i = 0; i < 2; ++i) {
        elements[i].index = i;
        elements[i].kind = L::kind::needle;
        elements[i].address = base + static_cast<std::uint32_t>(i) * page + 0x10;
    }
    DWORD old = 0;
    // The second page is read-only before the guard is built, so the guard first sees it that way
    // and never blames a call for it.
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_READONLY, &old));
    const ph::ImageView image = ph::ImageView::raw(base, 2 * page, "test memory");
    ph::RecordGuard guard(image, elements);
    const ph::CallSite site{ph::CallSite::valueCallback, "value", 0x2000, &elements[0]};
    // Calls here do not nest, so leave returns to no current call.
    auto call = [&](auto body) {
        guard.open(site);
        body();
        guard.close();
        guard.leave(nullptr);
    };
    call([] {});
    EXPECT_TRUE(guard.violations().empty()) << checks::joined(guard.violations());
    // The call makes the first page read-only; 0x2 in the message is PAGE_READONLY.
    call([&] { VirtualProtect(pages, page, PAGE_READONLY, &old); });
    ASSERT_EQ(guard.violations().size(), 1u) << checks::joined(guard.violations());
    EXPECT_EQ(guard.violations()[0],
              "value callback of element #0 (needle) made the page of its record at headers+0x10 (element #0 (needle) "
              "offset 0) read-only (protection 0x2): the host's next write into it would fault");
    // The page is still read-only, but it was already reported, so a later call adds no line.
    call([] {});
    EXPECT_EQ(guard.violations().size(), 1u) << "said again: " << checks::joined(guard.violations());
    VirtualFree(pages, 0, MEM_RELEASE);
}

} // namespace
