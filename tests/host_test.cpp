// The host contract, exercised with the fixture gauge: the module records, the
// install and kill call sequences, the service table read afresh, region grammar
// and hit-testing, the guards around callbacks, and the observer and contract
// options each host takes for its own calls.
#include "checks.h"
#include "cli/cli.h"
#include "pe_file.h"
#include "base/error.h"
#include "base/text.h"
#include "run/host.h"
#include "run/loaded_module.h"
#include "run/services.h"
#include "read/tree.h"
#include "read/layout.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace L = ph::layout;

// Walk order of the fixture's elements: background, needle, text, icon (the text's
// child), slider.
enum FixtureElement : std::size_t { background = 0, needle = 1, text = 2, icon = 3, slider = 4 };

TEST(ModuleRecords, LinkageHoldsIdRoutinesZerosAndTheHeader)
{
    ph::Host host(fixturePath());
    const ph::LinkageInfo& linkage = host.linkage();
    EXPECT_EQ(linkage.id, 0x13u);
    EXPECT_NE(linkage.moduleInit, 0u);
    EXPECT_NE(linkage.moduleDeinit, 0u);
    EXPECT_EQ(linkage.reserved, (std::array<std::uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(linkage.gaugeHeader, host.header().address);
    EXPECT_EQ(linkage.reservedPointer, 0u);
    EXPECT_EQ(host.header().version, 610);
    EXPECT_EQ(host.header().name, "fixture");
    EXPECT_EQ(host.header().firstSize, 100);
    EXPECT_EQ(host.header().secondSize, 0);
    EXPECT_EQ(host.header().reserved, 0u);
    EXPECT_EQ(host.header().hostWords, (std::array<std::uint32_t, 9>{}));
    // The two empty routines run and return.
    reinterpret_cast<void(__stdcall*)()>(static_cast<std::uintptr_t>(linkage.moduleInit))();
    reinterpret_cast<void(__stdcall*)()>(static_cast<std::uintptr_t>(linkage.moduleDeinit))();
}

TEST(ModuleRecords, EntryPointReturnsTrueForThreadAttachAndDetach)
{
    // Process attach and detach already ran when the loader took the module in;
    // a module whose entry point failed them would not have loaded.
    ph::Host host(fixturePath());
    const auto* dos = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(host.module().image().base()));
    std::uint32_t pe, entry;
    std::memcpy(&pe, dos + 0x3C, 4);
    std::memcpy(&entry, dos + pe + 24 + 16, 4);
    auto dllMain = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(const_cast<std::uint8_t*>(dos) + entry);
    EXPECT_EQ(dllMain(reinterpret_cast<HINSTANCE>(const_cast<std::uint8_t*>(dos)), DLL_THREAD_ATTACH, nullptr), 1);
    EXPECT_EQ(dllMain(reinterpret_cast<HINSTANCE>(const_cast<std::uint8_t*>(dos)), DLL_THREAD_DETACH, nullptr), 1);
}

TEST(GaugeRoutines, InstallHandsOnTheTreeThenRegionsWithTheImageWordPlusFour)
{
    ph::Host host(fixturePath());
    host.install(0xABCD1234);
    const auto& calls = host.serviceCalls();
    ASSERT_EQ(calls.size(), 3u);
    const std::uint32_t root = host.elements()[background].address;
    EXPECT_EQ(calls[0].slot, L::slot::installElements);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::uint32_t>{root, 0xABCD1234}));
    // The host wrote the image word during installElements; the module passed that
    // word + 4 on.
    const std::uint32_t imageWord = host.module().image().u32(root + L::staticImage::imageWord, "image word");
    EXPECT_NE(imageWord, 0u);
    EXPECT_EQ(calls[1].slot, L::slot::installMouseRegions);
    EXPECT_EQ(calls[1].arguments,
              (std::vector<std::uint32_t>{host.regions().address, host.header().address, imageWord + 4}));
    EXPECT_EQ(calls[2].slot, L::slot::registerMouseRegions);
    EXPECT_EQ(calls[2].arguments, (std::vector<std::uint32_t>{host.regions().address, host.header().address}));
    EXPECT_TRUE(host.regionsRegistered());
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

