// panelhost fuzz: a short run over every shipped module finds nothing; over the
// broken fixture it catches crashes and hangs, reports each with its input and
// the seed that repeats it, and goes on; the same seed gives the same findings.
// Its printers show each finding with the one command that repeats it; with
// --out each way to fail is a file that replays and shrinks.
#include "cli/cli.h"
#include "base/text.h"
#include "base/sha256.h"
#include "judge/findings.h"
#include "judge/fuzz.h"
#include "judge/replay.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string findings(const ph::FuzzReport& report)
{
    return ph::fuzzText(report);
}

TEST(Fuzz, AShortRunOverEveryShippedModuleFindsNothing)
{
    ph::FuzzOptions options;
    options.inputs = 600;
    options.phaseInputs = 60; // ten background sizes, the extremes among them
    options.seed = 20240611;
    for (const std::string& gauge : shippedGauges()) {
        const ph::FuzzReport report = ph::fuzzModule(modulePath(gauge), ph::factsBeside(modulePath(gauge)), options);
        EXPECT_EQ(report.failed(), 0u) << findings(report);
        EXPECT_FALSE(report.targets.empty()) << gauge;
        for (const ph::TargetStats& t : report.targets)
            EXPECT_EQ(t.inputs, options.inputs) << gauge << ": " << t.name;
        EXPECT_EQ(report.sizes, 10u) << gauge;
    }
}

TEST(Fuzz, CrashesAndHangsAreCaughtAndReportedWithTheirSeedAndTheRunGoesOn)
{
    ph::FuzzOptions options;
    options.inputs = 1500;
    options.seed = 0xC0FFEE;
    // Far above any call but the hang's: a call slowed by a loaded machine past the
    // bound would be taken for a hang of its own.
    options.timeoutMs = 1000;
    const ph::FuzzReport report = ph::fuzzModule(testModulePath("broken"), ph::factsBeside(testModulePath("broken")), options);
    const ph::Finding* crash = nullptr;
    const ph::Finding* hang = nullptr;
    for (const ph::Finding& f : report.findings) {
        if (f.failure.kind == "crash" && !crash)
            crash = &f;
        if (f.failure.kind == "hang" && !hang)
            hang = &f;
    }
    ASSERT_NE(crash, nullptr) << findings(report);
    ASSERT_NE(hang, nullptr) << findings(report);
    // The wild write is an access violation on Windows; under the emulator some
    // hosts report the same fault as an illegal instruction. Either way it is
    // named in words, at its place in the module by section and offset, and the
    // code follows.
    EXPECT_NE(crash->failure.message.find("the module wrote to address 0x10 (a null pointer) at .text+0x"),
              std::string::npos)
        << crash->failure.message;
    EXPECT_NE(crash->failure.message.find(" (reported as "), std::string::npos) << crash->failure.message;
    EXPECT_NE(crash->failure.message.find(", 0xC0000"), std::string::npos) << crash->failure.message;
    EXPECT_NE(hang->failure.message.find("time limit at .text+0x"), std::string::npos) << hang->failure.message;
    EXPECT_NE(crash->inputText.find("0x200=-inf"), std::string::npos) << crash->inputText;
    EXPECT_NE(hang->inputText.find("0x200=1.0000000000000001e+300"), std::string::npos) << hang->inputText;
    // Every target got all its inputs: the run went on after each crash and hang.
    for (const ph::TargetStats& t : report.targets)
        EXPECT_EQ(t.inputs, options.inputs) << t.name;
    const std::string text = ph::fuzzText(report);
    EXPECT_NE(text.find("reproduce: panelhost fuzz " + testModulePath("broken") + " --seed 0x0000000000C0FFEE --inputs " +
                        std::to_string(crash->input + 1) + " --timeout-ms 1000"),
              std::string::npos)
        << text;

    // The seed repeats the run: the same inputs fail the same way.
    ph::FuzzOptions again = options;
    again.inputs = crash->input + 1;
    const ph::FuzzReport repeated = ph::fuzzModule(testModulePath("broken"), ph::factsBeside(testModulePath("broken")), again);
    bool found = false;
    for (const ph::Finding& f : repeated.findings)
        if (f.target == crash->target && f.input == crash->input) {
            found = true;
            EXPECT_EQ(f.inputText, crash->inputText);
            EXPECT_EQ(f.failure.kind, "crash");
        }
    EXPECT_TRUE(found) << ph::fuzzText(repeated);
}

