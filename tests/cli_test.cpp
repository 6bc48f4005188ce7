// The panelhost command line, run in-process: what info and run print for the
// fixture, and one-line errors with a non-zero exit for bad input.
#include "cli/cli.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

Outcome panelhost(std::vector<std::string> arguments)
{
    std::ostringstream out, err;
    const int code = ph::runCommandLine(arguments, out, err);
    return {code, out.str(), err.str()};
}

TEST(CommandLine, InfoShowsTreeRegionsBitmapsAndVersion)
{
    const Outcome run = panelhost({"info", fixturePath()});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* part : {"header    version 610, name \"fixture\", size fields 100 0",
                             "#0 static bitmap 0x1000 at (0,0) flags 0x1",
                             "#1 needle bitmap 0x2000 at (20,15) offset (4,4) flags 0x7 var 0x100",
                             "#3 icon bitmap 0x4000 at (0,20)", "images 2",
                             "4 child (11,0 9x30) stored (11,0 9x30) cursor 5", "event 0x9001",
                             "0x4003 8x8 8-bit uncompressed language 1033", "ProductName \"fixture\""})
        EXPECT_NE(run.out.find(part), std::string::npos) << "missing: " << part << "\n" << run.out;
}

TEST(CommandLine, RunSetsVariablesUpdatesAndClicks)
{
    const Outcome run = panelhost({"run", fixturePath(), "--set", "0x101=12.7", "--set", "256=45", "--click", "15,7",
                               "--click", "5,5", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["elements"][1]["value"], 90.0);
    EXPECT_EQ(json["elements"][2]["text"], " 12");
    ASSERT_EQ(json["events"].size(), 2u);
    EXPECT_EQ(json["events"][0]["eventId"], 0x9002);
    EXPECT_EQ(json["events"][0]["value"], 7);
    EXPECT_EQ(json["events"][1]["eventId"], 0x9001);
}

TEST(CommandLine, BadInputGetsOneLineAndExitOne)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"run", fixturePath(), "--set", "0x10Q=1"}, "token \"0x10Q\""},
        {{"run", fixturePath(), "--set", "0x101=abc"}, "value \"abc\" is not a number"},
        {{"run", fixturePath(), "--set", "0x101"}, "expected TOKEN=VALUE"},
        {{"run", fixturePath(), "--click", "3;4"}, "expected X,Y"},
        {{"run", fixturePath(), "--bogus"}, "--bogus"},
        {{"frobnicate"}, "frobnicate"},
        {{"info", std::string(PANEL_TEST_DIR) + "/missing.gau"}, "missing.gau: cannot open the file"},
    };
    for (const auto& [arguments, expected] : cases) {
        const Outcome run = panelhost(arguments);
        EXPECT_EQ(run.code, 1) << expected;
        EXPECT_NE(run.err.find(expected), std::string::npos) << "expected \"" << expected << "\" in: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST(CommandLine, RunExitsTwoWhenTheGaugeBreaksAGuard)
{
    const Outcome run = panelhost({"run", fixturePath(), "--set", "0x7F=1"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.out.find("VIOLATION"), std::string::npos) << run.out;
}

} // namespace