TEST(GaugeRoutines, KillUnregistersRegionsBeforeKillingTheTreeAndNothingElse)
{
    ph::Host host(fixturePath());
    host.install();
    host.clearServiceCalls();
    host.kill();
    const auto& calls = host.serviceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, L::slot::unregisterMouseRegions);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::uint32_t>{host.regions().address, host.header().address}));
    EXPECT_EQ(calls[1].slot, L::slot::killElements);
    EXPECT_EQ(calls[1].arguments, (std::vector<std::uint32_t>{host.elements()[background].address}));
    EXPECT_FALSE(host.regionsRegistered());
}

TEST(GaugeRoutines, EachOtherRoutineMakesOneCallForTheTreePassingItsWordOn)
{
    ph::Host host(fixturePath());
    host.install();
    host.clearServiceCalls();
    host.query();
    host.initialize();
    host.update();
    host.generate(77);
    host.draw();
    const std::uint32_t root = host.elements()[background].address;
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> expected = {
        {L::slot::queryElements, {root}},      {L::slot::initializeElements, {root}},
        {L::slot::updateElements, {root}},     {L::slot::generateElements, {root, 77}},
        {L::slot::plotElements, {root}},
    };
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> found;
    for (const ph::ServiceCall& call : host.serviceCalls())
        if (call.slot != L::slot::readVariable) // the icon's callback refreshes its own record
            found.push_back({call.slot, call.arguments});
    EXPECT_EQ(found, expected);
}

// A table whose update slot counts calls instead of walking the tree.
int swappedUpdates = 0;
std::uint32_t swappedRoot = 0;
void __stdcall countingUpdate(std::uint32_t root)
{
    ++swappedUpdates;
    swappedRoot = root;
}

TEST(GaugeRoutines, ServiceTableIsReadAfreshAtEveryCall)
{
    ph::Host host(fixturePath());
    host.install();
    void* table[L::slot::count];
    std::memcpy(table, ph::serviceTable(), sizeof table);
    table[L::slot::updateElements] = reinterpret_cast<void*>(&countingUpdate);
    host.setServiceTable(table);
    swappedUpdates = 0;
    host.update();
    EXPECT_EQ(swappedUpdates, 1);
    EXPECT_EQ(swappedRoot, host.elements()[background].address);
    EXPECT_FALSE(host.outcome(needle).updated) << "the host's own table was used";
    host.setServiceTable(ph::serviceTable());
    host.update();
    EXPECT_EQ(swappedUpdates, 1);
    EXPECT_TRUE(host.outcome(needle).updated);
}

