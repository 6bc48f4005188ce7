// panelhost check: every shipped module passes every check, and between them meet
// every registered check; the fixture fails only the sweeps of the callbacks and
// the handler that misbehave; the broken fixtures fail the checks that name their
// faults, each record fixture fails the one check of its fault, patched copies of a
// clean module get load-hygiene warnings without failing, and a module the host
// refuses outright gets failed checks, not a crash. Checks are chosen by pattern,
// a run begins where a fresh process goes on after a death, and the table says
// where that is.
#include "judge/check.h"
#include "judge/check_reports.h"
#include "run/loaded_module.h"
#include "base/error.h"
#include "checks.h"
#include "cli/cli.h"
#include "pe_file.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Joins each failed result as "[id] name: detail", one per line, for use as assertion messages.
// Warnings are left out because they carry passed set to true, so a report that only warns gives
// an empty string.
std::string failures(const ph::CheckReport& report)
{
    std::string text;
    for (const ph::CheckResult& result : report.results)
        if (!result.passed)
            text += "[" + result.id + "] " + result.name + ": " + result.detail + "\n";
    return text;
}

// Returns the first result whose name matches exactly, or nullptr. Several results can share one
// id, so lookups go by name. The pointer points into report.results and stays usable only while
// that report lives. Reports held by reportFor's cache live until the process ends.
const ph::CheckResult* find(const ph::CheckReport& report, const std::string& name)
{
    for (const ph::CheckResult& result : report.results)
        if (result.name == name)
            return &result;
    return nullptr;
}

// One full check per module, shared by every test that reads it: each costs
// seconds under emulation.
const ph::CheckReport& reportFor(const std::string& path)
{
    // The cache lives for the whole process. std::map never moves its elements on insert, so
    // references handed out earlier stay valid as more paths are added. The key is the path string
    // as given, so the same file under another spelling is checked again.
    static std::map<std::string, ph::CheckReport> reports;
    auto found = reports.find(path);
    if (found == reports.end())
        found = reports.emplace(path, ph::checkModule(path, ph::factsBeside(path))).first;
    return found->second;
}

std::set<std::string> failedNames(const ph::CheckReport& report)
{
    // A set, so results that share a name count once and a comparison ignores report order.
    std::set<std::string> names;
    for (const ph::CheckResult& result : report.results)
        if (!result.passed)
            names.insert(result.name);
    return names;
}

// "[id] name" of each result, in order.
std::vector<std::string> lines(const ph::CheckReport& report)
{
    std::vector<std::string> all;
    for (const ph::CheckResult& result : report.results)
        all.push_back("[" + result.id + "] " + result.name + (result.passed ? "" : " FAILED"));
    return all;
}

// A copy of the fixture whose export ImportTable goes by another name.
std::string withoutImportTable()
{
    std::vector<char> bytes = checks::readFile(fixturePath());
    const std::string text(bytes.begin(), bytes.end());
    // The search includes the terminating NUL (12 bytes), so only the exact name matches, not a
    // longer one that begins with ImportTable. The first such byte run in the file is the one
    // changed.
    const std::size_t name = text.find(std::string("ImportTable\0", 12));
    if (name == std::string::npos)
        return fixturePath();
    bytes[name + 10] = 'f';
    return checks::writeFile(std::string(PANEL_TEST_DIR) + "/no-import-table.gau", bytes);
}

// A copy of the calm fixture, in a folder of its own, whose header's element list
// names the root twice: the word after the root, the list's null end, holds the
// root's address again.
std::string rootListedTwice()
{
    const std::string calm = testModulePath("calm");
    const ph::Module stored(calm, ph::Module::From::file);
    const ph::ImageView& image = stored.image();
    // Follows the linkage record to the gauge header and takes its element-list address, a virtual
    // address within the image.
    const std::uint32_t list = ph::readHeader(image, ph::readLinkage(image, stored.linkage()).gaugeHeader).elementList;
    checks::PeFile file = checks::PeFile::read(calm);
    // The list is 32-bit words: the root's address at list, the null end at list + 4. Subtracting
    // the image base gives the relative address that fileOffset maps to a byte in the file. The
    // root's address, read from the loaded image, is written over the null, so the list reads
    // root, root.
    file.put32(file.fileOffset(list + 4 - image.base()), image.u32(list, "element list"));
    const std::string folder = std::string(PANEL_TEST_DIR) + "/rootlistedtwice";
    // A folder of its own lets the copy keep the name calm.gau, which the header's name is
    // compared with. A different file name would add an unrelated failure.
    std::filesystem::create_directories(folder);
    return file.write(folder + "/calm.gau");
}

TEST(Check, EveryShippedModulePassesEveryCheck)
{
    // Between them the shipped modules have every kind of element, children in their
    // region lists and handlers: each registered check gives a result on one.
    std::set<std::string> met;
    // Each shipped gauge must pass with no warnings. The install result is looked up by its full
    // name, which shows the sweep reached the install sequence on every gauge.
    for (const std::string& gauge : shippedGauges()) {
        const ph::CheckReport& report = reportFor(modulePath(gauge));
        EXPECT_EQ(report.failed(), 0u) << gauge << ":\n" << failures(report);
        EXPECT_EQ(report.warnings(), 0u) << gauge << ":\n" << ph::checkText({report}, ph::CheckShown::findings);
        EXPECT_NE(find(report, "install: installElements(root, word), installMouseRegions(list, header, image word "
                               "+ 4), registerMouseRegions(list, header)"),
                  nullptr)
            << gauge;
        // Ids are gathered from every result, passed or not, so that coverage means "gave a
        // result", not "passed".
        for (const ph::CheckResult& result : report.results)
            met.insert(result.id);
    }
    // With no shipped gauges built, the coverage part is skipped; otherwise every registered check
    // would be reported as having no result.
    if (shippedGauges().empty())
        return;
    for (const ph::CheckInfo& check : ph::registeredChecks())
        EXPECT_TRUE(met.count(check.id)) << check.id << " gave no result on any shipped module";
}

TEST(Check, TheTableNamesEachCheckOnceByGroupAndName)
{
    std::set<std::string> ids;
    for (const ph::CheckInfo& check : ph::registeredChecks()) {
        // insert returns false in second for an id already seen, which marks a duplicate
        // registration.
        EXPECT_TRUE(ids.insert(check.id).second) << check.id << " is registered twice";
        const std::size_t dot = check.id.find('.');
        // ASSERT ends this test at an id with no dot. Otherwise dot + 1 below would wrap npos
        // around to 0, and the one-dot test would search from the start of the id.
        ASSERT_NE(dot, std::string::npos) << check.id;
        // The group must equal the text before the dot, e.g. "sweep" for "sweep.install".
        EXPECT_EQ(check.group, check.id.substr(0, dot)) << check.id;
        for (char c : check.id)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-' || c == '.') << check.id;
        // A second dot after the first fails, so every id is exactly group.name.
        EXPECT_EQ(check.id.find('.', dot + 1), std::string::npos) << check.id;
        EXPECT_FALSE(check.description.empty()) << check.id;
        EXPECT_EQ(check.description.find('\n'), std::string::npos) << check.id;
    }
}