TEST(Fuzz, HandlerEventsOutsideTheirDocumentedRangeAreFound)
{
    // The fixture's handler posts the y it is given; hostile positions leave the
    // gauge's rows 0 to 29.
    ph::FuzzOptions options;
    options.inputs = 200;
    options.seed = 5;
    const ph::FuzzReport report = ph::fuzzModule(fixturePath(), ph::factsBeside(fixturePath()), options);
    bool range = false;
    for (const ph::Finding& f : report.findings)
        range = range || (f.target == "handler of region record 4" && f.failure.kind == "range" &&
                          f.failure.message.find("event 0x9002 with value") != std::string::npos);
    EXPECT_TRUE(range) << findings(report);
}

TEST(Fuzz, CommandLineRunsCountsAndRejectsABadSeed)
{
    std::ostringstream out, err;
    EXPECT_EQ(ph::runCommandLine({"fuzz", fixturePath(), "--inputs", "50", "--seed", "9"}, out, err), 2);
    EXPECT_NE(out.str().find("seed 0x0000000000000009"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("fuzzed 1 module(s): 250 inputs in"), std::string::npos) << out.str();

    std::ostringstream badOut, badErr;
    EXPECT_EQ(ph::runCommandLine({"fuzz", fixturePath(), "--seed", "twelve"}, badOut, badErr), 1);
    EXPECT_NE(badErr.str().find("--seed twelve: expected a number"), std::string::npos) << badErr.str();

    const std::vector<std::string> gauges = shippedGauges();
    if (!gauges.empty()) {
        std::ostringstream good, goodErr;
        EXPECT_EQ(ph::runCommandLine({"fuzz", modulePath(gauges.front()), "--inputs", "100", "--json"}, good, goodErr),
                  0)
            << good.str();
        EXPECT_NE(good.str().find("\"failed\": 0"), std::string::npos) << good.str();
    }
}

// A finding's reproduce command: the run as it was asked for, whatever printer
// shows it.
TEST(FuzzReport, ReproduceCommandRepeatsTheRunAsItWasAsked)
{
    struct Case {
        std::string module;
        std::uint32_t timeoutMs;
        double budgetMicroseconds;
        std::string facts;
        std::string expected;
    };
    const std::string start = " --seed 0x000000000000002A --inputs 8";
    const Case cases[] = {
        {"torvane", 2000, 25000, "", "panelhost fuzz torvane" + start},
        {"build/x.gau", 300, 25000, "", "panelhost fuzz build/x.gau" + start + " --timeout-ms 300"},
        {"torvane", 2000, 0, "", "panelhost fuzz torvane" + start + " --call-budget-ms 0"},
        {"torvane", 2000, 2500, "", "panelhost fuzz torvane" + start + " --call-budget-ms 2.5"},
        {"torvane", 2000, 25000, "t.facts.json", "panelhost fuzz torvane" + start + " --facts t.facts.json"},
        {"torvane", 900, 50000, "my facts/t.json",
         "panelhost fuzz torvane" + start + " --timeout-ms 900 --call-budget-ms 50 --facts 'my facts/t.json'"},
        // Words a shell would split or change, quoted.
        {"Z:\\gauges\\x.gau", 2000, 25000, "", "panelhost fuzz 'Z:\\gauges\\x.gau'" + start},
        {"it's.gau", 2000, 25000, "", "panelhost fuzz 'it'\\''s.gau'" + start},
    };
    for (const Case& c : cases) {
        ph::FuzzReport report;
        report.module = c.module;
        report.seed = 42;
        report.timeoutMs = c.timeoutMs;
        report.callBudgetMicroseconds = c.budgetMicroseconds;
        report.facts = c.facts;
        ph::Finding finding;
        finding.input = 7;
        EXPECT_EQ(ph::reproduceCommand(report, finding), c.expected);
    }
}

// The two printers of a fuzz result: the text line of a finding, and the JSON form
// the manual documents (values JSON cannot hold as numbers as text, a position for
// handlers only), each with the same reproduce command.
TEST(FuzzReport, TextAndJsonShowEveryFindingAsDocumented)
{
    ph::FuzzResult result;
    result.seed = 42;
    result.interrupted = true;
    ph::FuzzReport& report = result.modules.emplace_back();
    report.module = "g.gau";
    report.seed = 42;
    report.timeoutMs = 300;
    report.seconds = 1.5;
    report.sizes = 2;
    report.targets = {{"element #1 (icon) callback", 10, 1}, {"handler of region record 2", 20, 1}};
    ph::Finding callback;
    callback.target = "element #1 (icon) callback";
    callback.failure = {"guard", "returned 7"};
    callback.input = 3;
    callback.inputText = "{0x200=nan:0x7FF8000000000001}";
    callback.size = "40x30";
    callback.values.values = {{0x200, ph::fromBits(0x7FF8000000000001)},
                              {0x201, -std::numeric_limits<double>::infinity()},
                              {0x202, std::numeric_limits<double>::infinity()},
                              {0x203, -0.0},
                              {0x204, 1.5}};
    ph::Finding handler;
    handler.target = "handler of region record 2";
    handler.failure = {"range", "posted event 0x9002 with value -57"};
    handler.input = 11;
    handler.inputText = "{0x7F=2} at (3,-4)";
    handler.size = "0x0";
    handler.values.values = {{0x7F, 2}};
    handler.values.x = 3;
    handler.values.y = -4;
    handler.handler = true;
    report.findings = {callback, handler};

    const std::string text = ph::fuzzText(report);
    EXPECT_EQ(text, "fuzz g.gau: seed 0x000000000000002A, 1.5 s, 2 background size(s)\n"
                    "          10 inputs        1 failed  element #1 (icon) callback\n"
                    "          20 inputs        1 failed  handler of region record 2\n"
                    "FAIL g.gau: element #1 (icon) callback: guard: returned 7; input #3 "
                    "{0x200=nan:0x7FF8000000000001}, background 40x30; reproduce: " +
                        ph::reproduceCommand(report, callback) +
                        "\n"
                        "FAIL g.gau: handler of region record 2: range: posted event 0x9002 with value -57; input #11 "
                        "{0x7F=2} at (3,-4), background 0x0; reproduce: " +
                        ph::reproduceCommand(report, handler) + "\n");
    EXPECT_EQ(ph::fuzzClosingText(result), "fuzzed 1 module(s): 30 inputs in 1.5 s, 2 failed (interrupted)\n");

    auto keys = [](const nlohmann::json& object) {
        std::vector<std::string> names;
        for (const auto& [key, value] : object.items())
            names.push_back(key);
        return names;
    };
    const nlohmann::json json = ph::fuzzJson(result);
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(json), (Keys{"failed", "inputs", "interrupted", "modules", "seconds", "seed"}));
    EXPECT_EQ(json["seed"], "0x000000000000002A");
    EXPECT_EQ(json["inputs"], 30);
    EXPECT_EQ(json["failed"], 2);
    ASSERT_EQ(json["modules"].size(), 1u);
    const nlohmann::json& module = json["modules"][0];
    EXPECT_EQ(keys(module), (Keys{"backgroundSizes", "failed", "findings", "inputs", "module", "seconds", "seed",
                                  "targets"}));
    EXPECT_EQ(module["targets"][1], (nlohmann::json{{"target", "handler of region record 2"}, {"inputs", 20}, {"failed", 1}}));
    ASSERT_EQ(module["findings"].size(), 2u);
    const nlohmann::json& first = module["findings"][0];
    EXPECT_EQ(keys(first), (Keys{"background", "input", "kind", "message", "reproduce", "target", "values"}));
    EXPECT_EQ(first["reproduce"], ph::reproduceCommand(report, callback));
    EXPECT_EQ(first["background"], "40x30");
    EXPECT_EQ(first["input"], 3);
    const nlohmann::json& values = first["values"];
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], (nlohmann::json{{"token", 0x200}, {"tokenHex", "0x0200"}, {"value", "nan:0x7FF8000000000001"}}));
    EXPECT_EQ(values[1]["value"], "-inf");
    EXPECT_EQ(values[2]["value"], "inf");
    ASSERT_TRUE(values[3]["value"].is_number());
    EXPECT_EQ(ph::toBits(values[3]["value"].get<double>()), ph::toBits(-0.0));
    EXPECT_EQ(values[4]["value"], 1.5);
    const nlohmann::json& second = module["findings"][1];
    EXPECT_EQ(keys(second), (Keys{"background", "input", "kind", "message", "position", "reproduce", "target",
                                  "values"}));
    EXPECT_EQ(second["position"], (nlohmann::json{3, -4}));
    EXPECT_EQ(second["reproduce"], ph::reproduceCommand(report, handler));

    // A handler input the module killed its worker in is known here by its number
    // only: no position is made up for it.
    ph::Finding died = handler;
    died.values = {};
    died.inputKnown = false;
    report.findings = {died};
    EXPECT_TRUE(ph::fuzzJson(result)["modules"][0]["findings"][0]["position"].is_null());
}

} // namespace

