// The panelhost command line, run in-process: what info and run print for the
// fixture, one-line errors with a non-zero exit for bad input, the conventions
// every command shares (help, version, modules by name, outputs, JSON shapes),
// the list of checks, the token catalogue and the value-sweep sheet.
#include "cli/cli.h"
#include "base/error.h"
#include "base/files.h"
#include "draw/render.h"
#include "draw/sheet.h"
#include "judge/check.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <utility>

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
        {{"--bogus"}, 1, "panelhost: unknown option \"--bogus\" before the command"},
        // Modules by bare name, with or without .gau, from the modules folder.
        {{"info", "torvane"}, 0, "module    "},
        {{"info", "torvane.gau", "--json"}, 0, "{"},
        {{"check", "torvanee"}, 1, "panelhost: module \"torvanee\" not found (looked for ./torvanee and "},
        // The checks listed without a module; a pattern that matches none named
        // before any module is read.
        {{"check", "--list"}, 0, "file.name "},
        {{"check", "--list", "--only", "sweep.h*"}, 0, "sweep.handlers  "},
        {{"check", "--only", "sweep.x*", "torvanee"}, 1, "panelhost: --only sweep.x*: no check matches it"},
        {{"check"}, 1, "panelhost check: module is required"},
        {{"render", "nowhere", "-o", png}, 1, "panelhost: module \"nowhere\" not found"},
        // Outputs: .png or -, never an input of the command.
        {{"render", fixture, "-o", "x.jpg"}, 1, "panelhost render: --output: \"x.jpg\" is not a .png file name"},
        {{"panel", scenario, "-o", scenario}, 1, "panelhost: -o " + scenario + ": is an input of this command"},
        {{"panel", "--print-scenario", "-o", png}, 1, "panelhost panel: --output excludes --print-scenario"},
        // Numbers out of range, options that exclude each other.
        {{"fuzz", fixture, "--inputs", "-1"}, 1, "panelhost fuzz: --inputs: Value -1 not in range"},
        {{"fuzz", fixture, "--inputs", "0"}, 1, "panelhost fuzz: --inputs: Value 0 not in range"},
        {{"fuzz", fixture, "--seconds", "1", "--inputs", "5"}, 1, "panelhost fuzz: --seconds excludes --inputs"},
        {{"fuzz", fixture, "--timeout-ms", "0"}, 1, "panelhost fuzz: --timeout-ms: Value 0 not in range"},
        {{"bench", "--measure", "--frames", "-5"}, 1, "panelhost bench: --frames: Value -5 not in range"},
        {{"render", fixture, "--scale", "0", "-o", png}, 1, "panelhost render: --scale: expected a number above 0 and at most 16, not 0"},
        {{"run", fixture, "--click", "99999999999,0"}, 1, "panelhost: --click 99999999999,0: expected X,Y"},
        {{"render", fixture, "--sweep", "0x100=0:1:0", "-o", png}, 1, "panelhost: --sweep 0x100=0:1:0: expected"},
        {{"render", fixture, "--sweep", "0x100=0:1", "-o", png}, 1, "panelhost: --sweep 0x100=0:1: expected"},
        {{"render", fixture, "--sweep", "0x100=0:1:2", "--regions", "-o", png}, 1,
         "panelhost render: --regions excludes --sweep"},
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
         {std::vector<std::string>{fixturePath()}, std::vector<std::string>{fixturePath(), "gantrel"}}) {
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
            ph::LocalGauge gauge(modulePath("kelpiro"));
            ph::Host& host = gauge.host();
            host.set(0x49, sweeps[0].value(column));
            host.set(2, sweeps[1].value(row));
            host.install();
            host.initialize();
            host.update();
            ph::GaugeRenderer renderer(gauge);
            w = renderer.width(2), h = renderer.height(2);
            ph::Canvas canvas(w, h);
            canvas.fill(0);
            renderer.draw(canvas, 0, 0, 2);
            alone.emplace_back(canvas.pixels(), canvas.pixels() + w * h);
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

} // namespace