TEST(Check, PatternsChooseTheChecks)
{
    auto chosen = [](std::vector<std::string> only, std::vector<std::string> skip) {
        // Selection results come back in table order, not in the order the patterns were given.
        return ph::CheckSelection::fromPatterns(only, skip).ids();
    };
    // Registration order, the order the unfiltered selection is expected to return.
    auto all = [] {
        std::vector<std::string> ids;
        for (const ph::CheckInfo& check : ph::registeredChecks())
            ids.push_back(check.id);
        return ids;
    }();
    // rfind(prefix, 0) == 0 is a starts-with test, so allBut keeps ids outside the group that
    // prefix names.
    auto allBut = [&](const std::string& prefix) {
        std::vector<std::string> ids;
        for (const std::string& id : all)
            if (id.rfind(prefix, 0) != 0)
                ids.push_back(id);
        return ids;
    };
    struct Case {
        std::vector<std::string> only, skip, chosen;
    };
    // "?" stands for one character, so "records.header-?ame" picks header-name. "*" also spans the
    // dot, so "*.writable*" picks ids from three groups. Skip patterns apply after only patterns.
    // In the last case "s*" drops both sweep and sequences, so the expected list holds only if no
    // other group begins with "s".
    const Case cases[] = {
        {{}, {}, all},
        {{"sweep.*"}, {}, {"sweep.install", "sweep.callbacks", "sweep.handlers", "sweep.growth"}},
        {{"records.header-?ame"}, {}, {"records.header-name"}},
        {{"*.writable*"}, {}, {"hygiene.writable-code", "elements.writable", "regions.writable"}},
        {{"sweep.handlers", "file.name"}, {}, {"file.name", "sweep.handlers"}},
        {{"sweep.*"}, {"sweep.install"}, {"sweep.callbacks", "sweep.handlers", "sweep.growth"}},
        {{}, {"hygiene.*"}, allBut("hygiene.")},
        {{"*"}, {"s*"}, [&] {
             std::vector<std::string> ids = allBut("sweep.");
             std::erase_if(ids, [](const std::string& id) { return id.rfind("sequences.", 0) == 0; });
             return ids;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen(c.only, c.skip), c.chosen) << checks::joined(c.only) << "less\n" << checks::joined(c.skip);

    // A pattern that matches nothing is named; so is a choice that leaves nothing.
    const std::vector<std::pair<std::pair<std::vector<std::string>, std::vector<std::string>>, std::string>> errors = {
        {{{"sweep"}, {}}, "--only sweep: no check matches it"},
        {{{"sweep.*", "regions.Grammar"}, {}}, "--only regions.Grammar: no check matches it"},
        {{{}, {"nothing.*"}}, "--skip nothing.*: no check matches it"},
        {{{"sweep.*"}, {"sweep.*"}}, "--skip leaves no check to run"},
    };
    // Each choice must throw ph::Error. rfind(message, 0) == 0 only tests that the message begins
    // with the given text, so anything after it may vary. "sweep" without a wildcard matches
    // nothing because patterns match whole ids. "regions.Grammar" matches nothing because every id
    // is lowercase.
    for (const auto& [patterns, message] : errors) {
        try {
            chosen(patterns.first, patterns.second);
            // Reached only when no exception was thrown; the test then records a failure and goes
            // on to the next pattern.
            ADD_FAILURE() << message << ": no error";
        } catch (const ph::Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
    // of takes exact ids, not patterns: one unknown id makes the whole selection throw.
    EXPECT_THROW(ph::CheckSelection::of({"sweep.callbacks", "sweep.everything"}), ph::Error);
    // Ids given out of order still come back in table order.
    EXPECT_EQ(ph::CheckSelection::of({"sweep.handlers", "file.name"}).ids(),
              (std::vector<std::string>{"file.name", "sweep.handlers"}));
}

// After a process dies in module code, the run goes on where the table says, or
// stops; a subject index past a check's last subject moves on to the next check
// in the process that goes on.
TEST(Check, ARunGoesOnAfterADeathWhereTheTableSays)
{
    // A default-constructed selection holds every registered check, as the first pattern case
    // shows for empty only and skip lists.
    const ph::CheckSelection every;
    const ph::CheckSelection sequencesOnly = ph::CheckSelection::fromPatterns({"sequences.*"}, {});
    const ph::CheckSelection handlersOnly = ph::CheckSelection::of({"sweep.handlers"});
    struct Case {
        const ph::CheckSelection* selection;
        ph::CheckCursor died;
        bool inModuleThread;
        std::optional<ph::CheckCursor> next;
    };
    // Each case gives the cursor where the process died and whether the death was in a thread of
    // the module's own. Deaths in sequences.load or sequences.update go on at sweep.install #0. A
    // death in a module thread, in sweep.install, or in release.unload #0 stops the run. A sweep
    // death goes on at the next subject. With only sweep.handlers chosen, a death in
    // sequences.kill still goes on at sweep.install #0, which is not chosen but precedes the
    // handlers. An unknown check id stops the run.
    const Case cases[] = {
        {&every, {"exports.present", 0}, false, std::nullopt},           // it does not load
        {&every, {"sequences.load", 0}, false, ph::CheckCursor{"sweep.install", 0}},
        {&every, {"sequences.update", 0}, false, ph::CheckCursor{"sweep.install", 0}},
        {&every, {"sequences.update", 0}, true, std::nullopt},           // a crash in its own thread
        {&every, {"sweep.install", 0}, false, std::nullopt},             // the gauge does not install
        {&every, {"sweep.callbacks", 2}, false, ph::CheckCursor{"sweep.callbacks", 3}},
        {&every, {"sweep.handlers", 0}, false, ph::CheckCursor{"sweep.handlers", 1}},
        {&every, {"release.unload", 0}, false, std::nullopt},            // freed after its records were read
        {&every, {"release.unload", 1}, false, ph::CheckCursor{"sweep.install", 0}},
        {&every, {"release.threads", 2}, false, std::nullopt},
        {&sequencesOnly, {"sequences.update", 0}, false, std::nullopt}, // nothing chosen after it
        {&handlersOnly, {"sequences.kill", 0}, false, ph::CheckCursor{"sweep.install", 0}},
        {&handlersOnly, {"sweep.handlers", 4}, false, ph::CheckCursor{"sweep.handlers", 5}},
        {&every, {"no.such-check", 0}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ph::CheckCursor> next = ph::resumeAfterDeath(*c.selection, c.died, c.inModuleThread);
        // When next is empty, the message prints "stop", so a mismatch shows both the cursor and
        // the decision.
        EXPECT_EQ(next, c.next) << c.died.check << " #" << c.died.subject << ": "
                                << (next ? next->check + " #" + std::to_string(next->subject) : "stop");
    }
}

TEST(Check, FixtureFailsOnlyTheSweepsOfWhatMisbehaves)
{
    // The fixture's callbacks misbehave when token 0x7F asks them to, and its
    // handler posts the y it is given, outside the rows of the gauge.
    const ph::CheckReport& report = reportFor(fixturePath());
    // Exactly these three results fail: the string and icon callbacks and the handler of region
    // record 4. Any other failure in the fixture, or a missing one, breaks the equality.
    EXPECT_EQ(failedNames(report), (std::set<std::string>{"sweep: element #2 (string) callback",
                                                          "sweep: element #3 (icon) callback",
                                                          "sweep: handler of region record 4"}))
        << failures(report);
    EXPECT_EQ(find(report, "sweep: element #3 (icon) callback")->id, "sweep.callbacks");
    EXPECT_EQ(find(report, "sweep: handler of region record 4")->id, "sweep.handlers");
    // The detail must quote the failing input, here the value given for token 0x7F, so a reader
    // can repeat the call.
    EXPECT_NE(find(report, "sweep: element #3 (icon) callback")->detail.find("0x7F="), std::string::npos)
        << "the failing input is named";
    // The handler's result is compared against a range the checker takes from the gauge, and the
    // detail names that range.
    EXPECT_NE(find(report, "sweep: handler of region record 4")->detail.find("outside its documented range 0 to 29"),
              std::string::npos)
        << find(report, "sweep: handler of region record 4")->detail;
}

// A run that begins at a check's subject (where a fresh process goes on) makes the
// rest of that check and what follows it, as a whole run makes them.
TEST(Check, ARunBeginsAtTheSubjectItIsGiven)
{
    const ph::CheckReport& whole = reportFor(fixturePath());
    ph::CheckOptions options;
    // Subjects count from 0, so #1 is the second target of sweep.callbacks, which the report names
    // element #2.
    options.from = ph::CheckCursor{"sweep.callbacks", 1};
    std::vector<std::string> announced;
    // Called before each run of module code with its cursor and name; the log shows where a fresh
    // process would have begun.
    options.onRunning = [&](const ph::CheckCursor& at, const std::string& name) {
        announced.push_back(at.check + " #" + std::to_string(at.subject) + " " + name);
    };
    const ph::CheckReport rest = ph::checkModule(fixturePath(), ph::factsBeside(fixturePath()), options);

    std::vector<std::string> expected;
    bool begun = false;
    std::size_t callbacks = 0;
    // The expected listing is every sweep.install result, because the install always precedes the
    // sweep in a fresh process, then everything from the second callbacks result on. callbacks++
    // == 1 compares before incrementing, so begun turns true at that second result, and the same
    // pass includes it. The expectation relies on each install result coming before that point;
    // one after it would be listed twice.
    for (const ph::CheckResult& result : whole.results) {
        if (result.id == "sweep.install")
            expected.push_back("[" + result.id + "] " + result.name + (result.passed ? "" : " FAILED"));
        if (result.id == "sweep.callbacks" && callbacks++ == 1)
            begun = true;
        if (begun)
            expected.push_back("[" + result.id + "] " + result.name + (result.passed ? "" : " FAILED"));
    }
    // At least three callback results make the starting subject a middle one, with callback
    // results both before and after it.
    ASSERT_GT(callbacks, 2u) << "the fixture has three elements with callbacks";
    EXPECT_EQ(lines(rest), expected) << checks::joined(lines(rest));
    // Module code runs announced: the install, each target from the second on, and
    // the module's freeing after the stage.
    ASSERT_GE(announced.size(), 3u) << checks::joined(announced);
    EXPECT_EQ(announced[0], "sweep.install #0 sweep: the gauge installs");
    EXPECT_EQ(announced[1], "sweep.callbacks #1 sweep: element #2 (string) callback");
    EXPECT_NE(std::find(announced.begin(), announced.end(),
                        "release.unload #2 unloading: the module is gone from the process once the host frees it"),
              announced.end())
        << checks::joined(announced);
}

// The chosen checks give the results a whole run gives them, and nothing else;
// a check they need that fails (the host cannot load the module) is said, as the
// reason they did not run.
TEST(Check, OnlyTheChosenChecksAreReported)
{
    const std::vector<std::string> chosen = {"records.header-version", "regions.fields", "sweep.handlers"};
    ph::CheckOptions options;
    // The selective run is compared with the cached whole run filtered by id. Both sides are
    // sorted, so only the set of lines counts, not their order.
    options.selection = ph::CheckSelection::of(chosen);
    const std::string broken = testModulePath("broken");
    const ph::CheckReport some = ph::checkModule(broken, ph::factsBeside(broken), options);
    std::vector<std::string> expected;
    for (const ph::CheckResult& result : reportFor(broken).results)
        if (std::find(chosen.begin(), chosen.end(), result.id) != chosen.end())
            expected.push_back("[" + result.id + "] " + result.name + (result.passed ? "" : " FAILED"));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> found = lines(some);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // The broken fixture fails its header version and its region records, so more than one chosen
    // check fails.
    EXPECT_GT(some.failed(), 1u) << "the broken fixture fails its version and its region records";

    // sequences.query needs the module loaded. The misaligned module is refused at load, so the
    // report holds only the failed load result that explains why nothing else ran.
    options.selection = ph::CheckSelection::of({"sequences.query"});
    const std::string misaligned = testModulePath("brokenmisaligned");
    const ph::CheckReport none = ph::checkModule(misaligned, ph::factsBeside(misaligned), options);
    EXPECT_EQ(lines(none), std::vector<std::string>{"[sequences.load] host: loads the module FAILED"});
}

TEST(Check, BrokenFixtureFailsTheChecksThatNameItsFaults)
{
    const ph::CheckReport& report = reportFor(testModulePath("broken"));
    struct Case {
        const char* id;
        const char* check;
        const char* detail;
    };
    // Each fault set in the broken fixture is matched by result name, id and a part of the detail.
    // The icon's version 609, first size field 99 and host word 3 come from the code run at load.
    // Region record 3's box starts at x 30 and is 20 wide, reaching 50 on a 40-wide background.
    // The string's text buffer of 3 bytes holds two characters plus the NUL, while the callback
    // copies six bytes. The same icon callback name appears three times because one result
    // collects its crash, its hang and its index 7 against an image count of 2.
    const Case cases[] = {
        {"records.header-version", "header: version 610", "version is 609, not 610 (the header at .data+0x"},
        {"records.header-host-words", "header: host words zero", "host word at offset 60 is 0x3"},
        {"records.header-fields", "header: reserved 0, size fields 100 and 0", "the first size field is 99, not 100"},
        {"elements.host-words", "element #1 (icon): host words zero", "host word at offset 20 is 0x5"},
        {"elements.offset", "element #1 (icon): offset (0,0)", "the offset is (3,3)"},
        {"elements.image-flags", "element #1 (icon): image flags", "the hide bit is set"},
        {"elements.string-fields", "element #2 (string): string fields", "not padded with NUL bytes"},
        {"elements.image-flags", "element #2 (string): image flags",
         "image flags 0x106 carry bits other than 0x1, 0x2, 0x4 and 0x4000"},
        {"sequences.draw", "draw: plotElements(root)", ", plotElements(.data+0x"}, // made twice
        {"regions.fields", "region record 3 (child): fields",
         "reaches outside its group (record 1, 40\u00D730 at (0,0) on the background) (the record at .data+0x"},
        {"regions.fields", "region record 4 (end of parent): fields", "cursor 5 on an end record"},
        {"regions.fields", "region record 5 (end of list): fields", "the reserved word is 0x1"},
        {"sweep.callbacks", "sweep: element #1 (icon) callback", "crash: "},
        {"sweep.callbacks", "sweep: element #1 (icon) callback", "hang: stopped after the time limit"},
        {"sweep.callbacks", "sweep: element #1 (icon) callback", "returned 7, not an image index from 0 to 1"},
        {"sweep.callbacks", "sweep: element #2 (string) callback", "wrote outside its text buffer of 3 bytes"},
        {"sweep.handlers", "sweep: handler of region record 2", "not 0"},
    };
    // ASSERT ends the test at the first result not found by name, since the lines below
    // dereference it.
    for (const Case& c : cases) {
        const ph::CheckResult* result = find(report, c.check);
        ASSERT_NE(result, nullptr) << c.check << " was not checked";
        EXPECT_EQ(result->id, c.id) << c.check;
        EXPECT_FALSE(result->passed) << c.check;
        EXPECT_NE(result->detail.find(c.detail), std::string::npos) << c.check << ": " << result->detail;
    }
    // What the broken fixture gets right still passes.
    for (const char* good : {"exports: exactly ImportTable @1 and Linkage @2", "Linkage: id, routines, zero words, "
                                                                               "header, null",
                             "regions: the list follows the grammar", "kill: unregisterMouseRegions(list, header), "
                                                                      "then killElements(root)"}) {
        // These faults are absent from the plain build: its exports, linkage, region grammar and
        // kill sequence pass. A failure here means a check blames the wrong fault.
        const ph::CheckResult* result = find(report, good);
        ASSERT_NE(result, nullptr) << good;
        EXPECT_TRUE(result->passed) << good << ": " << result->detail;
    }
}

TEST(Check, ModulesTheHostRefusesGetFailedChecksNotACrash)
{
    struct Case {
        std::string path;
        const char* id;
        const char* check;
        const char* detail;
    };
    // Each module is one the host cannot take as it stands. The unknown region kind 7 sits in the
    // second region record, so both the grammar check and the install name it. The misaligned
    // element fails the tree read and the load alike. The patched copies lack the ImportTable
    // export or list the root twice. Every case must produce a failed result with its detail, not
    // an abort of the checker.
    const Case cases[] = {
        {testModulePath("brokenregions"), "regions.grammar", "regions: the list follows the grammar",
         "record 2: unknown kind 7"},
        {testModulePath("brokenregions"), "sweep.install", "sweep: the gauge installs", "unknown kind 7"},
        {testModulePath("brokenmisaligned"), "elements.tree",
         "elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)",
         "is not 8-byte aligned"},
        {testModulePath("brokenmisaligned"), "sequences.load", "host: loads the module", "is not 8-byte aligned"},
        {withoutImportTable(), "exports.present",
         "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present",
         "no export ImportTable at ordinal 1"},
        {rootListedTwice(), "records.header-element-list", "header: element list holds the root, then null",
         "the element list holds more than the root element (the list at .data+0x"},
    };
    for (const Case& c : cases) {
        // Checked fresh rather than through the cache; the patched copies are rewritten each time
        // their helpers run.
        const ph::CheckReport report = ph::checkModule(c.path, ph::factsBeside(c.path));
        const ph::CheckResult* result = find(report, c.check);
        ASSERT_NE(result, nullptr) << c.path << ": " << c.check << " was not checked\n" << failures(report);
        EXPECT_EQ(result->id, c.id) << c.check;
        EXPECT_FALSE(result->passed) << c.path << ": " << c.check;
        EXPECT_NE(result->detail.find(c.detail), std::string::npos) << c.path << ": " << result->detail;
    }
}

TEST(Check, CommandLinePrintsOneLinePerFailedCheckAndTheCount)
{
    std::ostringstream out, err;
    // Exit code 2 stands for a run with failed checks. --only-failed prints only the findings plus
    // the closing count.
    const int code = ph::runCommandLine({"check", "--only-failed", testModulePath("broken")}, out, err);
    EXPECT_EQ(code, 2);
    std::istringstream lines(out.str());
    std::vector<std::string> all;
    // A crash's evidence (registers, stack) follows its FAIL line, indented.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) != 0)
            all.push_back(line);
    ASSERT_GE(all.size(), 2u) << out.str();
    const ph::CheckReport& report = reportFor(testModulePath("broken"));
    EXPECT_EQ(report.warnings(), 0u);
    // The broken fixture has no warnings, so the lines are exactly its failures plus one summary
    // line.
    EXPECT_EQ(all.size(), report.failed() + 1) << out.str();
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(all[i].rfind("FAIL " + testModulePath("broken") + " [", 0), 0u) << all[i];
    // The faults only the broken fixture's records show, as their FAIL lines.
    const std::string prefix = "FAIL " + testModulePath("broken") + " ";
    for (const std::string line :
         {"[records.header-fields] header: reserved 0, size fields 100 and 0: the first size field is 99, not 100",
          "[elements.image-flags] element #2 (string): image flags: image flags 0x106 carry bits other than 0x1, 0x2, "
          "0x4 and 0x4000",
          "[sequences.draw] draw: plotElements(root): plotElements(.data+0x"})
        EXPECT_NE(out.str().find(prefix + line), std::string::npos) << line << "\n" << out.str();
    EXPECT_EQ(all.back(), "checked 1 module(s): " + std::to_string(report.results.size()) + " checks, " +
                              std::to_string(report.failed()) + " failed, 0 warnings");

    std::ostringstream json, jsonErr;
    // Two modules in one JSON run. modules[0] is the first path given, the broken fixture, and it
    // must list every result, not only the failed ones.
    EXPECT_EQ(ph::runCommandLine({"check", "--json", testModulePath("broken"), testModulePath("brokenregions")},
                                 json, jsonErr),
              2);
    const auto parsed = nlohmann::json::parse(json.str());
    ASSERT_EQ(parsed["modules"].size(), 2u);
    EXPECT_EQ(parsed["modules"][0]["failed"], report.failed());
    ASSERT_EQ(parsed["modules"][0]["checks"].size(), report.results.size());
    for (std::size_t i = 0; i < report.results.size(); ++i) {
        const auto& result = parsed["modules"][0]["checks"][i];
        // status is "ok" or "fail" according to passed; warnings and waivers do not arise for this
        // module.
        EXPECT_EQ(result["status"], result["passed"].get<bool>() ? "ok" : "fail") << result.dump();
        EXPECT_EQ(result["id"], report.results[i].id) << result.dump();
        EXPECT_EQ(result["check"], report.results[i].name) << result.dump();
    }
    // The top-level count adds brokenregions' failures to broken's, so it must exceed broken's
    // alone.
    EXPECT_GT(parsed["failed"].get<int>(), static_cast<int>(report.failed()));

    // The chosen checks alone, in the worker as in this process.
    std::ostringstream some, someErr;
    // The --skip pattern removes one header check from those --only picks. The count line then
    // shows six checks, three of them failed: the header version, host words and size field set
    // wrong at load.
    EXPECT_EQ(ph::runCommandLine({"check", "--only", "records.header-*", "--skip", "records.header-inside",
                                  testModulePath("broken")},
                                 some, someErr),
              2)
        << someErr.str();
    EXPECT_EQ(some.str().find("[records.header-inside]"), std::string::npos) << some.str();
    EXPECT_NE(some.str().find("FAIL " + testModulePath("broken") + " [records.header-version] header: version 610: "),
              std::string::npos)
        << some.str();
    EXPECT_NE(some.str().find("checked 1 module(s): 6 checks, 3 failed, 0 warnings\n"), std::string::npos)
        << some.str();

    const std::vector<std::string> gauges = shippedGauges();
    // A shipped gauge, if any was built, must give exit code 0 and print no FAIL line.
    if (!gauges.empty()) {
        std::ostringstream good, goodErr;
        EXPECT_EQ(ph::runCommandLine({"check", modulePath(gauges.front())}, good, goodErr), 0) << good.str();
        EXPECT_EQ(good.str().find("FAIL"), std::string::npos) << good.str();
    }
}

TEST(Check, EachRecordFixtureFailsOnlyTheCheckOfItsFault)
{
    struct Case {
        const char* module;
        const char* check;
        const char* detail;
    };
    const Case cases[] = {
        {"regionnoflags", "region record 2 (child): mouse flags",
         "mouse flags 0 on a child that posts event 0x9001: it responds to no mouse action (the record at .data+0x"},
        {"badcursor", "region record 2 (child): cursor kind",
         "cursor kind 99 is not one the host knows (-1 none, 1 plus, 2 minus, 5 hand) (the record at .data+0x"},
        {"badcursor", "region record 3 (child): cursor kind", "cursor kind -5 is not one the host knows"},
        {"needleoutside", "element #1 (needle): table points on or near the background",
         "row 2 (value 90) points at (5000,-3000), beyond the 40\u00D730 background by more than half its size"},
        {"needleflat", "element #1 (needle): nonlinearity table",
         "row 2 does not increase in value"},
        {"textnone", "element #2 (string): string fields", "maximum characters is 0"},
        {"handlernoflags", "region record 3 (child): mouse flags",
         "mouse flags 0 on a child that has a handler at .text+0x"},
        {"versionsubtype", "version resource: file subtype and file date zero", "file subtype is 0x7, not 0"},
        {"versiondate", "version resource: file subtype and file date zero",
         "file date is 0x1D9A3F2:0x5B7C0000, not 0:0"},
    };
    // expected gathers, per fixture, the names of the results that must fail. badcursor
    // contributes two, one per cursor record.
    std::map<std::string, std::set<std::string>> expected;
    for (const Case& c : cases) {
        expected[c.module].insert(c.check);
        const ph::CheckReport& report = reportFor(testModulePath(c.module));
        const ph::CheckResult* result = find(report, c.check);
        ASSERT_NE(result, nullptr) << c.module << ": " << c.check << " was not checked\n" << failures(report);
        EXPECT_FALSE(result->passed) << c.module << ": " << c.check;
        EXPECT_NE(result->detail.find(c.detail), std::string::npos) << c.module << ": " << result->detail;
    }
    // Each record fixture must fail exactly its listed checks and nothing else.
    for (const auto& [module, checks] : expected)
        EXPECT_EQ(failedNames(reportFor(testModulePath(module))), checks) << module;

    // The same checks pass on every clean module, and each of them ran somewhere.
    std::vector<std::string> clean = {testModulePath("calm"), fixturePath()};
    for (const std::string& gauge : shippedGauges())
        clean.push_back(modulePath(gauge));
    const std::vector<std::string> kinds = {"regions.mouse-flags", "regions.cursor", "elements.needle-points",
                                            "elements.needle-table", "elements.string-fields",
                                            "version.subtype-date"};
    std::map<std::string, int> ran;
    for (const std::string& path : clean)
        for (const ph::CheckResult& result : reportFor(path).results)
            if (std::find(kinds.begin(), kinds.end(), result.id) != kinds.end()) {
                ++ran[result.id];
                EXPECT_TRUE(result.passed) << path << ": " << result.name << ": " << result.detail;
            }
    for (const std::string& kind : kinds)
        EXPECT_GT(ran[kind], 0) << kind << " never ran";
}

// A copy of the calm fixture in a folder of its own with its PE headers patched:
// NX and dynamic base cleared, the base relocation directory emptied, and its .CRT
// section (writable data no record lies in) made executable as well.
std::string unhygienicCopy()
{
    checks::PeFile file = checks::PeFile::read(testModulePath("calm"));
    // 0x140 clears both bits the hygiene warnings name, dynamic base 0x40 and NX compatibility
    // 0x100, and keeps every other characteristic.
    const std::uint32_t dllCharacteristics = file.optional() + checks::peOffset::dllCharacteristics;
    file.put16(dllCharacteristics, static_cast<std::uint16_t>(file.u16(dllCharacteristics) & ~0x140u));
    // Data directory 5 is the base relocation directory of the PE format. Zeroing its address and
    // size words empties it.
    file.put32(file.directory(5), 0);
    file.put32(file.directory(5) + 4, 0);
    const std::uint32_t crt = file.section(".CRT") + checks::peOffset::sectionFlags;
    // 0x20000000 is the PE section flag for executable memory. ORing it in makes .CRT both
    // writable and executable.
    file.put32(crt, file.u32(crt) | 0x20000000u);
    const std::string folder = std::string(PANEL_TEST_DIR) + "/unhygienic";
    // A separate folder keeps the name calm.gau, so the only findings are the four hygiene ones.
    std::filesystem::create_directories(folder);
    return file.write(folder + "/calm.gau");
}

TEST(Check, LoadHygieneWarnsOnAPatchedCopyWithoutFailingIt)
{
    const std::string copy = unhygienicCopy();
    const std::vector<std::pair<std::string, std::string>> warnings = {
        {"[hygiene.writable-code] PE: no section both writable and executable", "section .CRT ("},
        {"[hygiene.relocations] PE: base relocations present", "the base relocation directory is empty"},
        {"[hygiene.nx] PE: NX compatible (DllCharacteristics 0x100)",
         "DllCharacteristics 0x0 lacks NX compatibility (0x100)"},
        {"[hygiene.dynamic-base] PE: dynamic base (DllCharacteristics 0x40)",
         "DllCharacteristics 0x0 lacks dynamic base (0x40)"},
    };
    std::ostringstream out, err;
    // Warnings alone still give exit code 0. --only-failed keeps warn lines along with FAIL lines.
    EXPECT_EQ(ph::runCommandLine({"check", "--only-failed", copy}, out, err), 0) << out.str() << err.str();
    for (const auto& [check, detail] : warnings)
        EXPECT_NE(out.str().find("warn " + copy + " " + check + ": " + detail), std::string::npos)
            << check << "\n" << out.str();
    // The writable-code finding carries evidence; the output is expected to show a byte count at
    // an image offset.
    EXPECT_NE(out.str().find(" bytes at image offset 0x"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("FAIL"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(" 0 failed, 4 warnings\n"), std::string::npos) << out.str();

    const nlohmann::json json = ph::checkJson({reportFor(copy)}, ph::CheckShown::all);
    EXPECT_EQ(json["warnings"], 4);
    EXPECT_EQ(json["failed"], 0);
    int warned = 0;
    for (const auto& item : json["modules"][0]["checks"])
        if (item["status"] == "warn") {
            ++warned;
            EXPECT_TRUE(item["passed"].get<bool>()) << item.dump();
            EXPECT_TRUE(item.contains("detail")) << item.dump();
        }
    EXPECT_EQ(warned, 4);

    // Only the failed checks and the warnings: the passes go, the warnings the
    // count speaks of stay.
    const nlohmann::json onlyFailed = ph::checkJson({reportFor(copy)}, ph::CheckShown::findings);
    EXPECT_EQ(onlyFailed["warnings"], 4);
    std::vector<std::string> listed;
    for (const auto& item : onlyFailed["modules"][0]["checks"])
        listed.push_back(item["status"].get<std::string>());
    EXPECT_EQ(listed, std::vector<std::string>(4, "warn")) << onlyFailed.dump();
}

// Memory and handles kept at every call are a warning naming the target and the
// growth a call, whether the sweep made the calls or, chosen alone, the growth
// check makes its own; a clean module's stay level either way.
TEST(Check, GrowthWithTheCallsIsAWarningOnTheTargetThatGrows)
{
    // Each case holds its report by value: the cached whole-run reports are copied, and the
    // growth-only runs are built here with a selection of sweep.growth alone.
    const std::string leak = testModulePath("leak"), calm = testModulePath("calm");
    ph::CheckOptions alone;
    alone.selection = ph::CheckSelection::of({"sweep.growth"});
    struct Case {
        const char* what;
        ph::CheckReport report;
        bool warns;
    };
    const Case cases[] = {
        {"leak, whole run", reportFor(leak), true},
        {"leak, growth alone", ph::checkModule(leak, ph::factsBeside(leak), alone), true},
        {"calm, whole run", reportFor(calm), false},
        {"calm, growth alone", ph::checkModule(calm, ph::factsBeside(calm), alone), false},
    };
    for (const Case& c : cases) {
        const ph::CheckResult* growth = find(c.report, "sweep: memory and handles stay level over each target's calls");
        ASSERT_NE(growth, nullptr) << c.what << "\n" << checks::joined(lines(c.report));
        EXPECT_EQ(growth->id, "sweep.growth") << c.what;
        // Growth is a warning, never a failure, on both the whole run and the run of that check
        // alone.
        EXPECT_TRUE(growth->passed) << c.what << ": a warning never fails the module";
        EXPECT_EQ(growth->warning, c.warns) << c.what << ": " << growth->detail;
        EXPECT_EQ(c.report.failed(), 0u) << c.what << "\n" << failures(c.report);
        if (!c.warns)
            continue;
        // The detail begins with the target that grew, here the leaking needle's callback.
        EXPECT_EQ(growth->detail.rfind("element #1 (needle) callback over ", 0), 0u)
            << c.what << ": " << growth->detail;
        // A page committed at every call: at least 4096 bytes a call, one handle a call.
        const std::size_t perCall = growth->detail.find(", about ");
        ASSERT_NE(perCall, std::string::npos) << growth->detail;
        EXPECT_GE(std::stoul(growth->detail.substr(perCall + 8)), 4096u) << growth->detail;
        EXPECT_NE(growth->detail.find(" bytes a call, open handles grew by "), std::string::npos) << growth->detail;
        EXPECT_NE(growth->detail.find(", about one a call"), std::string::npos) << growth->detail;
        // Only the needle callback leaks; a mention of the string target would mean growth was
        // blamed on the wrong target.
        EXPECT_EQ(growth->detail.find("string"), std::string::npos) << c.what << ": only the needle leaks";
    }
}

} // namespace

// ---------------------------------------------------------------- waivers, the baseline, order

namespace {

// The lines of `text` that hold `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    // Splits on newlines and keeps the whole lines that contain part anywhere.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace

TEST(Check, AWaiverAcceptsAFailureWithItsReasonUntilItExpires)
{
    // A copy of regionnoflags (it fails regions.mouse-flags alone) with the waivers
    // file found beside it.
    const std::string folder = std::string(PANEL_TEST_DIR) + "/waived";
    std::filesystem::create_directories(folder);
    const std::string copy =
        checks::writeFile(folder + "/regionnoflags.gau", checks::readFile(testModulePath("regionnoflags")));
    const std::string waivers = checks::writeFile(folder + "/panelhost-waivers.txt",
                                                  [] {
                                                      // The second line waives the mouse-flags failure
                                                      // until the end of its stated day. The third waives
                                                      // sweep checks for calm.gau, which is not in the
                                                      // run, so it matches nothing and draws a warning.
                                                      const std::string text =
                                                          "# faults this folder accepts\n"
                                                          "waive regions.mouse-* in regionnoflags.gau until "
                                                          "2027-06-30 because \"the fixture is built to fail\"\n"
                                                          "waive sweep.* in calm.gau because \"calm fails nothing\"\n";
                                                      return std::vector<char>(text.begin(), text.end());
                                                  }());
    const std::string line = copy + " [regions.mouse-flags] region record 2 (child): mouse flags: mouse flags 0 on a "
                                    "child that posts event 0x9001";
    struct Case {
        const char* today;
        int code;
        std::string shown; // the failure's line, as the run shows it
        const char* count;
    };
    // The stated last day itself is still waived, with exit code 0. The day after it, the failure
    // counts again, with exit code 2, and its line names the expired waiver and its reason.
    const Case cases[] = {
        {"2027-06-30", 0, "WAIVED " + line, " 0 failed, 0 warnings, 1 waived\n"},
        {"2027-07-01", 2, "FAIL " + line, " 1 failed, 0 warnings\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(ph::runCommandLine({"check", "--only", "regions.*", "--today", c.today, copy}, out, err), c.code)
            << out.str() << err.str();
        const std::vector<std::string> shown = linesWith(out.str(), "[regions.mouse-flags] region record 2 ");
        ASSERT_EQ(shown.size(), 1u) << out.str();
        EXPECT_EQ(shown[0].rfind(c.shown, 0), 0u) << shown[0];
        if (c.code == 0)
            EXPECT_NE(shown[0].find(" (the fixture is built to fail)"), std::string::npos) << shown[0];
        else
            EXPECT_NE(shown[0].find("(the waiver at " + waivers + ":2 expired on 2027-06-30: the fixture is built to "
                                    "fail)"),
                      std::string::npos)
                << shown[0];
        EXPECT_NE(out.str().find(c.count), std::string::npos) << out.str();
        // Both runs warn on stderr about the unused third line, naming the file and that line.
        EXPECT_EQ(err.str(), "panelhost: warning: " + waivers +
                                 ":3: the waiver of sweep.* in calm.gau matches no failure\n");
    }

    // In JSON, named with --waivers: the status, the reason, and the waiver that matched nothing.
    std::ostringstream json, jsonErr;
    // With --waivers naming the file, the original fixture is matched by its file name alone. The
    // waived result has passed true, keeps its reason, and the unused waiver is listed.
    ASSERT_EQ(ph::runCommandLine({"check", "--json", "--only", "regions.mouse-flags", "--waivers", waivers, "--today",
                                  "2026-01-01", testModulePath("regionnoflags")},
                                 json, jsonErr),
              0)
        << json.str() << jsonErr.str();
    const auto parsed = nlohmann::json::parse(json.str());
    EXPECT_EQ(parsed["failed"], 0);
    EXPECT_EQ(parsed["waived"], 1);
    int waived = 0;
    for (const auto& result : parsed["modules"][0]["checks"])
        if (result["status"] == "waived") {
            ++waived;
            EXPECT_EQ(result["waiver"], "the fixture is built to fail");
            EXPECT_TRUE(result["passed"].get<bool>());
        }
    EXPECT_EQ(waived, 1) << json.str();
    EXPECT_EQ(parsed["unmatchedWaivers"].size(), 1u) << json.str();
}

TEST(Check, ABadWaiversFileOrBaselineIsOneLineBeforeAnyWork)
{
    struct Case {
        const char* text;    // the waivers file, or the baseline with `baseline`
        bool baseline;
        std::string message; // the line after "panelhost: " and the file's name
    };
    // Each bad file must end the run with exit code 1, one stderr line naming the file (and the
    // line where one applies), and nothing on stdout, before any module is checked. 2027-02-30 is
    // rejected as no real date, even though it has the right form. An empty reason is treated like
    // a missing one. A baseline must be a JSON check report whose every check has a text "check".
    const Case cases[] = {
        {"waive records.nothing in *.gau because \"why\"\n", false,
         ":1: no check matches \"records.nothing\" (panelhost check --list lists them)"},
        {"# no reason\nwaive sweep.* in *.gau\n", false,
         ":2: a waiver needs a reason: ... because \"why the failure is accepted\""},
        {"waive sweep.* in *.gau until 2027-02-30 because \"why\"\n", false,
         ":1: \"2027-02-30\" is not a date: a waiver's last day reads YYYY-MM-DD, e.g. 2027-03-31"},
        {"waive sweep.* in *.gau because \"\"\n", false,
         ":1: a waiver needs a reason: ... because \"why the failure is accepted\""},
        {"waive sweep.* calm.gau because \"why\"\n", false,
         ":1: a waiver reads waive CHECKS in MODULES [until YYYY-MM-DD] because \"REASON\""},
        {"checked 1 module(s)\n", true, ": not a check report: not JSON (write one with panelhost check --json)"},
        {"{\"modules\": [{\"module\": \"calm.gau\", \"checks\": [{\"id\": \"file.name\", \"status\": \"fail\"}]}]}", true,
         ": not a check report: modules[0].checks[0] has no text \"check\""},
    };
    for (const Case& c : cases) {
        // The baseline flag picks both the file name and, below, the option that reads it.
        const std::string file = writeTestFile(c.baseline ? "baseline.json" : "waivers.txt", c.text);
        std::ostringstream out, err;
        EXPECT_EQ(ph::runCommandLine({"check", c.baseline ? "--baseline" : "--waivers", file, testModulePath("calm")},
                                     out, err),
                  1)
            << c.text;
        EXPECT_EQ(err.str(), "panelhost: " + file + c.message + "\n") << c.text;
        EXPECT_EQ(out.str(), "") << c.text;
    }
}

TEST(Check, ABaselineFailsARunOnNewFailuresAloneAndNamesThoseGone)
{
    // The first run: badcursor and a calm whose header lists the root twice. Then
    // calm is mended (the unhygienic copy fails nothing) and regionnoflags joins.
    const std::vector<std::string> only = {"--only", "records.*", "--only", "regions.*"};
    std::vector<std::string> first = {"check", "--json"};
    first.insert(first.end(), only.begin(), only.end());
    // The first run's JSON becomes the baseline: badcursor's cursor failures and the root listed
    // twice in calm.gau.
    first.insert(first.end(), {testModulePath("badcursor"), rootListedTwice()});
    std::ostringstream json, jsonErr;
    ASSERT_EQ(ph::runCommandLine(first, json, jsonErr), 2) << json.str() << jsonErr.str();
    const std::string baseline = writeTestFile("baseline-first.json", json.str());

    std::vector<std::string> second = {"check", "--only-failed", "--baseline", baseline};
    second.insert(second.end(), only.begin(), only.end());
    // The second run keeps badcursor, swaps in the hygiene copy, also named calm.gau, whose
    // records pass, and adds regionnoflags. Only the regionnoflags failure is new to the baseline,
    // so it is the single FAIL line and gives exit code 2.
    second.insert(second.end(), {testModulePath("badcursor"), unhygienicCopy(), testModulePath("regionnoflags")});
    std::ostringstream out, err;
    EXPECT_EQ(ph::runCommandLine(second, out, err), 2) << out.str() << err.str();
    const std::vector<std::string> failed = linesWith(out.str(), "FAIL ");
    ASSERT_EQ(failed.size(), 1u) << out.str();
    EXPECT_EQ(failed[0].rfind("FAIL " + testModulePath("regionnoflags") + " [regions.mouse-flags] ", 0), 0u)
        << failed[0];
    // badcursor's two cursor failures are in the baseline, so they print as known instead of FAIL.
    EXPECT_EQ(linesWith(out.str(), "known " + testModulePath("badcursor") + " [regions.cursor] ").size(), 2u)
        << out.str();
    // What the mended calm no longer fails, and nothing of the others.
    const std::vector<std::string> fixed = linesWith(out.str(), "fixed since the baseline: ");
    // Every fixed line must belong to calm.gau; the match goes by file name, since the copy lives
    // in another folder.
    EXPECT_EQ(fixed.size(), linesWith(out.str(), "fixed since the baseline: calm.gau [").size()) << out.str();
    EXPECT_NE(out.str().find("fixed since the baseline: calm.gau [records.header-element-list] header: element list "
                             "holds the root, then null\n"),
              std::string::npos)
        << out.str();

    // Without the new module, nothing fails the run.
    second.pop_back();
    std::ostringstream mended, mendedErr;
    EXPECT_EQ(ph::runCommandLine(second, mended, mendedErr), 0) << mended.str() << mendedErr.str();
}

TEST(Check, TheSameSeedGivesTheSameOrderAndAnotherSeedAnother)
{
    // The order itself: a permutation, repeated by its seed, stream and round.
    const ph::CheckOrder seven{1, true, 7}, eight{1, true, 8};
    const std::vector<std::size_t> order = ph::roundOrder(seven, "sweep.callbacks", 0, 40);
    // Forty distinct values in forty places show the order repeats no index.
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 40u);
    // The same seed, check and round give the same order. Changing the seed, the round or the
    // check each gives another.
    EXPECT_EQ(ph::roundOrder(seven, "sweep.callbacks", 0, 40), order);
    EXPECT_NE(ph::roundOrder(eight, "sweep.callbacks", 0, 40), order);
    EXPECT_NE(ph::roundOrder(seven, "sweep.callbacks", 1, 40), order);
    EXPECT_NE(ph::roundOrder(seven, "sweep.handlers", 0, 40), order);

    // A run: the routines twice over in each round's order, the seed said first.
    auto run = [](const char* seed) {
        std::ostringstream out, err;
        EXPECT_EQ(ph::runCommandLine({"check", "--only", "sequences.*", "--repeat", "2", "--shuffle", "--seed", seed,
                                      testModulePath("calm")},
                                     out, err),
                  0)
            << out.str() << err.str();
        EXPECT_EQ(linesWith(out.str(), "check: order shuffled with seed ").size(), 1u) << out.str();
        std::vector<std::string> routines;
        // Each routine line is cut from " [" on, so the comparison covers the check, round and
        // routine but not the text before the bracket.
        for (const std::string& line : linesWith(out.str(), "] round "))
            routines.push_back(line.substr(line.find(" [")));
        return routines;
    };
    const std::vector<std::string> first = run("7");
    // Two rounds give ten lines. The first line is a sequences check in round 1/2, and the tenth
    // is in round 2/2.
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first[0].find("[sequences."), 1u) << first[0];
    EXPECT_NE(first[0].find("] round 1/2: "), std::string::npos) << first[0];
    EXPECT_NE(first[9].find("] round 2/2: "), std::string::npos) << first[9];
    // The same seed repeats the whole listing; seed 8 must change it.
    EXPECT_EQ(run("7"), first);
    EXPECT_NE(run("8"), first);
}
namespace {

// What a pipeline reads of one check run, made from result values alone: the
// JUnit file and the report from the same results.
TEST(CheckReports, TheFilesHoldWhatAModulesDetailHoldsAndStayWellFormed)
{
    ph::CheckReport report;
    report.module = "my gauges/o'dd.gau";
    report.path = "/ci/my gauges/o'dd.gau";
    // A detail with markup, a control byte and bytes that are no UTF-8 (a module's
    // own text), a warning, and a death.
    report.results = {
        {"records.header-name", "header: name equals the file name", false, false, "name \"<a&b>\"\x01\xFF\xC0\x80"},
        {"records.header-name", "header: second subject", true, false, ""},
        {"hygiene.nx", "hygiene: NX", true, true, "no NX bit"},
        {"sequences.update", "update: updateElements(root)", false, false, "the module exited the process"},
    };
    // The two header-name subjects take 0.25 and 0.5 seconds, so that id's case totals 0.75, as
    // the JUnit time and the JSON seconds below expect.
    report.results[0].seconds = 0.25;
    report.results[1].seconds = 0.5;
    // Marks the fourth result as a death of the worker; its detail becomes the cause listed under
    // workerDeaths.
    report.results[3].workerDied = true;
    const ph::CheckRunFacts run{"1.2.3", "abc", "panelhost check", ""};

    const std::string xml = ph::checkJunitXml({report}, run);
    // Markup characters become entities. The control byte \x01 and each of \xFF, \xC0 and \x80
    // become one U+FFFD apiece (EF BF BD in UTF-8), four in all, because an overlong pair is no
    // valid UTF-8.
    EXPECT_NE(xml.find("&quot;&lt;a&amp;b&gt;&quot;\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos)
        << "the control byte and each byte of no UTF-8 become U+FFFD:\n" << xml;
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    EXPECT_EQ(xml.find("\xFF"), std::string::npos);
    // One test case per distinct id gives three. Failures are two: header-name, failed by one of
    // its subjects, and sequences.update. The apostrophe in the module's name is escaped as &apos;
    // inside attributes.
    EXPECT_NE(xml.find("<testsuite name=\"my gauges/o&apos;dd.gau\" tests=\"3\" failures=\"2\""), std::string::npos)
        << "one case per check identifier, a failure per failed one:\n" << xml;
    EXPECT_NE(xml.find("<testcase name=\"records.header-name\" classname=\"my gauges/o&apos;dd.gau\" time=\"0.750\">"),
              std::string::npos) << xml;
    // The repeat command quotes the module for a shell.
    EXPECT_EQ(ph::repeatCommand(run, report, "hygiene.nx"), "panelhost check 'my gauges/o'\\''dd.gau' --only hygiene.nx");

    const nlohmann::json json = ph::checkReportJson({report}, run);
    EXPECT_EQ(json["schemaVersion"], ph::checkReportSchemaVersion);
    EXPECT_EQ(json["tool"]["version"], "1.2.3");
    const nlohmann::json& module = json["modules"][0];
    EXPECT_EQ(module["failed"], 2);
    EXPECT_EQ(module["warnings"], 1);
    // No digest was given for the report, so the sha256 field is null rather than absent.
    EXPECT_TRUE(module["sha256"].is_null()) << "no digest was taken";
    ASSERT_EQ(module["checkIds"].size(), 3u);
    EXPECT_EQ(module["checkIds"][0]["outcome"], "fail");
    EXPECT_DOUBLE_EQ(module["checkIds"][0]["seconds"].get<double>(), 0.75);
    EXPECT_EQ(module["checkIds"][1]["outcome"], "warn");
    ASSERT_EQ(module["workerDeaths"].size(), 1u);
    EXPECT_EQ(module["workerDeaths"][0]["cause"], "the module exited the process");
    // What --json prints of the module is in the report whole.
    const nlohmann::json printed = ph::checkJson({report}, ph::CheckShown::all)["modules"][0];
    // Every field the --json output prints for the module, and every field of each printed check,
    // must appear with the same value in the report file. The file may add more.
    for (const auto& [key, value] : printed.items())
        if (key != "checks")
            EXPECT_EQ(module[key], value) << key;
    for (std::size_t i = 0; i < printed["checks"].size(); ++i)
        for (const auto& [key, value] : printed["checks"][i].items())
            EXPECT_EQ(module["checks"][i][key], value) << key;

    const std::string markdown = ph::checkSummaryMarkdown({report}, run);
    // The markdown row keeps the module's name as is, with its counts 4, 2 and 1. A repeat line is
    // given for the failed sequences.update check, quoted for a shell as repeatCommand quotes it.
    EXPECT_NE(markdown.find("| my gauges/o'dd.gau | 4 | 2 | 1 | 0 |"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("  repeat: panelhost check 'my gauges/o'\\''dd.gau' --only sequences.update\n"),
              std::string::npos) << markdown;
}

} // namespace
