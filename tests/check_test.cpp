// panelhost check: every shipped module passes every check; the fixture fails only
// the sweeps of the callbacks and the handler that misbehave; the broken fixtures
// fail the checks that name their faults, each record fixture fails the one check
// of its fault, patched copies of a clean module get load-hygiene warnings without
// failing, and a module the host refuses outright gets failed checks, not a crash.
#include "judge/check.h"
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string failures(const ph::CheckReport& report)
{
    std::string text;
    for (const ph::CheckItem& item : report.items)
        if (!item.passed)
            text += item.name + ": " + item.detail + "\n";
    return text;
}

const ph::CheckItem* find(const ph::CheckReport& report, const std::string& name)
{
    for (const ph::CheckItem& item : report.items)
        if (item.name == name)
            return &item;
    return nullptr;
}

// One full check per module, shared by every test that reads it: each costs
// seconds under emulation.
const ph::CheckReport& reportFor(const std::string& path)
{
    static std::map<std::string, ph::CheckReport> reports;
    auto found = reports.find(path);
    if (found == reports.end())
        found = reports.emplace(path, ph::checkModule(path, ph::factsBeside(path))).first;
    return found->second;
}

std::set<std::string> failedNames(const ph::CheckReport& report)
{
    std::set<std::string> names;
    for (const ph::CheckItem& item : report.items)
        if (!item.passed)
            names.insert(item.name);
    return names;
}

// A copy of the fixture whose export ImportTable goes by another name.
std::string withoutImportTable()
{
    std::vector<char> bytes = checks::readFile(fixturePath());
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t name = text.find(std::string("ImportTable\0", 12));
    if (name == std::string::npos)
        return fixturePath();
    bytes[name + 10] = 'f';
    return checks::writeFile(std::string(PANEL_TEST_DIR) + "/no-import-table.gau", bytes);
}

TEST(Check, EveryShippedModulePassesEveryCheck)
{
    for (const std::string& gauge : shippedGauges()) {
        const ph::CheckReport& report = reportFor(modulePath(gauge));
        EXPECT_EQ(report.failed(), 0u) << gauge << ":\n" << failures(report);
        EXPECT_EQ(report.warnings(), 0u) << gauge << ":\n" << ph::checkText({report}, true);
        EXPECT_GT(report.items.size(), 40u) << gauge << ": the checks ran";
        EXPECT_NE(find(report, "install: installElements(root, word), installMouseRegions(list, header, image word "
                               "+ 4), registerMouseRegions(list, header)"),
                  nullptr)
            << gauge;
    }
}

TEST(Check, FixtureFailsOnlyTheSweepsOfWhatMisbehaves)
{
    // The fixture's callbacks misbehave when token 0x7F asks them to, and its
    // handler posts the y it is given, outside the rows of the gauge.
    const ph::CheckReport& report = reportFor(fixturePath());
    EXPECT_EQ(failedNames(report), (std::set<std::string>{"sweep: element #2 (string) callback",
                                                          "sweep: element #3 (icon) callback",
                                                          "sweep: handler of region record 4"}))
        << failures(report);
    EXPECT_NE(find(report, "sweep: element #3 (icon) callback")->detail.find("0x7F="), std::string::npos)
        << "the failing input is named";
    EXPECT_NE(find(report, "sweep: handler of region record 4")->detail.find("outside its documented range 0 to 29"),
              std::string::npos)
        << find(report, "sweep: handler of region record 4")->detail;
}

