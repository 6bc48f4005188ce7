// The panelhost command line, run in-process: what info and run print for the
// fixture, one-line errors with a non-zero exit for bad input, the conventions
// every command shares (help, version, modules by name, outputs, JSON shapes),
// the list of checks, the token catalogue and the value-sweep sheet.
#include "cli/cli.h"
#include "cli/output.h"
#include "base/error.h"
#include "base/files.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "judge/check.h"
#include "command_line.h"
#include "gauge_picture.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <windows.h>

namespace {

using checks::Outcome;
using checks::panelhost;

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
    const std::vector<std::string> arguments = {"run", fixturePath(), "--set", "0x101=12.7", "--set", "256=45",
                                                "--click", "15,7", "--click", "5,5", "--click", "500,500"};
    std::vector<std::string> asJson = arguments;
    asJson.push_back("--json");
    const Outcome run = panelhost(asJson);
    ASSERT_EQ(run.code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["elements"][1]["value"], 90.0);
    EXPECT_EQ(json["elements"][2]["text"], " 12");
    ASSERT_EQ(json["events"].size(), 2u);
    EXPECT_EQ(json["events"][0]["eventId"], 0x9002);
    EXPECT_EQ(json["events"][0]["value"], 7);
    EXPECT_EQ(json["events"][1]["eventId"], 0x9001);
    // Each press: the region record it hit (from 1) and its group's help id.
    ASSERT_EQ(json["clicks"].size(), 3u);
    EXPECT_EQ(json["clicks"][0]["region"], 4);
    EXPECT_EQ(json["clicks"][0]["helpId"], 0x11);
    EXPECT_EQ(json["clicks"][0]["events"].size(), 1u);
    EXPECT_EQ(json["clicks"][1]["region"], 3);
    EXPECT_TRUE(json["clicks"][2]["region"].is_null());
    EXPECT_TRUE(json["clicks"][2]["events"].empty());

