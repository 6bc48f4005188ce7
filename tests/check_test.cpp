// panelhost check: every shipped module passes every check; the fixture fails only
// the sweeps of the callbacks and the handler that misbehave; the broken fixtures
// fail the checks that name their faults, and a module the host refuses outright
// gets failed checks, not a crash.
#include "judge/check.h"
#include "checks.h"
#include "cli/cli.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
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
        const ph::CheckReport report = ph::checkModule(modulePath(gauge), ph::factsBeside(modulePath(gauge)));
        EXPECT_EQ(report.failed(), 0u) << gauge << ":\n" << failures(report);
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
    const ph::CheckReport report = ph::checkModule(fixturePath(), ph::factsBeside(fixturePath()));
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
    const ph::CheckReport report = ph::checkModule(testModulePath("broken"), ph::factsBeside(testModulePath("broken")));
    struct Case {
        const char* check;
        const char* detail;
    };
    const Case cases[] = {
        {"header: version 610", "version is 609, not 610"},
        {"header: host words zero", "host word at offset 60 is 0x3"},
        {"header: reserved 0, size fields 100 and 0", "the first size field is 99, not 100"},
        {"element #1 (icon): host words zero", "host word at offset 20 is 0x5"},
        {"element #1 (icon): offset (0,0)", "the offset is (3,3)"},
        {"element #1 (icon): image flags", "the hide bit is set"},
        {"element #2 (string): string fields", "not padded with NUL bytes"},
        {"element #2 (string): image flags", "image flags 0x106 carry bits other than 0x1, 0x2, 0x4 and 0x4000"},
        {"draw: plotElements(root)", ", slot 29(0x"}, // plotElements made twice
        {"region record 3 (child): fields", "reaches outside its group (record 1)"},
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
    const ph::CheckReport report = ph::checkModule(testModulePath("broken"), ph::factsBeside(testModulePath("broken")));
    EXPECT_EQ(all.size(), report.failed() + 1) << out.str();
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        EXPECT_EQ(all[i].rfind("FAIL " + testModulePath("broken") + ": ", 0), 0u) << all[i];
    // The faults only the broken fixture's records show, as their FAIL lines.
    const std::string prefix = "FAIL " + testModulePath("broken") + ": ";
    for (const std::string line : {"header: reserved 0, size fields 100 and 0: the first size field is 99, not 100",
                                    "element #2 (string): image flags: image flags 0x106 carry bits other than 0x1, "
                                    "0x2, 0x4 and 0x4000",
                                    "draw: plotElements(root): slot 29(0x"})
        EXPECT_NE(out.str().find(prefix + line), std::string::npos) << line << "\n" << out.str();
    EXPECT_EQ(all.back(), "checked 1 module(s): " + std::to_string(report.items.size()) + " checks, " +
                              std::to_string(report.failed()) + " failed");

    std::ostringstream json, jsonErr;
    EXPECT_EQ(ph::runCommandLine({"check", "--json", testModulePath("broken"), testModulePath("brokenregions")},
                                 json, jsonErr),
              2);
    const auto parsed = nlohmann::json::parse(json.str());
    ASSERT_EQ(parsed["modules"].size(), 2u);
    EXPECT_EQ(parsed["modules"][0]["failed"], report.failed());
    EXPECT_GT(parsed["failed"].get<int>(), static_cast<int>(report.failed()));

    const std::vector<std::string> gauges = shippedGauges();
    if (!gauges.empty()) {
        std::ostringstream good, goodErr;
        EXPECT_EQ(ph::runCommandLine({"check", modulePath(gauges.front())}, good, goodErr), 0) << good.str();
        EXPECT_EQ(good.str().find("FAIL"), std::string::npos) << good.str();
    }
}

} // namespace