TEST(Check, BrokenFixtureFailsTheChecksThatNameItsFaults)
{
    const ph::CheckReport& report = reportFor(testModulePath("broken"));
    struct Case {
        const char* check;
        const char* detail;
    };
    const Case cases[] = {
        {"header: version 610", "version is 609, not 610 (the header at .data+0x"},
        {"header: host words zero", "host word at offset 60 is 0x3"},
        {"header: reserved 0, size fields 100 and 0", "the first size field is 99, not 100"},
        {"element #1 (icon): host words zero", "host word at offset 20 is 0x5"},
        {"element #1 (icon): offset (0,0)", "the offset is (3,3)"},
        {"element #1 (icon): image flags", "the hide bit is set"},
        {"element #2 (string): string fields", "not padded with NUL bytes"},
        {"element #2 (string): image flags", "image flags 0x106 carry bits other than 0x1, 0x2, 0x4 and 0x4000"},
        {"draw: plotElements(root)", ", plotElements(.data+0x"}, // made twice
        {"region record 3 (child): fields", "reaches outside its group (record 1, 40\u00D730 at (0,0) on the background) "
                                            "(the record at .data+0x"},
        {"region record 4 (end of parent): fields", "cursor 5 on an end record"},
        {"region record 5 (end of list): fields", "the reserved word is 0x1"},
        {"sweep: element #1 (icon) callback", "crash: "},
        {"sweep: element #1 (icon) callback", "hang: stopped after the time limit"},
        {"sweep: element #1 (icon) callback", "returned 7, not an image index from 0 to 1"},
        {"sweep: element #2 (string) callback", "wrote outside its text buffer of 3 bytes"},
        {"sweep: handler of region record 2", "not 0"},
    };
    for (const Case& c : cases) {
        const ph::CheckItem* item = find(report, c.check);
        ASSERT_NE(item, nullptr) << c.check << " was not checked";
        EXPECT_FALSE(item->passed) << c.check;
        EXPECT_NE(item->detail.find(c.detail), std::string::npos) << c.check << ": " << item->detail;
    }
    // What the broken fixture gets right still passes.
    for (const char* good : {"exports: exactly ImportTable @1 and Linkage @2", "Linkage: id, routines, zero words, "
                                                                               "header, null",
                             "regions: the list follows the grammar", "kill: unregisterMouseRegions(list, header), "
                                                                      "then killElements(root)"}) {
        const ph::CheckItem* item = find(report, good);
        ASSERT_NE(item, nullptr) << good;
        EXPECT_TRUE(item->passed) << good << ": " << item->detail;
    }
}

TEST(Check, ModulesTheHostRefusesGetFailedChecksNotACrash)
{
    struct Case {
        std::string path;
        const char* check;
        const char* detail;
    };
    const Case cases[] = {
        {testModulePath("brokenregions"), "regions: the list follows the grammar", "record 2: unknown kind 7"},
        {testModulePath("brokenregions"), "sweep: the gauge installs", "unknown kind 7"},
        {testModulePath("brokenmisaligned"),
         "elements: the tree can be read (kinds, sizes, 8-byte alignment, pointers inside the module)",
         "is not 8-byte aligned"},
        {testModulePath("brokenmisaligned"), "host: loads the module", "is not 8-byte aligned"},
        {withoutImportTable(), "exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present",
         "no export ImportTable at ordinal 1"},
    };
    for (const Case& c : cases) {
        const ph::CheckReport report = ph::checkModule(c.path, ph::factsBeside(c.path));
        const ph::CheckItem* item = find(report, c.check);
        ASSERT_NE(item, nullptr) << c.path << ": " << c.check << " was not checked\n" << failures(report);
        EXPECT_FALSE(item->passed) << c.path << ": " << c.check;
        EXPECT_NE(item->detail.find(c.detail), std::string::npos) << c.path << ": " << item->detail;
    }
}