    // The same in text, line by line.
    const Outcome text = panelhost(arguments);
    ASSERT_EQ(text.code, 0) << text.err;
    for (const char* line : {"gauge \"fixture\" after one update\n",
                             "\n    #1 needle value 90 shown\n",
                             "\n    #4 slider values 0 0 offset (0,0) top-left (30,5) hidden\n",
                             "\nclick (15,7) help 0x11: region 4, handler returned 0\n"
                             "  event 0x9002 value 7 (handler of region 4)\n"
                             "click (5,5) help 0x11: region 3\n"
                             "  event 0x9001 value 0 (region 3 (event))\n"
                             "click (500,500): nothing to click\n"
                             "events    2 posted\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << "missing: " << line << "\n" << text.out;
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
        {{"info", std::string(PANEL_TEST_DIR) + "/missing.gau"}, "missing.gau: no such module file"},
    };
    for (const auto& [arguments, expected] : cases) {
        const Outcome run = panelhost(arguments);
        EXPECT_EQ(run.code, 1) << expected;
        EXPECT_NE(run.err.find(expected), std::string::npos) << "expected \"" << expected << "\" in: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// A file of the test folder as Wine names it ("Z:\work\build\tests\x.gau"), and as
// a Unix user does ("/work/build/tests/x.gau").
std::string winePath(const std::string& file)
{
    std::string path = std::string(PANEL_TEST_DIR) + "/" + file;
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

std::string unixPath(const std::string& file)
{
    return std::string(PANEL_TEST_DIR).substr(2) + "/" + file;
}

// Every command's help ends with the exit codes, once.
TEST(CommandLine, HelpListsTheExitCodesOnce)
{
    for (const std::string command : {"info", "run", "check", "fuzz", "render", "panel", "bench", "tokens"}) {
        const Outcome help = panelhost({command, "--help"});
        EXPECT_EQ(help.code, 0) << command;
        std::size_t count = 0;
        for (std::size_t at = help.out.find("Exit codes:"); at != std::string::npos;
             at = help.out.find("Exit codes:", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << command << " --help:\n" << help.out;
    }
}

// Each command line, its exit code and the start of the first line it prints (on
// stdout for 0, on stderr otherwise).
TEST(CommandLine, ConventionsOfEveryCommand)
{
    const std::string png = std::string(PANEL_TEST_DIR) + "/cli_out.png";
    const std::string fixture = fixturePath();
    // A scenario whose name ends in .png, to be refused as its own output.
    const std::string scenario = std::string(PANEL_TEST_DIR) + "/cli_scenario.png";
    std::ofstream(scenario) << "panel 100 60\ngauge " << fixture << " 0 0\n";
    // A scenario whose gauge kills the process it runs in at its first update.
    const std::string dying = std::string(PANEL_TEST_DIR) + "/cli_dying.panel";
    std::ofstream(dying) << "panel 100 60\ngauge " << PANEL_TEST_DIR << "/exitprocess.gau 0 0\n";
    // Any gauge of the modules folder, found by its bare name.
    ASSERT_FALSE(shippedGauges().empty());
    const std::string gauge = shippedGauges().front();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string first;
    };
    const Case cases[] = {
        {{}, 1, "usage: panelhost COMMAND"},
        {{"--version"}, 0, "panelhost 1.1.0 (commit "},
        {{"help"}, 0, "panelhost: a stand-in host"},
        {{"help", "fuzz"}, 0, "drive every value callback"},
        {{"fuzz", "--help"}, 0, "drive every value callback"},
        {{"help", "nothing"}, 1, "panelhost: help: unknown command \"nothing\""},
        {{"--bogus"}, 1, "panelhost: unknown option --bogus before the command"},
        // Modules by bare name, with or without .gau, from the modules folder.
        {{"info", gauge}, 0, "module    "},
        {{"info", gauge + ".gau", "--json"}, 0, "{"},
        {{"info", gauge + "x"}, 1,
         "panelhost: module \"" + gauge + "x\" not found (looked for " + ph::unixPaths(ph::fullPath(gauge + "x")) + " and "},
        // The checks listed without a module; a pattern that matches none named
        // before any module is read.
        {{"check", "--list"}, 0, "file.name "},
        {{"check", "--list", "--only", "sweep.h*"}, 0, "sweep.handlers  "},
        {{"check", "--only", "sweep.x*", "torvanee"}, 1, "panelhost: --only sweep.x*: no check matches it"},
        {{"check"}, 1, "panelhost: module is required (see panelhost check --help)"},
        {{"render", "nowhere", "-o", png}, 1, "panelhost: module \"nowhere\" not found"},
        // Outputs: .png or -, never an input of the command.
        {{"render", fixture, "-o", "x.jpg"}, 1, "panelhost: --output: \"x.jpg\" is not a .png file name"},
        {{"panel", scenario, "-o", scenario}, 1, "panelhost: -o " + scenario + ": is an input of this command"},
        {{"panel", "--print-scenario", "-o", png}, 1, "panelhost: --output excludes --print-scenario"},
        // Options that exclude each other (numbers out of range: NumberOptionsAreRefusedBeforeAnyWork).
        {{"fuzz", fixture, "--seconds", "1", "--inputs", "5"}, 1, "panelhost: --seconds excludes --inputs"},
        {{"run", fixture, "--click", "99999999999,0"}, 1, "panelhost: --click 99999999999,0: expected X,Y"},
        {{"render", fixture, "--sweep", "0x100=0:1:0", "-o", png}, 1, "panelhost: --sweep 0x100=0:1:0: expected"},
        {{"render", fixture, "--sweep", "0x100=0:1", "-o", png}, 1, "panelhost: --sweep 0x100=0:1: expected"},
        {{"render", fixture, "--sweep", "0x100=0:1:2", "--regions", "-o", png}, 1,
         "panelhost: --regions excludes --sweep"},
        // A module given by a Wine path is shown by its Unix path: in errors, in the
        // line of a module that killed its worker (in this process or a worker's),
        // and in what info prints.
        {{"info", winePath("nothere.gau")}, 1, "panelhost: " + unixPath("nothere.gau") + ": no such module file"},
        {{"run", winePath("brokenregions.gau")}, 1,
         "panelhost: " + unixPath("brokenregions.gau") + ": installMouseRegions: mouse region record 2: unknown kind 7"},
        {{"run", winePath("exitprocess.gau")}, 2,
         "panelhost: " + unixPath("exitprocess.gau") + ": the module exited the process with code 7 in "},
        {{"tokens", winePath("exitprocess.gau")}, 2,
         "panelhost: " + unixPath("exitprocess.gau") + ": the module exited the process with code 7 in "},
        {{"info", winePath("installexit.gau")}, 2,
         "panelhost: " + unixPath("installexit.gau") + ": the module exited the process with code 7 in "},
        {{"bench", "--measure", dying, "--frames", "2", "--calls", "30"}, 2,
         "panelhost: " + std::string(PANEL_TEST_DIR) + "/exitprocess.gau: the module exited the process with code 7 in "},
        {{"info", winePath("fixture.gau")}, 0, "module    " + unixPath("fixture.gau")},
    };
    for (const Case& c : cases) {
        const Outcome run = panelhost(c.arguments);
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + " ";
        EXPECT_EQ(run.code, c.code) << line << "\n" << run.out << run.err;
        EXPECT_EQ(firstLine(c.code == 0 ? run.out : run.err).rfind(c.first, 0), 0u)
            << line << "\nexpected: " << c.first << "\ngot: " << (c.code == 0 ? run.out : run.err);
    }
    // Every --help ends with the exit codes.
    for (const char* command : {"info", "run", "check", "fuzz", "render", "panel", "bench", "tokens"}) {
        const Outcome run = panelhost({command, "--help"});
        EXPECT_EQ(run.code, 0) << command;
        EXPECT_NE(run.out.find("Exit codes: 0 success; 1 bad input"), std::string::npos) << command << run.out;
        EXPECT_NE(run.out.find("130 interrupted"), std::string::npos) << command;
    }
}

TEST(CommandLine, OutputToStandardOutputIsThePng)
{
    const Outcome run = panelhost({"render", fixturePath(), "--zero", "-o", "-"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("\x89PNG\r\n\x1A\n", 0), 0u) << "not PNG data on stdout";
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, WarnsAboutTokensNoGaugeReadsAndGaugesOffThePanel)
{
    const Outcome run = panelhost({"run", fixturePath(), "--zero", "--set", "0x9999=5", "--set", "0x100=5"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "panelhost: warning: --set 0x9999: no loaded gauge reads this token (see panelhost tokens)\n");

    const std::string scenario = std::string(PANEL_TEST_DIR) + "/cli_off.panel";
    std::ofstream(scenario) << "panel 40 60\ngauge " << fixturePath() << " 10 0\nset 0x4242 1\nset 0x100 3\n";
    const Outcome panel = panelhost({"panel", scenario, "-o", std::string(PANEL_TEST_DIR) + "/cli_off.png"});
    EXPECT_EQ(panel.code, 0) << panel.err;
    EXPECT_NE(panel.err.find("cli_off.panel:2: gauge " + fixturePath() + " ("), std::string::npos) << panel.err;
    EXPECT_NE(panel.err.find("lies partly off the 40 x 60 panel"), std::string::npos) << panel.err;
    EXPECT_NE(panel.err.find("cli_off.panel: set 0x4242: no loaded gauge reads this token"), std::string::npos)
        << panel.err;
    EXPECT_EQ(panel.err.find("0x0100"), std::string::npos) << panel.err;
}

// One shape whatever the number of modules: an object holding the list.
TEST(CommandLine, JsonShapesHoldAListOfModules)
{
    for (const std::vector<std::string>& modules :
         {std::vector<std::string>{fixturePath()}, std::vector<std::string>{fixturePath(), testModulePath("calm")}}) {
        std::vector<std::string> info = {"info", "--json"};
        info.insert(info.end(), modules.begin(), modules.end());
        const Outcome run = panelhost(info);
        ASSERT_EQ(run.code, 0) << run.err;
        const auto json = nlohmann::json::parse(run.out);
        ASSERT_EQ(json["modules"].size(), modules.size());
        // The fixture reads 0x7F through readVariable, and its elements' variables.
        bool service = false, element = false;
        for (const auto& read : json["modules"][0]["reads"]) {
            service = service || (read["token"] == 0x7F && read["readVariable"] == true);
            element = element || (read["token"] == 0x100 && read["readVariable"] == false);
        }
        EXPECT_TRUE(service && element) << json["modules"][0]["reads"].dump();
    }
    // The list of checks: an array, one object per registered check, in run order.
    const Outcome list = panelhost({"check", "--list", "--json"});
    ASSERT_EQ(list.code, 0) << list.err;
    const auto checks = nlohmann::json::parse(list.out);
    ASSERT_TRUE(checks.is_array()) << list.out;
    ASSERT_EQ(checks.size(), ph::registeredChecks().size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const ph::CheckInfo& check = ph::registeredChecks()[i];
        EXPECT_EQ(checks[i], (nlohmann::json{{"id", check.id}, {"group", check.group}, {"description", check.description}}));
    }
    // Fuzz: the seed on stderr before anything runs, findings with numbers and the
    // command that repeats them (the broken fixture fails at once).
    const Outcome fuzz = panelhost({"fuzz", testModulePath("broken"), "--inputs", "3", "--seed", "7", "--json"});
    ASSERT_EQ(fuzz.code, 2) << fuzz.err;
    EXPECT_EQ(firstLine(fuzz.err), "fuzz: seed 0x0000000000000007 (repeat with --seed 0x0000000000000007)");
    const auto json = nlohmann::json::parse(fuzz.out);
    EXPECT_EQ(json["seed"], "0x0000000000000007");
    ASSERT_EQ(json["modules"].size(), 1u);
    const auto& findings = json["modules"][0]["findings"];
    ASSERT_FALSE(findings.empty());
    for (const auto& f : findings) {
        EXPECT_EQ(f["reproduce"].get<std::string>().rfind("panelhost fuzz " + testModulePath("broken") +
                                                             " --seed 0x0000000000000007 --inputs ",
                                                         0),
                  0u)
            << f.dump();
        for (const auto& v : f["values"]) {
            EXPECT_TRUE(v["token"].is_number()) << f.dump();
            // A number, or text only for what JSON numbers cannot hold.
            if (v["value"].is_string()) {
                const std::string text = v["value"];
                EXPECT_TRUE(text == "inf" || text == "-inf" || text.rfind("nan:0x", 0) == 0) << text;
            } else {
                EXPECT_TRUE(v["value"].is_number()) << f.dump();
            }
        }
    }
}

TEST(CommandLine, TokensListsEveryReadWithWhatTheHostKnows)
{
    const Outcome run = panelhost({"tokens", "ferrond", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    std::map<int, nlohmann::json> byToken;
    for (const auto& t : json["tokens"])
        byToken[t["token"].get<int>()] = t;
    // Its lamp's variable, and the two records its callback refreshes itself.
    ASSERT_EQ(byToken.size(), 3u) << run.out;
    EXPECT_EQ(byToken[0x41]["readers"][0]["readVariable"], false);
    EXPECT_EQ(byToken[0x3C]["readers"][0]["readVariable"], true);
    EXPECT_EQ(byToken[0x14B]["readers"][0]["readVariable"], true);
    EXPECT_EQ(byToken[0x14B]["readers"][0]["gauge"], "ferrond");
    EXPECT_EQ(byToken[0x14B]["readers"][0]["element"], 1);
    EXPECT_EQ(byToken[0x14B]["name"], "gear handle");

    // The gear lights a lever gauge reads: each by its own name.
    const Outcome gear = panelhost({"tokens", "mardusk", "--json"});
    ASSERT_EQ(gear.code, 0) << gear.err;
    const auto gearJson = nlohmann::json::parse(gear.out);
    std::map<int, std::string> names;
    for (const auto& t : gearJson["tokens"])
        names[t["token"].get<int>()] = t["name"].is_string() ? t["name"].get<std::string>() : t["name"].dump();
    EXPECT_EQ(names[0x14C], "gear position, nose") << gear.out;
    EXPECT_EQ(names[0x14D], "gear position, left") << gear.out;
    EXPECT_EQ(names[0x14E], "gear position, right") << gear.out;

    const Outcome text = panelhost({"tokens", fixturePath()});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("0x0100  (unknown to the host)\n    fixture   element #1 (needle)   element variable"),
              std::string::npos)
        << text.out;
}

// Each cell of the sheet is the gauge as drawn alone at the cell's values (a
// module loads once per process: the pictures alone first, then the sheet).
TEST(CommandLine, SweepSheetDrawsTheGaugeAtEveryValue)
{
    // The height readout: altitude across, ground elevation (x 256) down.
    const std::vector<ph::Sweep> sweeps = {ph::parseSweep("0x49=0:3000:3"), ph::parseSweep("2=0:256000:2")};
    std::vector<std::vector<std::uint32_t>> alone;
    int w = 0, h = 0;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            const checks::GaugePicture picture =
                checks::drawGauge(modulePath("kelpiro"), {{0x49, sweeps[0].value(column)}, {2, sweeps[1].value(row)}}, 2);
            w = picture.width, h = picture.height;
            alone.push_back(picture.pixels);
        }
    EXPECT_NE(alone[0], alone[1]) << "the digits should change between cells";

    ph::LocalGauge gauge(modulePath("kelpiro"));
    gauge.host().install();
    gauge.host().initialize();
    ph::GaugeRenderer renderer(gauge);
    const ph::SweepSheet sheet = ph::drawSweepSheet(gauge, renderer, sweeps, 2);
    ASSERT_EQ(sheet.origins.size(), 6u);
    EXPECT_FALSE(sheet.unchanged);
    for (std::size_t cell = 0; cell < 6; ++cell) {
        const auto [x0, y0] = sheet.origins[cell];
        int different = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                different += sheet.canvas->pixel(x0 + x, y0 + y) != alone[cell][static_cast<std::size_t>(y * w + x)];
        EXPECT_EQ(different, 0) << "cell " << cell;
    }
    EXPECT_EQ(sweeps[0].value(1), 1500.0);
    EXPECT_THROW(ph::parseSweep("0x100=0:1:65"), ph::Error);
}

TEST(CommandLine, RunExitsTwoWhenTheGaugeBreaksAGuard)
{
    const Outcome run = panelhost({"run", fixturePath(), "--set", "0x7F=1"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.out.find("VIOLATION"), std::string::npos) << run.out;
}

// Where a Wine path ends inside a message, and what is not one.
TEST(CommandLine, WinePathsInMessagesTakeTheirUnixForm)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Z:\\work\\x.gau: no such module file", "/work/x.gau: no such module file"},
        {"z:\\work\\x.gau", "/work/x.gau"},
        {"Z:\\", "/"},
        {"(looked for ./x and Z:\\b\\modules/x.gau); give", "(looked for ./x and /b/modules/x.gau); give"},
        {"at Z:\\a\\b.gau, then Z:\\c\\d.gau;", "at /a/b.gau, then /c/d.gau;"},
        {"\"Z:\\a\\b\" 'Z:\\c'", "\"/a/b\" '/c'"},
        {"Z:\\a\\b\nZ:\\c", "/a/b\n/c"},
        {"Z:\\a:b.gau: x", "/a:b.gau: x"}, // a colon ends the path only before a space
        // Not Wine's Unix drive, or not a path of its own: as written.
        {"Z:/work/x.gau", "Z:/work/x.gau"},
        {"C:\\work\\x.gau", "C:\\work\\x.gau"},
        {"XZ:\\a", "XZ:\\a"},
        {"Z:", "Z:"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ph::unixPaths(text), expected) << text;
}

// bench --measure's figures as scripts/bench reads them: the update, draw and frame
// lines by their first word, a row of six columns for each gauge (its name, update
// and draw in us, callbacks, ns per callback call and that as a multiple of the
// empty call), and the empty call's line by its words.
TEST(CommandLine, BenchMeasurePrintsEveryFigureScriptsBenchReads)
{
    const std::string scenario = std::string(PANEL_TEST_DIR) + "/cli_measure.panel";
    std::ofstream(scenario) << "panel 300 120\ngauge kelpiro 0 0\ngauge gantrel 150 0 scale 2\n";
    const Outcome run = panelhost({"bench", "--measure", scenario, "--frames", "2", "--calls", "30"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u) << run.out;

    // In a line whose first word (after the indent) is `first`, the number before
    // the word `unit`; NaN when the line has no such figure.
    auto figure = [](const std::string& line, const std::string& first, const std::string& unit) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        const auto at = std::find(w.rbegin(), w.rend(), unit);
        if (w.empty() || w.front() != first || at == w.rend() || std::next(at) == w.rend())
            return std::nan("");
        char* end = nullptr;
        const double value = std::strtod(std::next(at)->c_str(), &end);
        return *end == '\0' ? value : std::nan("");
    };
    EXPECT_EQ(lines[0], "panel " + scenario + ": 2 gauges, 300 x 120 pixels, gauges at their scenario scales");
    EXPECT_EQ(lines[1], "whole panel, mean of 2 frames:");
    EXPECT_GT(figure(lines[2], "update", "us"), 0) << lines[2];
    EXPECT_GT(figure(lines[3], "draw", "us"), 0) << lines[3];
    EXPECT_GT(figure(lines[4], "frame", "us"), 0) << lines[4];
    EXPECT_GT(figure(lines[5], "every", "us"), 0) << lines[5];
    EXPECT_NE(lines[6].find("its fastest batch of 30 calls"), std::string::npos) << lines[6];
    EXPECT_GT(figure(lines[11], "an", "ns"), 0) << lines[11];
    EXPECT_NE(lines[11].find("empty stdcall callback"), std::string::npos) << lines[11];

    // The gauges in the scenario's order, each with its number of callbacks.
    const std::pair<std::string, double> gauges[] = {{"kelpiro", 5}, {"gantrel", 1}};
    for (std::size_t g = 0; g < 2; ++g) {
        const std::string& row = lines[9 + g];
        std::istringstream words(row);
        std::string name;
        double update = -1, draw = -1, callbacks = -1, nanoseconds = -1, multiple = -1;
        words >> name >> update >> draw >> callbacks >> nanoseconds >> multiple;
        ASSERT_FALSE(words.fail()) << row;
        std::string more;
        EXPECT_FALSE(words >> more) << "a seventh column: " << row;
        EXPECT_EQ(name, gauges[g].first) << row;
        EXPECT_GE(update, 0) << row;
        EXPECT_GE(draw, 0) << row;
        EXPECT_EQ(callbacks, gauges[g].second) << row;
        EXPECT_GT(nanoseconds, 0) << row;
        EXPECT_GT(multiple, 0) << row;
    }
}

// Every number option refuses text that is not a number, NaN, infinities and
// values outside its range in one line that says the range, exit 1, while the
// command line is read: the module of every row exits the process at install, so
// a row that reached a worker would end 2 with that module's line.
TEST(CommandLine, NumberOptionsAreRefusedBeforeAnyWork)
{
    const std::string dying = testModulePath("installexit");
    const std::string png = std::string(PANEL_TEST_DIR) + "/cli_numbers.png";
    const std::string budget = "expected a number of milliseconds from 0.001 to 60000 (or 0: not judged), got ";
    const std::string timeout = "expected a whole number of milliseconds from 1 to 3600000, got ";
    const std::string inputs = "expected a whole number of inputs from 1 to 1000000000000, got ";
    const std::string seconds = "expected a number of seconds from 0.001 to 10000000, got ";
    const std::string scale = "expected a number of canvas pixels per background pixel above 0 and at most 16, got ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"check", dying, "--call-budget-ms", "nan"}, "--call-budget-ms: " + budget + "\"nan\""},
        {{"check", dying, "--call-budget-ms", "inf"}, "--call-budget-ms: " + budget + "\"inf\""},
        {{"check", dying, "--call-budget-ms", "-1"}, "--call-budget-ms: " + budget + "\"-1\""},
        {{"check", dying, "--call-budget-ms", "0.0001"}, "--call-budget-ms: " + budget + "\"0.0001\""},
        {{"fuzz", dying, "--call-budget-ms", "60001"}, "--call-budget-ms: " + budget + "\"60001\""},
        {{"fuzz", dying, "--call-budget-ms", "25ms"}, "--call-budget-ms: " + budget + "\"25ms\""},
        {{"info", dying, "--timeout-ms=-inf"}, "--timeout-ms: " + timeout + "\"-inf\""},
        {{"run", dying, "--timeout-ms", "0"}, "--timeout-ms: " + timeout + "\"0\""},
        {{"tokens", dying, "--timeout-ms", "3600001"}, "--timeout-ms: " + timeout + "\"3600001\""},
        {{"fuzz", dying, "--timeout-ms", "2.5"}, "--timeout-ms: " + timeout + "\"2.5\""},
        {{"fuzz", dying, "--inputs", "-1"}, "--inputs: " + inputs + "\"-1\""},
        {{"fuzz", dying, "--inputs", "0"}, "--inputs: " + inputs + "\"0\""},
        {{"fuzz", dying, "--inputs", "1e3"}, "--inputs: " + inputs + "\"1e3\""},
        {{"fuzz", dying, "--inputs", "99999999999999999999999"}, "--inputs: " + inputs + "\"99999999999999999999999\""},
        {{"fuzz", dying, "--seconds", "nan"}, "--seconds: " + seconds + "\"nan\""},
        {{"fuzz", dying, "--seconds", "0"}, "--seconds: " + seconds + "\"0\""},
        {{"render", dying, "--scale", "nan", "-o", png}, "--scale: " + scale + "\"nan\""},
        {{"render", dying, "--scale", "0", "-o", png}, "--scale: " + scale + "\"0\""},
        {{"render", dying, "--scale", "16.5", "-o", png}, "--scale: " + scale + "\"16.5\""},
        // A sweep's bounds are finite: NaN or an infinity makes every value between them NaN.
        {{"render", dying, "--sweep", "0x34E=0:inf:3", "-o", png},
         "--sweep 0x34E=0:inf:3: expected finite numbers FROM and TO, got \"inf\""},
        {{"render", dying, "--sweep", "0x34E=nan:1:3", "-o", png},
         "--sweep 0x34E=nan:1:3: expected finite numbers FROM and TO, got \"nan\""},
        {{"render", dying, "--sweep", "0x34E=0:1:2", "--sweep", "2=-Infinity:0:2", "-o", png},
         "--sweep 2=-Infinity:0:2: expected finite numbers FROM and TO, got \"-Infinity\""},
        {{"bench", "--measure", "--frames", "-5"}, "--frames: expected a whole number of frames from 1 to 1000000, got \"-5\""},
        {{"bench", "--measure", "--calls", "many"}, "--calls: expected a whole number of calls from 1 to 100000000, got \"many\""},
    };
    for (const auto& [arguments, expected] : cases) {
        const Outcome run = panelhost(arguments);
        EXPECT_EQ(run.code, 1) << expected << "\n" << run.err;
        EXPECT_EQ(run.err, "panelhost: " + expected + "\n");
        EXPECT_EQ(run.out, "");
    }
    // The ends of each range, and 0 where it means "not judged", are taken
    // (--list runs no module).
    for (const std::string value : {"0", "0.001", "60000", "25"}) {
        const Outcome list = panelhost({"check", "--list", "--call-budget-ms", value});
        EXPECT_EQ(list.code, 0) << value << ": " << list.err;
    }
}

// An output the command could not write is refused, with the reason, before any
// module code runs (the module exits the process at install: a worker that ran it
// would make the exit code 2); so is a folder given as a module.
TEST(CommandLine, UnusableOutputsAndModulesAreRefusedBeforeAnyWork)
{
    const std::string dir = PANEL_TEST_DIR;
    const std::string dying = testModulePath("installexit");
    const std::string folderPng = dir + "/cli_a_folder.png";
    CreateDirectoryA(folderPng.c_str(), nullptr);
    const std::string scenario = dir + "/cli_unwritable.panel";
    std::ofstream(scenario) << "panel 100 60\ngauge " << dying << " 0 0\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"render", dying, "-o", dir + "/no/such/folder/x.png"},
         "-o " + dir + "/no/such/folder/x.png: the folder " + dir + "/no/such/folder does not exist ("},
        {{"panel", scenario, "-o", dir + "/nowhere/x.png"}, "-o " + dir + "/nowhere/x.png: the folder " + dir + "/nowhere does not exist ("},
        {{"render", dying, "-o", dying + "/x.png"}, "-o " + dying + "/x.png: " + dying + " is a file, not a folder"},
        {{"render", dying, "-o", folderPng}, "-o " + folderPng + ": is a folder; name a .png file"},
        {{"info", dir}, dir + ": is a folder, not a module file"},
        // A folder of the system's own that makes no files: the system says "file not
        // found", which alone would mislead.
        {{"render", dying, "-o", "/proc/cli_x.png"}, "-o /proc/cli_x.png: cannot be written (/proc takes no new files: "},
    };
    for (const auto& [arguments, expected] : cases) {
        const Outcome run = panelhost(arguments);
        EXPECT_EQ(run.code, 1) << expected << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("panelhost: " + expected, 0), 0u) << "expected: " << expected << "\ngot: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    EXPECT_EQ(GetFileAttributesA((dir + "/nowhere").c_str()), INVALID_FILE_ATTRIBUTES);
    // (A read-only file is not a case here: the tests run as root, and the system
    // lets root write it.)
    // A new file is probed and gone again: render writes it only after the gauge ran.
    const std::string fresh = dir + "/cli_fresh.png";
    DeleteFileA(fresh.c_str());
    const Outcome dies = panelhost({"render", dying, "-o", fresh});
    EXPECT_EQ(dies.code, 2) << dies.err;
    EXPECT_EQ(GetFileAttributesA(fresh.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind: " << fresh;
}

// A mistyped command, option or module is answered with the nearest one it
// could be; one line, exit 1.
TEST(CommandLine, MistypedWordsGetTheNearestOne)
{
    const std::string fixture = fixturePath();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"chek", fixture}, "panelhost: unknown command \"chek\"; did you mean check?"},
        {{"rnder", fixture}, "panelhost: unknown command \"rnder\"; did you mean render?"},
        {{"help", "tokns"}, "panelhost: help: unknown command \"tokns\"; did you mean tokens?"},
        {{"frobnicate"}, "panelhost: unknown command \"frobnicate\" (try panelhost help)"},
        {{"--versoin"}, "panelhost: unknown option --versoin; did you mean --version?"},
        {{"run", fixture, "--sett", "1=2"}, "panelhost: unknown option --sett; did you mean --set?"},
        {{"run", fixture, "--clikc=3,4"}, "panelhost: unknown option --clikc; did you mean --click?"},
        {{"check", fixture, "--only-faild"}, "panelhost: unknown option --only-faild; did you mean --only-failed?"},
        {{"render", fixture, "--zzzzzz", "-o", "-"}, "panelhost: unknown option --zzzzzz (see panelhost render --help)"},
        {{"run", fixture, "extra"}, "panelhost: unexpected argument \"extra\" (see panelhost run --help)"},
        {{"run", fixture, "--set"}, "panelhost: --set: expects a value (see panelhost run --help)"},
        {{"info", "zzzzzzzz"},
         "panelhost: module \"zzzzzzzz\" not found (looked for " + ph::unixPaths(ph::fullPath("zzzzzzzz")) + " and " +
             ph::unixPaths(ph::programModuleFolder()) + "/zzzzzzzz.gau); give a gauge name from " +
             ph::unixPaths(ph::programModuleFolder()) + " or a path to a .gau file\n"},
        {{"completion", "tcsh"}, "panelhost: shell: expected bash, zsh or fish, got \"tcsh\""},
    };
    for (const auto& [arguments, expected] : cases) {
        const Outcome run = panelhost(arguments);
        EXPECT_EQ(run.code, 1) << expected;
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << "expected: " << expected << "\ngot: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    // A module name is matched against the modules folder's gauges, and the hint is
    // the gauge's name as it is typed, with or without .gau given.
    ASSERT_FALSE(shippedGauges().empty());
    const std::string gauge = shippedGauges().front();
    const std::string folder = ph::unixPaths(ph::programModuleFolder());
    const std::string stem = gauge.substr(0, gauge.size() - 1);
    const std::pair<std::string, std::string> typings[] = {{stem, stem + ".gau"}, {stem + ".gau", stem + ".gau"}};
    for (const auto& [typed, inFolder] : typings) {
        const Outcome module = panelhost({"info", typed});
        EXPECT_EQ(module.err, "panelhost: module \"" + typed + "\" not found (looked for " +
                                  ph::unixPaths(ph::fullPath(typed)) + " and " + folder + "/" + inFolder +
                                  "); did you mean " + gauge + "?\n");
    }
}

// Each shell's script is made from the command line's definitions: every
// command, and each command's options, by the shell's own means.
TEST(CommandLine, CompletionScriptsNameEveryCommandAndOption)
{
    const std::vector<std::string> commands = {"info",  "run",   "check",      "fuzz",    "render", "panel",
                                               "bench", "tokens", "facts", "completion", "manpage", "help"};
    struct Shell {
        std::string name, start, command, option; // option: "--set" of run as the shell writes it
    };
    const Shell shells[] = {
        {"bash", "# bash completion", "    run)\n", "valued='--timeout-ms --minidump --set"},
        {"zsh", "#compdef panelhost\n", "    run)\n", "'*--set[set a variable"},
        {"fish", "# fish completion", "-a run -d ", "'__fish_seen_subcommand_from run' -l set -r -F"},
    };
    for (const Shell& shell : shells) {
        const Outcome run = panelhost({"completion", shell.name});
        ASSERT_EQ(run.code, 0) << shell.name << ": " << run.err;
        EXPECT_EQ(run.out.rfind(shell.start, 0), 0u) << shell.name << ":\n" << run.out;
        EXPECT_NE(run.out.find(shell.command), std::string::npos) << shell.name << ":\n" << run.out;
        EXPECT_NE(run.out.find(shell.option), std::string::npos) << shell.name << ":\n" << run.out;
        for (const std::string& command : commands)
            EXPECT_NE(run.out.find(command), std::string::npos) << shell.name << " lacks " << command;
        for (const std::string option : {"--call-budget-ms", "--only-failed", "--print-scenario", "--measure",
                                         "--timeout-ms", "--quiet", "--regions", "--sweep"})
            EXPECT_NE(run.out.find(shell.name == "fish" ? option.substr(2) : option), std::string::npos)
                << shell.name << " lacks " << option;
        // An option help hides (info's worker half) is hidden here too.
        EXPECT_EQ(run.out.find(shell.name == "fish" ? "-l parts" : "--parts"), std::string::npos) << shell.name;
    }
    // The manual page: every command as a section, each with its options.
    const Outcome page = panelhost({"manpage"});
    ASSERT_EQ(page.code, 0) << page.err;
    EXPECT_EQ(page.out.rfind(".TH PANELHOST 1 ", 0), 0u) << page.out.substr(0, 200);
    for (const std::string& command : commands)
        EXPECT_NE(page.out.find(".SS \"panelhost " + command), std::string::npos) << command;
    EXPECT_NE(page.out.find("\\fB\\-\\-call\\-budget\\-ms\\fR"), std::string::npos);
    EXPECT_NE(page.out.find(".SH EXIT STATUS\nExit codes: 0 success;"), std::string::npos);
    EXPECT_NE(page.out.find("NO_COLOR"), std::string::npos);
    EXPECT_EQ(page.out.find("\\-\\-parts"), std::string::npos) << "a hidden option in the manual";
}

// --quiet: only errors and the final result.
TEST(CommandLine, QuietLeavesOnlyErrorsAndTheResult)
{
    const std::string png = std::string(PANEL_TEST_DIR) + "/cli_quiet.png";
    const Outcome loud = panelhost({"render", fixturePath(), "--set", "0x9999=1", "-o", png});
    EXPECT_EQ(loud.code, 0) << loud.err;
    EXPECT_NE(loud.out.find("wrote "), std::string::npos) << loud.out;
    EXPECT_NE(loud.err.find("warning"), std::string::npos) << loud.err;
    const Outcome quiet = panelhost({"render", fixturePath(), "--set", "0x9999=1", "-o", png, "--quiet"});
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");

    // run's report is its result; the warning about the token goes.
    const Outcome run = panelhost({"run", fixturePath(), "--set", "0x9999=1", "-q"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("gauge \"fixture\" after one update"), std::string::npos) << run.out;

    // check: the failures and the count, none of what passed.
    const Outcome check = panelhost({"check", "--quiet", "--only", "records.header-*", "--skip",
                                     "records.header-inside", testModulePath("broken")});
    EXPECT_EQ(check.code, 2) << check.err;
    std::istringstream lines(check.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << check.out;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(all[i].rfind("FAIL ", 0), 0u) << all[i];
    EXPECT_EQ(all[3], "checked 1 module(s): 6 checks, 3 failed, 0 warnings");
    EXPECT_EQ(check.err, "");

    // fuzz: no seed line, no counts for each target; the findings and the total.
    const Outcome fuzz = panelhost({"fuzz", "--quiet", testModulePath("broken"), "--inputs", "2", "--seed", "7"});
    EXPECT_EQ(fuzz.code, 2) << fuzz.err;
    std::istringstream fuzzLines(fuzz.out);
    std::vector<std::string> fuzzed;
    for (std::string line; std::getline(fuzzLines, line);)
        fuzzed.push_back(line);
    ASSERT_GE(fuzzed.size(), 2u) << fuzz.out;
    for (std::size_t i = 0; i + 1 < fuzzed.size(); ++i)
        EXPECT_EQ(fuzzed[i].rfind("FAIL ", 0), 0u) << fuzz.out;
    EXPECT_EQ(fuzzed.back().rfind("fuzzed 1 module(s): ", 0), 0u) << fuzz.out;
    EXPECT_EQ(fuzz.err, "");
}

// Colour only on a terminal that takes it, and never with NO_COLOR set.
TEST(CommandLine, StatusWordsAreColouredOnlyWhereAsked)
{
    struct Case {
        bool terminal;
        const char* noColor;
        bool colour;
    };
    for (const Case& c : {Case{true, nullptr, true}, Case{true, "", true}, Case{true, "1", false},
                          Case{false, nullptr, false}, Case{false, "", false}})
        EXPECT_EQ(ph::colourAllowed(c.terminal, c.noColor), c.colour)
            << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");

    const std::string text = "ok   a [x] y\nFAIL a [z] w: okay\nwarn a [v] u\nchecked 1 module(s)\nokay\n";
    const std::string coloured = ph::colourStatusWords(text);
    EXPECT_EQ(coloured, "\x1b[32mok\x1b[0m   a [x] y\n\x1b[1;31mFAIL\x1b[0m a [z] w: okay\n"
                        "\x1b[33mwarn\x1b[0m a [v] u\nchecked 1 module(s)\nokay\n");

    // The program itself, its output in a file and a pipe: plain text.
    const std::string base = std::string(PANEL_TEST_DIR) + "/cli_colour";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA((base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string line = "\"" + std::string(PANELHOST_PROGRAM) + "\" check --only records.header-* " + testModulePath("broken");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(file);
    CloseHandle(writeEnd);
    std::string err;
    char buffer[4096];
    for (DWORD got = 0; ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got;)
        err.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(info.hProcess, 600000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    std::ifstream written(base + ".out", std::ios::binary);
    const std::string out(std::istreambuf_iterator<char>(written), {});
    EXPECT_EQ(code, 2u) << err;
    EXPECT_NE(out.find("FAIL "), std::string::npos) << out;
    EXPECT_NE(out.find("ok   "), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "a progress line in a pipe: " << err;
}

// Each key means one thing in a command's JSON: the same key is never a number
// in one place and a list in another (null stands for "none" beside any type).
std::map<std::string, std::set<std::string>> keyTypes(const nlohmann::json& value)
{
    std::map<std::string, std::set<std::string>> types;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& v) {
        if (v.is_object())
            for (const auto& [key, item] : v.items()) {
                if (!item.is_null())
                    types[key].insert(item.is_number() ? "number" : item.type_name());
                walk(item);
            }
        else if (v.is_array())
            for (const auto& item : v)
                walk(item);
    };
    walk(value);
    return types;
}

TEST(CommandLine, JsonKeysHoldOneKindOfValueAndTokensInBothForms)
{
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--json", fixturePath(), "mardusk"},
        {"run", "--json", fixturePath(), "--set", "0x101=12.7", "--click", "15,7", "--click", "5,5"},
        {"check", "--json", "--only", "records.*", testModulePath("broken"), fixturePath()},
        {"tokens", "--json", "ferrond"},
        {"fuzz", "--json", testModulePath("broken"), "--inputs", "3", "--seed", "7"},
    };
    std::map<std::string, nlohmann::json> documents;
    for (const std::vector<std::string>& command : commands) {
        const Outcome run = panelhost(command);
        ASSERT_LE(run.code, 2) << command[0] << ": " << run.err;
        const auto json = nlohmann::json::parse(run.out);
        documents[command[0]] = json;
        for (const auto& [key, types] : keyTypes(json)) {
            // A fuzz value is a number, or text for what a JSON number cannot hold.
            if (command[0] == "fuzz" && key == "value")
                continue;
            EXPECT_EQ(types.size(), 1u) << command[0] << ": \"" << key << "\" holds " << ::testing::PrintToString(types);
        }
    }
    const auto& info = documents["info"]["modules"][0];
    EXPECT_FALSE(info.contains("version")) << "the version resource has its own key";
    EXPECT_EQ(info["versionResource"]["strings"].is_null(), false);
    bool service = false;
    for (const auto& read : info["reads"])
        if (read["token"] == 0x7F) {
            service = true;
            EXPECT_EQ(read["tokenHex"], "0x007F") << read.dump();
        }
    EXPECT_TRUE(service) << info["reads"].dump();
    EXPECT_EQ(info["elements"][1]["tokens"][0], 0x100);
    EXPECT_EQ(info["elements"][1]["tokensHex"][0], "0x0100");
    bool helped = false;
    for (const auto& region : info["regions"])
        if (region["helpId"] == 0x11) {
            helped = true;
            EXPECT_EQ(region["helpIdHex"], "0x11");
        }
    EXPECT_TRUE(helped) << info["regions"].dump();

    const auto& run = documents["run"];
    EXPECT_EQ(run["events"][0]["eventId"], 0x9002);
    EXPECT_EQ(run["events"][0]["eventIdHex"], "0x9002");
    EXPECT_EQ(run["clicks"][0]["helpIdHex"], "0x11");
    EXPECT_EQ(run["elements"][3]["index"], 3) << "an icon's image is not its element number";
    EXPECT_TRUE(run["elements"][3].contains("imageIndex")) << run["elements"][3].dump();

    const auto& check = documents["check"];
    EXPECT_FALSE(check.contains("checks")) << "the count has its own key";
    std::size_t results = 0;
    for (const auto& module : check["modules"])
        results += module["checks"].size();
    EXPECT_EQ(check["checkCount"], results);

    for (const auto& token : documents["tokens"]["tokens"]) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", token["token"].get<unsigned>());
        EXPECT_EQ(token["tokenHex"], hex) << token.dump();
    }
    for (const auto& finding : documents["fuzz"]["modules"][0]["findings"])
        for (const auto& v : finding["values"]) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%04X", v["token"].get<unsigned>());
            EXPECT_EQ(v["tokenHex"], hex) << v.dump();
        }
}

} // namespace