namespace {

// The files a fuzz --out run names on its output: "wrote PATH (N inputs)".
std::vector<std::string> writtenFiles(const std::string& out)
{
    std::vector<std::string> files;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("wrote ", 0) == 0)
            files.push_back(line.substr(6, line.rfind(" (") - 6));
    return files;
}

struct Ran {
    int code;
    std::string out, err;
};

Ran run(const std::vector<std::string>& arguments)
{
    std::ostringstream out, err;
    const int code = ph::runCommandLine(arguments, out, err);
    return {code, out.str(), err.str()};
}

// Fuzzing the broken fixture with --out keeps each way it fails as a file in its
// kind's folder; each file replays from its values alone in a fresh worker (2
// while it fails, 0 once its values no longer do, 1 for a file that does not
// apply or does not read), and --minimize shrinks its values.
TEST(FuzzFindings, FilesAreWrittenByKindAndReplayAndShrink)
{
    const std::string broken = testModulePath("broken");
    const std::string folder = std::string(PANEL_TEST_DIR) + "/findings-out";
    const Ran fuzzed = run({"fuzz", broken, "--inputs", "1500", "--seed", "0xC0FFEE", "--timeout-ms", "1000",
                            "--call-budget-ms", "0", "--jobs", "2", "--out", folder});
    ASSERT_EQ(fuzzed.code, 2) << fuzzed.out << fuzzed.err;
    const std::vector<std::string> files = writtenFiles(fuzzed.out);
    const ph::FindingFile* crash = nullptr;
    const ph::FindingFile* result = nullptr;
    std::string crashPath, resultPath;
    std::vector<ph::FindingFile> read;
    read.reserve(files.size());
    for (const std::string& path : files) {
        read.push_back(ph::readFindingFile(path));
        const ph::FindingFile& f = read.back();
        // The file lies in its kind's folder, and names the module by its digest.
        EXPECT_NE(path.find("/" + ph::findingFolder(f.failure.kind) + "/"), std::string::npos) << path;
        EXPECT_EQ(f.moduleSha256, ph::sha256OfFile(broken));
        EXPECT_EQ(f.module, "broken.gau");
        EXPECT_GE(f.count, 1u);
        if (f.failure.kind == "crash" && !crash) {
            crash = &f;
            crashPath = path;
        }
        if (f.failure.kind == "result" && !result) {
            result = &f;
            resultPath = path;
        }
    }
    ASSERT_NE(crash, nullptr) << fuzzed.out;
    ASSERT_NE(result, nullptr) << fuzzed.out;
    EXPECT_NE(crashPath.find("/crash/"), std::string::npos);
    EXPECT_NE(resultPath.find("/contract/"), std::string::npos);
    EXPECT_EQ(crash->place.rfind(".text+0x", 0), 0u) << crash->place;
    // The handler returns 1 for every negative x: many inputs, one file.
    EXPECT_GT(result->count, 1u);
    const std::string stats = ph::readWholeFile(folder + "/stats.json", "stats");
    const nlohmann::json statsJson = nlohmann::json::parse(stats);
    EXPECT_GT(statsJson["inputs"].get<std::uint64_t>(), 0u) << stats;
    EXPECT_GT(statsJson["failed"].get<std::uint64_t>(), 0u) << stats;
    EXPECT_TRUE(statsJson["done"].get<bool>()) << stats;

    // The crash replays: the same fault line.
    const Ran replayed = run({"fuzz", "--replay", crashPath, broken});
    EXPECT_EQ(replayed.code, 2) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("FAIL " + broken + ": " + crash->target + ": crash: "), std::string::npos)
        << replayed.out;
    EXPECT_NE(replayed.out.find(crash->place), std::string::npos) << replayed.out;

    // Values that no longer fail: the module counts as mended.
    nlohmann::json mended = ph::findingFileJson(*crash);
    for (nlohmann::json& value : mended["values"])
        value["value"] = 0.5;
    const std::string mendedPath = writeTestFile("finding-mended.json", mended.dump());
    const Ran passed = run({"fuzz", "--replay", mendedPath, broken});
    EXPECT_EQ(passed.code, 0) << passed.out << passed.err;
    EXPECT_NE(passed.out.find("mended: "), std::string::npos) << passed.out;

    // A file for another module, whose target this one lacks, does not apply.
    nlohmann::json other = ph::findingFileJson(*crash);
    other["target"] = "element #40 (icon) callbacks";
    const std::string otherPath = writeTestFile("finding-other.json", other.dump());
    const Ran foreign = run({"fuzz", "--replay", otherPath, fixturePath()});
    EXPECT_EQ(foreign.code, 1) << foreign.out << foreign.err;
    EXPECT_NE(foreign.err.find(otherPath + ": does not apply to " + fixturePath() +
                               ": it has no target \"element #40 (icon) callbacks\" and its SHA-256 differs"),
              std::string::npos)
        << foreign.err;

    // Files that do not read: FILE and what.
    struct Bad {
        std::string name, text, what;
    };
    nlohmann::json noTarget = ph::findingFileJson(*crash);
    noTarget.erase("target");
    nlohmann::json badValue = ph::findingFileJson(*crash);
    badValue["values"][0]["value"] = "nan:zz";
    nlohmann::json badDigest = ph::findingFileJson(*crash);
    badDigest["moduleSha256"] = "12";
    const Bad bads[] = {
        {"finding-text.json", "not json", "not JSON"},
        {"finding-notarget.json", noTarget.dump(), "no \"target\""},
        {"finding-value.json", badValue.dump(), "\"values\"[0]: \"value\" is not a number"},
        {"finding-digest.json", badDigest.dump(), "\"moduleSha256\" is not 64 lower-case hex digits"},
    };
    for (const Bad& bad : bads) {
        const std::string path = writeTestFile(bad.name, bad.text);
        const Ran refused = run({"fuzz", "--replay", path, broken});
        EXPECT_EQ(refused.code, 1) << bad.name;
        EXPECT_NE(refused.err.find(path + ": not a finding file: " + bad.what), std::string::npos) << refused.err;
    }

    // The handler's finding shrinks: no value larger than before, x still
    // negative (the same failure), and the shrunk file replays.
    const Ran shrunk = run({"fuzz", "--replay", resultPath, broken, "--minimize"});
    ASSERT_EQ(shrunk.code, 2) << shrunk.out << shrunk.err;
    EXPECT_NE(shrunk.out.find("values before: "), std::string::npos) << shrunk.out;
    EXPECT_NE(shrunk.out.find("values after: "), std::string::npos) << shrunk.out;
    const std::string minPath = resultPath.substr(0, resultPath.size() - 5) + ".min.json";
    const ph::FindingFile min = ph::readFindingFile(minPath);
    ASSERT_EQ(min.values.values.size(), result->values.values.size());
    for (std::size_t k = 0; k < min.values.values.size(); ++k) {
        const double before = result->values.values[k].second, after = min.values.values[k].second;
        EXPECT_TRUE(ph::toBits(after) == ph::toBits(before) || ph::simplerValue(after, before))
            << before << " -> " << after;
    }
    EXPECT_EQ(min.values.x, -1);
    EXPECT_LE(std::abs(static_cast<long long>(min.values.y)), std::abs(static_cast<long long>(result->values.y)));
    EXPECT_EQ(run({"fuzz", "--replay", minPath, broken}).code, 2);
}

} // namespace