TEST(Check, CommandLinePrintsOneLinePerFailedCheckAndTheCount)
{
    std::ostringstream out, err;
    const int code = ph::runCommandLine({"check", "--only-failed", testModulePath("broken")}, out, err);
    EXPECT_EQ(code, 2);
    std::istringstream lines(out.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_GE(all.size(), 2u) << out.str();
    const ph::CheckReport& report = reportFor(testModulePath("broken"));
    EXPECT_EQ(report.warnings(), 0u);
    EXPECT_EQ(all.size(), report.failed() + 1) << out.str();
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(all[i].rfind("FAIL " + testModulePath("broken") + ": ", 0), 0u) << all[i];
    // The faults only the broken fixture's records show, as their FAIL lines.
    const std::string prefix = "FAIL " + testModulePath("broken") + ": ";
    for (const std::string line : {"header: reserved 0, size fields 100 and 0: the first size field is 99, not 100",
                                    "element #2 (string): image flags: image flags 0x106 carry bits other than 0x1, "
                                    "0x2, 0x4 and 0x4000",
                                    "draw: plotElements(root): plotElements(.data+0x"})
        EXPECT_NE(out.str().find(prefix + line), std::string::npos) << line << "\n" << out.str();
    EXPECT_EQ(all.back(), "checked 1 module(s): " + std::to_string(report.items.size()) + " checks, " +
                              std::to_string(report.failed()) + " failed, 0 warnings");

    std::ostringstream json, jsonErr;
    EXPECT_EQ(ph::runCommandLine({"check", "--json", testModulePath("broken"), testModulePath("brokenregions")},
                                 json, jsonErr),
              2);
    const auto parsed = nlohmann::json::parse(json.str());
    ASSERT_EQ(parsed["modules"].size(), 2u);
    EXPECT_EQ(parsed["modules"][0]["failed"], report.failed());
    for (const auto& item : parsed["modules"][0]["checks"])
        EXPECT_EQ(item["status"], item["passed"].get<bool>() ? "ok" : "fail") << item.dump();
    EXPECT_GT(parsed["failed"].get<int>(), static_cast<int>(report.failed()));

    const std::vector<std::string> gauges = shippedGauges();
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
        {"versionsubtype", "version resource: file subtype and file date zero", "file subtype is 0x7, not 0"},
        {"versiondate", "version resource: file subtype and file date zero",
         "file date is 0x1D9A3F2:0x5B7C0000, not 0:0"},
    };
    std::map<std::string, std::set<std::string>> expected;
    for (const Case& c : cases) {
        expected[c.module].insert(c.check);
        const ph::CheckReport& report = reportFor(testModulePath(c.module));
        const ph::CheckItem* item = find(report, c.check);
        ASSERT_NE(item, nullptr) << c.module << ": " << c.check << " was not checked\n" << failures(report);
        EXPECT_FALSE(item->passed) << c.module << ": " << c.check;
        EXPECT_NE(item->detail.find(c.detail), std::string::npos) << c.module << ": " << item->detail;
    }
    for (const auto& [module, checks] : expected)
        EXPECT_EQ(failedNames(reportFor(testModulePath(module))), checks) << module;

    // The same checks pass on every clean module, and each of them ran somewhere.
    std::vector<std::string> clean = {testModulePath("calm"), fixturePath()};
    for (const std::string& gauge : shippedGauges())
        clean.push_back(modulePath(gauge));
    const std::vector<std::string> kinds = {": mouse flags", ": cursor kind", ": table points on or near the background",
                                            "version resource: file subtype and file date zero"};
    std::map<std::string, int> ran;
    for (const std::string& path : clean)
        for (const ph::CheckItem& item : reportFor(path).items)
            for (const std::string& kind : kinds)
                if (item.name.find(kind) != std::string::npos) {
                    ++ran[kind];
                    EXPECT_TRUE(item.passed) << path << ": " << item.name << ": " << item.detail;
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
    const std::uint32_t dllCharacteristics = file.optional() + checks::peOffset::dllCharacteristics;
    file.put16(dllCharacteristics, static_cast<std::uint16_t>(file.u16(dllCharacteristics) & ~0x140u));
    file.put32(file.directory(5), 0);
    file.put32(file.directory(5) + 4, 0);
    const std::uint32_t crt = file.section(".CRT") + checks::peOffset::sectionFlags;
    file.put32(crt, file.u32(crt) | 0x20000000u);
    const std::string folder = std::string(PANEL_TEST_DIR) + "/unhygienic";
    std::filesystem::create_directories(folder);
    return file.write(folder + "/calm.gau");
}

TEST(Check, LoadHygieneWarnsOnAPatchedCopyWithoutFailingIt)
{
    const std::string copy = unhygienicCopy();
    const std::vector<std::pair<std::string, std::string>> warnings = {
        {"PE: no section both writable and executable", "section .CRT ("},
        {"PE: base relocations present", "the base relocation directory is empty"},
        {"PE: NX compatible (DllCharacteristics 0x100)", "DllCharacteristics 0x0 lacks NX compatibility (0x100)"},
        {"PE: dynamic base (DllCharacteristics 0x40)", "DllCharacteristics 0x0 lacks dynamic base (0x40)"},
    };
    std::ostringstream out, err;
    EXPECT_EQ(ph::runCommandLine({"check", "--only-failed", copy}, out, err), 0) << out.str() << err.str();
    for (const auto& [check, detail] : warnings)
        EXPECT_NE(out.str().find("warn " + copy + ": " + check + ": " + detail), std::string::npos)
            << check << "\n" << out.str();
    EXPECT_NE(out.str().find(" bytes at image offset 0x"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("FAIL"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(" 0 failed, 4 warnings\n"), std::string::npos) << out.str();

    const nlohmann::json json = ph::checkJson({reportFor(copy)}, false);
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
}

} // namespace