TEST(MouseRegions, HitTestFindsTheInnermostGroupAndChildAndGapsPostNothing)
{
    ph::Host host(fixturePath());
    host.install();
    host.update();
    struct Case {
        std::int32_t x, y;
        std::uint32_t help;
        std::vector<std::uint32_t> events;
        std::vector<std::int32_t> values;
    };
    const Case cases[] = {
        {0, 0, 0x11, {0x9001}, {0}},   // event-only child: the host posts it
        {9, 29, 0x11, {0x9001}, {0}},
        {10, 5, 0x11, {}, {}},         // column 10 lies between the two children
        {11, 7, 0x11, {0x9002}, {7}},  // handler child: posts with the y it was given
        {19, 29, 0x11, {0x9002}, {29}},
        {35, 5, 0x22, {}, {}},         // a group's point in no child: help only
        {39, 19, 0x22, {}, {}},
        {20, 5, 0x22, {0x9003}, {0}},  // the outer group's own child
        {32, 10, 0x33, {}, {}},        // the nested group: its help id, not its parent's
        {27, 7, 0x33, {0x9004}, {0}},  // both groups' children overlap: the nested child wins
        {27, 22, 0, {}, {}},           // the nested group past its parent's box counts for nothing
        {39, 25, 0, {}, {}},           // inside only the group of the whole gauge
        {40, 5, 0, {}, {}},            // outside the gauge
        {5, 30, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const ph::ClickResult result = host.click(c.x, c.y);
        std::vector<std::uint32_t> events;
        std::vector<std::int32_t> values;
        for (const ph::PostedEvent& e : result.events) {
            events.push_back(e.eventId);
            values.push_back(e.value);
        }
        EXPECT_EQ(result.hit.helpId, c.help) << "at " << c.x << "," << c.y;
        EXPECT_EQ(events, c.events) << "at " << c.x << "," << c.y;
        EXPECT_EQ(values, c.values) << "at " << c.x << "," << c.y;
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

// Region records laid out in plain memory, for the grammar's error cases.
struct RegionRecord {
    std::int32_t kind, x, y, width, height, cursor;
    std::uint32_t help, flags, event, handler, reserved;
};
static_assert(sizeof(RegionRecord) == 44);

TEST(MouseRegions, MalformedListsAreRejectedWithTheRecordNamed)
{
    constexpr RegionRecord parent{1, 0, 0, 0, 0, -1, 0x10, 0, 0, 0, 0};
    constexpr RegionRecord event{2, 0, 0, 5, 5, 5, 0, 0x20000000, 0x9001, 0, 0};
    constexpr RegionRecord both{2, 0, 0, 5, 5, 5, 0, 0x20000000, 0x9001, 0x401000, 0};
    constexpr RegionRecord close{3, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0};
    constexpr RegionRecord end{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0};
    constexpr RegionRecord strange{7, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<RegionRecord> records;
        const char* message;
    };
    const Case cases[] = {
        {"well formed", {parent, event, close, end}, nullptr},
        {"no end of list", {parent, event, close}, "never ends"},
        {"group left open", {parent, parent, close, end}, "still open"},
        {"end of parent without a group", {parent, close, close, end}, "record 3: an end of parent"},
        {"child outside any group", {event, end}, "record 1: a child outside any group"},
        {"child with event and handler", {parent, both, close, end}, "record 2: a child with both"},
        {"unknown kind", {parent, strange, close, end}, "record 2: unknown kind 7"},
    };
    for (const Case& c : cases) {
        const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c.records.data()));
        const auto size = static_cast<std::uint32_t>(c.records.size() * sizeof(RegionRecord));
        const ph::ImageView memory = ph::ImageView::raw(base, size, "test list");
        if (!c.message) {
            EXPECT_NO_THROW(ph::readRegionList(memory, base, 40, 30)) << c.name;
            continue;
        }
        try {
            ph::readRegionList(memory, base, 40, 30);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ph::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(Guards, CallbacksThatMisbehaveAreReported)
{
    struct Case {
        int mode;
        const char* expected; // null: no guard is broken
    };
    const Case cases[] = {
        {1, "wrote outside its text buffer"},
        {2, "element #4 (slider) offset 8"},
        {3, "returned 2.5, not an image index from 0 to 1"},
        {4, "not NUL-terminated within 4 bytes"},
        {5, "only the hide bit may change"},
        {6, "returned 2, not an image index from 0 to 1"}, // the image count itself
        {7, nullptr},                                     // a count in the module's own static data
        {8, "(mouse region record 2 offset 24), which callbacks may not write"},
        {9, "(variable record offset 4), which callbacks may not write"}, // the record it reads itself
    };
    for (const Case& c : cases) {
        ph::Host host(fixturePath());
        host.set(0x7F, c.mode);
        host.set(0x103, 1);
        host.install();
        host.update();
        host.update(); // the stand-alone record is guarded from its first reading on
        if (c.expected)
            EXPECT_TRUE(checks::mentions(host.violations(), c.expected))
                << "mode " << c.mode << " reported:\n" << checks::joined(host.violations());
        else
            EXPECT_TRUE(host.violations().empty()) << "mode " << c.mode << " reported:\n"
                                                   << checks::joined(host.violations());
    }
}

TEST(Guards, AWriteToTheRuntimesOwnStateIsNotAFailure)
{
    // The text callback formats with the static runtime, which keeps its state in
    // the module's writable data: a clean gauge, whose text the guards leave be.
    ph::Host host(testModulePath("crtformat"));
    host.install();
    for (double value : {0.0, 1.5, -273.25, 1e300, 12345.678}) {
        for (const ph::Element& e : host.elements())
            for (const ph::VariableSlot& v : e.variables)
                if (v.token)
                    host.set(v.token, value);
        host.update();
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
    bool formatted = false;
    for (const ph::Element& e : host.elements())
        formatted = formatted || (e.kind == L::kind::string && host.outcome(e.index).text == "12345.");
    EXPECT_TRUE(formatted) << "the runtime formatted the last value into the six-character buffer";
}

TEST(Guards, AHandlerThatMovesAnElementIsReported)
{
    // The broken fixture's handler moves its icon for a y past 1000.
    ph::Host host(testModulePath("broken"));
    host.install();
    host.update();
    host.clearViolations();
    host.callHandler(1, 5, 10);
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
    host.callHandler(1, 5, 2000);
    // The place as section and offset, which a person finds in the file; never
    // the address the loader happened to choose.
    const std::uint32_t moved = host.elements()[1].address + 8;
    const ph::Section* section = host.module().image().sectionAt(moved);
    ASSERT_NE(section, nullptr);
    const std::string place = section->name + "+" + ph::hex(moved - section->address);
    EXPECT_TRUE(checks::mentions(host.violations(), "handler of mouse region record 2 changed 1 byte(s) at " + place +
                                                        " (element #1 (icon) offset 8), which callbacks may not write"))
        << checks::joined(host.violations());
    EXPECT_FALSE(checks::mentions(host.violations(), ph::hex(moved))) << checks::joined(host.violations());
}

TEST(Guards, PlacesAreSectionAndOffsetInsideTheImageAndAbsoluteOutside)
{
    ph::Host host(fixturePath());
    const ph::ImageView& image = host.module().image();
    const std::uint32_t record = host.elements()[text].address;
    const ph::Section* section = image.sectionAt(record);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(image.place(record), section->name + "+" + ph::hex(record - section->address));
    EXPECT_EQ(image.place(section->address), section->name + "+0x0");
    EXPECT_EQ(image.place(image.base()), "headers+0x0"); // the headers lie in no section
    EXPECT_EQ(image.place(image.base() + image.size()), ph::hex(image.base() + image.size()) + " (outside the module)");
}

TEST(Guards, AWellBehavedUpdateBreaksNoGuard)
{
    ph::Host host(fixturePath());
    for (double value : {0.0, 1.0, -1.0, 999.0, 1e9}) {
        host.set(0x100, value);
        host.set(0x101, value);
        host.set(0x102, value);
        host.set(0x103, value);
        if (!host.installed())
            host.install();
        host.update();
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

TEST(Guards, ARecordACallbackReadsAgainIsRefreshedAsTheHostsWrite)
{
    // The fixture's string and icon callbacks read the stand-alone record of token
    // 0x7F at every call. Once met, the record is refreshed with the store's new
    // value inside those guarded calls: the host's write, not the callback's.
    ph::Host host(fixturePath());
    host.install();
    host.update();
    for (double value : {0.25, 0.5, 0.75}) { // no misbehaviour: the whole part is 0
        host.set(0x7F, value);
        host.update();
    }
    EXPECT_TRUE(host.violations().empty()) << checks::joined(host.violations());
}

TEST(MouseRegions, AHandlerIsGivenThePositionInTheReportedUnits)
{
    // The 40 x 30 background reported as 80 x 90: a handler's y is three times the
    // background's (the fixture's handler posts the y it is given).
    ph::HostOptions options;
    options.reportedWidth = 80;
    options.reportedHeight = 90;
    ph::Host host(fixturePath(), options);
    host.install();
    host.update();
    for (const auto& [y, posted] : {std::pair{7, 21}, std::pair{29, 87}, std::pair{1, 3}}) {
        const ph::ClickResult result = host.click(15, y);
        ASSERT_EQ(result.events.size(), 1u) << "at 15," << y;
        EXPECT_EQ(result.events[0].eventId, 0x9002u);
        EXPECT_EQ(result.events[0].value, posted) << "at 15," << y;
    }
}

// ---------------------------------------------------------------- calls of a host

// Keeps what it is told, as the worker's board would show it.
class RecordingObserver : public ph::CallObserver {
public:
    void enter(const ph::StepName& what, ph::StepKind kind, const std::string& module) override
    {
        steps.push_back(what.str() + (module.empty() ? "" : " of " + module));
        kinds.push_back(kind);
        ++depth;
    }
    void leave() override { --depth; }
    void clear()
    {
        steps.clear();
        kinds.clear();
    }
    std::vector<std::string> steps;
    std::vector<ph::StepKind> kinds;
    int depth = 0;
};

TEST(CallsOfAHost, EachHostTellsItsOwnObserverOfItsLoadItsCallsAndItsUnload)
{
    RecordingObserver watched;
    ph::HostOptions options;
    options.observer = &watched;
    {
        ph::Host host(fixturePath(), options);
        ph::Host other(testModulePath("crtformat")); // no observer, at the same time
        EXPECT_EQ(watched.steps, std::vector<std::string>{"DllMain (loading the module) of " + fixturePath()});
        EXPECT_EQ(watched.kinds, std::vector<ph::StepKind>{ph::StepKind::load});
        watched.clear();
        host.install();
        EXPECT_EQ(watched.steps, std::vector<std::string>{"gaugeInstall routine"});
        EXPECT_EQ(watched.kinds, std::vector<ph::StepKind>{ph::StepKind::install});
        other.install();
        other.update();
        watched.clear();
        host.update();
        EXPECT_EQ(watched.steps,
                  (std::vector<std::string>{"gaugeUpdate routine", "value callback of element #1 (needle)",
                                            "string callback of element #2", "value callback of element #3 (icon)",
                                            "y callback of element #4 (slider)"}));
        EXPECT_EQ(watched.kinds, (std::vector<ph::StepKind>{ph::StepKind::routine, ph::StepKind::callback,
                                                             ph::StepKind::callback, ph::StepKind::callback,
                                                             ph::StepKind::callback}));
        EXPECT_EQ(watched.depth, 0) << "every step it entered, it left";
        watched.clear();
    }
    EXPECT_EQ(watched.steps, (std::vector<std::string>{"gaugeKill routine",
                                                        "DllMain (unloading the module) of " + fixturePath()}));
    EXPECT_EQ(watched.depth, 0);
}

TEST(CallsOfAHost, EachHostJudgesItsCallsByItsOwnContractOptions)
{
    ph::HostOptions strict;
    strict.contract.timeCalls = true;
    strict.contract.budgetMicroseconds = 0.001; // every callback call is over it
    ph::Host timed(fixturePath(), strict);
    ph::Host plain(testModulePath("crtformat"));
    timed.install();
    plain.install();

    timed.update();
    EXPECT_TRUE(timed.callChecker().slowCallUnconfirmed()) << "one slow call is judged when the next is slow too";
    EXPECT_FALSE(checks::mentions(timed.violations(), "over the budget")) << checks::joined(timed.violations());
    EXPECT_GT(timed.callChecker().slowestCallMicroseconds(), 0.0);
    timed.update();
    EXPECT_FALSE(timed.callChecker().slowCallUnconfirmed());
    EXPECT_TRUE(checks::mentions(timed.violations(), "value callback of element #1 (needle) took "))
        << checks::joined(timed.violations());
    EXPECT_TRUE(checks::mentions(timed.violations(), " ms, over the budget of 0.000 ms per call (twice in a row)"))
        << checks::joined(timed.violations());
    timed.callChecker().resetSlowestCall();
    EXPECT_EQ(timed.callChecker().slowestCallMicroseconds(), 0.0);

    // The other host, meanwhile, times nothing and judges no speed.
    plain.update();
    plain.update();
    EXPECT_TRUE(plain.violations().empty()) << checks::joined(plain.violations());
    EXPECT_FALSE(plain.callChecker().slowCallUnconfirmed());
    EXPECT_EQ(plain.callChecker().slowestCallMicroseconds(), 0.0);
}

TEST(Loading, RecordsReadTheSameFromTheFilesImageAsFromTheLoadedOne)
{
    // The same tree reader over the file's own laid-out image (at its ImageBase)
    // and over the image the loader mapped: the fixture's records as stored are the
    // records a host meets, moved to the loaded base.
    const ph::Module stored(fixturePath(), ph::Module::From::file);
    EXPECT_FALSE(stored.loaded());
    const ph::ImageView& file = stored.image();
    EXPECT_EQ(file.base(), stored.file().optionalHeader().imageBase);
    const ph::HeaderInfo header = ph::readHeader(file, ph::readLinkage(file, stored.linkage()).gaugeHeader);
    const std::vector<ph::Element> fromFile = ph::readElementTree(file, header.elementList);

    const ph::Host host(fixturePath());
    const std::uint32_t loadedBase = host.module().image().base();
    ASSERT_EQ(fromFile.size(), host.elements().size());
    for (std::size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(fromFile[i].kind, host.elements()[i].kind) << i;
        EXPECT_EQ(fromFile[i].resourceId, host.elements()[i].resourceId) << i;
        EXPECT_EQ(fromFile[i].address - file.base(), host.elements()[i].address - loadedBase) << i;
    }
    // Sections and exports come from the file, at each view's base.
    ASSERT_EQ(file.exports().size(), host.module().image().exports().size());
    EXPECT_EQ(file.exports().front().address - file.base(),
              host.module().image().exports().front().address - loadedBase);
    EXPECT_EQ(file.sectionAt(fromFile.front().address)->name,
              host.module().image().sectionAt(host.elements().front().address)->name);
    // The file's image is what the file holds: nothing may be written into it.
    EXPECT_THROW(file.writeU32(fromFile.front().address, 1, "image word"), ph::Error);
}

TEST(Loading, SystemErrorTextKeepsNoInsertAndNoLineBreak)
{
    // ERROR_BAD_EXE_FORMAT reads "... for %1" in the system's table.
    for (std::uint32_t code : {std::uint32_t{ERROR_BAD_EXE_FORMAT}, std::uint32_t{ERROR_MOD_NOT_FOUND},
                               std::uint32_t{ERROR_DLL_INIT_FAILED}, 0xDEADu}) {
        const std::string text = ph::systemErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    }
    EXPECT_NE(ph::systemErrorText(ERROR_BAD_EXE_FORMAT).find("the module"), std::string::npos)
        << ph::systemErrorText(ERROR_BAD_EXE_FORMAT);
}

TEST(Loading, BadModulesGetOneLineSayingWhatAndWhere)
{
    struct Case {
        std::string path;
        const char* expected;
    };
    const std::string missing = std::string(PANEL_TEST_DIR) + "/no-such-module.gau";
    const std::string text = std::string(PANEL_TEST_DIR) + "/CTestTestfile.cmake";
    const std::string exe = std::string(PANEL_TEST_DIR) + "/panel_tests.exe";
    const Case cases[] = {
        {missing, "cannot open the file"},
        {text, "not a PE module: no MZ signature"},
        {exe, "not a dynamic library"},
        {"C:/windows/system32/version.dll", "not a gauge module: no export ImportTable"},
    };
    for (const Case& c : cases) {
        try {
            ph::Host host(c.path);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const ph::Error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_NE(message.find(c.path), std::string::npos) << "names the file: " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        }
    }
}

// ---------------------------------------------------------------- bad module files

std::string writeFile(const std::string& name, const std::vector<char>& bytes)
{
    return checks::writeFile(std::string(PANEL_TEST_DIR) + "/" + name, bytes);
}

// A copy of the fixture with one word of a record replaced: `locate` gives the
// record word's absolute address in a loaded fixture.
std::string patchedFixture(const std::string& name, const std::function<std::uint32_t(const ph::Host&)>& locate,
                           std::uint32_t value)
{
    std::uint32_t rva;
    {
        ph::Host host(fixturePath());
        host.install();
        rva = locate(host) - host.module().image().base();
    }
    checks::PeFile file = checks::PeFile::read(fixturePath());
    file.put32(file.fileOffset(rva), value);
    return file.write(std::string(PANEL_TEST_DIR) + "/" + name);
}

TEST(Loading, BadFilesAndBrokenRecordsGetOneLineAndExitOne)
{
    const std::vector<char> fixture = checks::readFile(fixturePath());
    ASSERT_GT(fixture.size(), 4096u);
    auto truncated = [&](std::size_t length) {
        return writeFile("truncated-" + std::to_string(length) + ".gau",
                         std::vector<char>(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(length)));
    };
    auto patchedBytes = [&](const std::string& name, std::size_t at, const std::string& bytes) {
        std::vector<char> copy = fixture;
        std::memcpy(copy.data() + at, bytes.data(), bytes.size());
        return writeFile(name, copy);
    };
    const std::uint32_t pe = checks::PeFile(fixture).pe();
    // 96 bytes: the DOS header, then the PE signature and file header right after
    // it, and the file ends where the optional header would begin.
    auto signaturesOnly = [&] {
        checks::PeFile bytes(std::vector<char>(fixture.begin(), fixture.begin() + 0x40));
        bytes.put32(checks::peOffset::newHeader, 0x40);
        bytes.bytes.insert(bytes.bytes.end(), fixture.begin() + pe, fixture.begin() + pe + 32);
        return bytes.write(std::string(PANEL_TEST_DIR) + "/signatures-only.gau");
    };
    std::string renamed = std::string(fixture.begin(), fixture.end());
    const std::size_t linkageName = renamed.find(std::string("Linkage\0", 8));
    ASSERT_NE(linkageName, std::string::npos);
    // The end-of-list record of the fixture's region list made a parent: the list
    // then runs on into whatever data follows it.
    auto regionEnd = [](const ph::Host& host) { return host.regions().records.back().address; };
    // The background's third child (the slider) made the needle again, as the file
    // holds pointers: for the preferred load address.
    const auto childList = [](const ph::Host& h) {
        return h.module().image().u32(h.elements()[background].address + L::element::children, "children");
    };
    std::uint32_t needleInFile;
    {
        ph::Host host(fixturePath());
        needleInFile =
            host.elements()[needle].address - host.module().image().base() + checks::PeFile(fixture).preferredBase();
    }

    // `unreadable`: the file cannot be read as a module at all, which `check` reports
    // as the module's one failed row, with the same words.
    struct Case {
        std::string path;
        const char* expected;
        bool unreadable = false;
    };
    const Case cases[] = {
        {truncated(0), "the file is empty, not a module", true},
        {truncated(63), "DOS header at file offset 0x0 (0x40 bytes) runs past the end of the file", true},
        {signaturesOnly(), "optional header at file offset 0x58 (0xE0 bytes) runs past the end of the file (0x60 bytes)",
         true},
        {truncated(400), "section table at file offset 0x", true},
        {truncated(fixture.size() / 2), "raw data at file offset 0x", true},
        {patchedBytes("no-pe-signature.gau", pe, "PX"), "not a PE module: no PE signature", true},
        {patchedBytes("machine-amd64.gau", pe + 4, std::string("\x64\x86", 2)), "machine 0x8664 is not i386", true},
        {std::string(PANEL_TEST_DIR) + "/no-such-module.gau", "no such module file", true},
        {patchedBytes("no-linkage.gau", linkageName, "Linkagf"), "no export Linkage at ordinal 2"},
        {patchedFixture("element-list-outside.gau",
                        [](const ph::Host& h) { return h.header().address + L::header::elementList; }, 0x7FFE0000),
         "element list at 0x"},
        {patchedFixture("children-outside.gau",
                        [](const ph::Host& h) { return h.elements()[background].address + L::element::children; },
                        0x00001000),
         "lies outside the module"},
        {patchedFixture("needle-table-outside.gau",
                        [](const ph::Host& h) { return h.elements()[needle].address + L::needle::table; }, 0xFFFFFFF0),
         "nonlinearity row 1"},
        {patchedFixture("name-outside.gau", [](const ph::Host& h) { return h.header().address + L::header::name; },
                        0x00000010),
         "gauge name at 0x"},
        {patchedFixture("regions-never-end.gau", regionEnd, 1), "installMouseRegions: mouse region record"},
        {patchedFixture("element-twice.gau", [&](const ph::Host& h) { return childList(h) + 8; }, needleInFile),
         "is reached twice in the element tree"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"info", "check"}) {
            if (command == std::string("check") && !c.unreadable)
                continue;
            std::ostringstream out, err;
            const int code = ph::runCommandLine({command, c.path}, out, err);
            const bool check = command == std::string("check");
            EXPECT_EQ(code, check ? 2 : 1) << command << " " << c.path;
            // check: the lines of the one result, then the count.
            const std::string message = check ? out.str().substr(0, out.str().find('\n') + 1) : err.str();
            if (check)
                EXPECT_EQ(message.rfind("FAIL " + c.path + " [exports.present] file: a module the host can read: ", 0), 0u)
                    << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << command << " " << c.path << ": " << message;
            EXPECT_NE(message.find(c.path), std::string::npos) << "names the file: " << message;
            EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
            EXPECT_EQ(check ? err.str() : out.str(), "") << command << " " << c.path;
        }
    }
}

TEST(Loading, ARegionListThatBreaksTheGrammarFailsInstallWithTheReadersMessage)
{
    // The host cannot throw through the module's install routine: it keeps the
    // reader's message and fails install() once the routine has returned.
    ph::Host host(testModulePath("brokenregions"));
    try {
        host.install();
        ADD_FAILURE() << "install accepted a list with a record of unknown kind";
    } catch (const ph::Error& error) {
        EXPECT_NE(std::string(error.what()).find("installMouseRegions: mouse region record 2: unknown kind 7"),
                  std::string::npos)
            << error.what();
    }
}

TEST(Loading, TheIntegerTokenTakesNonFiniteAndHugeValuesAsTheRuntimeDoes)
{
    // Token 0x3C holds an int32: the host converts by truncation, NaN, infinities
    // and values past 2^63 giving 0, never by a plain cast.
    ph::Host host(fixturePath());
    host.install();
    const std::uint32_t record = host.elements()[needle].variables[0].address;
    const std::uint32_t token = host.module().image().u32(record + L::variable::token, "token");
    ASSERT_EQ(token, 0x100u);
    struct Case {
        double value;
        std::uint32_t stored;
    };
    const Case cases[] = {{-3.9, 0xFFFFFFFDu}, {4294967297.5, 1u}, {std::numeric_limits<double>::quiet_NaN(), 0u},
                          {std::numeric_limits<double>::infinity(), 0u}, {1e300, 0u}};
    // Make the needle's record one of the integer token, refreshed as a stand-alone
    // record is (readVariable reads the token from the record).
    host.module().image().writeU32(record + L::variable::token, L::variable::integerToken, "token");
    for (const Case& c : cases) {
        // A double was there before: its upper word must not survive under the integer.
        host.module().image().writeF64(record + L::variable::value, -1.5, "value");
        host.set(L::variable::integerToken, c.value);
        host.onReadVariable(record);
        EXPECT_EQ(host.module().image().u32(record + L::variable::value, "value"), c.stored) << c.value;
        EXPECT_EQ(host.module().image().u32(record + L::variable::value + 4, "value"), 0u) << "upper word, " << c.value;
    }
}

TEST(Loading, ReadVariableServesTheTokenTheRecordHoldsNowAtEveryCall)
{
    // A record met before takes a shorter path than its first reading: it must
    // still give the store's current value, follow a token written into the record
    // since, and be recorded at its first reading with each token after each clear
    // of the service calls (what tells which records a callback reads).
    ph::Host host(fixturePath());
    host.install();
    const ph::ImageView& image = host.module().image();
    const std::uint32_t record = host.elements()[needle].variables[0].address;
    struct Step {
        std::uint32_t token; // written into the record before the call
        double set;          // the store's value for that token
        bool clear;          // the service calls are cleared before the call
        bool recorded;       // the call is listed among them
    };
    const Step steps[] = {
        {0x100, 1.5, true, true},    {0x100, 1.5, false, false}, {0x100, -7.25, false, false},
        {0x101, 42.0, false, true},  {0x101, 43.0, false, false}, {0x100, 0.5, false, true},
        {0x100, 0.75, true, true},   {0x100, 1.0, false, false},
    };
    for (const Step& step : steps) {
        if (step.clear)
            host.clearServiceCalls();
        const std::size_t before = host.serviceCalls().size();
        image.writeU32(record + L::variable::token, step.token, "token");
        host.set(step.token, step.set);
        host.onReadVariable(record);
        EXPECT_EQ(image.f64(record + L::variable::value, "value"), step.set) << "token " << ph::hex(step.token);
        ASSERT_EQ(host.serviceCalls().size(), before + (step.recorded ? 1 : 0)) << "token " << ph::hex(step.token);
        if (step.recorded) {
            EXPECT_EQ(host.serviceCalls().back().slot, L::slot::readVariable);
            EXPECT_EQ(host.serviceCalls().back().arguments, std::vector<std::uint32_t>{record});
        }
    }
    // Addresses that are no record of the module, each called twice: a violation
    // every time, never a read through them.
    host.clearViolations();
    const std::uint32_t outside[] = {0, 1, 8, image.base() + image.size() - 4};
    for (std::uint32_t address : outside) {
        host.onReadVariable(address);
        host.onReadVariable(address);
    }
    EXPECT_EQ(host.violations().size(), 2 * std::size(outside)) << checks::joined(host.violations());
}

} // namespace
