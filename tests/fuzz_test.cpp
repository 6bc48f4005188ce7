// panelhost fuzz: a short run over every shipped module finds nothing; over the
// broken fixture it catches crashes and hangs, reports each with its input and
// the seed that repeats it, and goes on; the same seed gives the same findings.
#include "cli/cli.h"
#include "judge/fuzz.h"
#include "test_support.h"

#include <gtest/gtest.h>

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
    options.timeoutMs = 300;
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
    // hosts report the same fault as an illegal instruction. Either way the code
    // and the place in the module are named, by section and offset.
    EXPECT_NE(crash->failure.message.find("(0xC0000"), std::string::npos) << crash->failure.message;
    EXPECT_NE(crash->failure.message.find(") at .text+0x"), std::string::npos) << crash->failure.message;
    EXPECT_NE(hang->failure.message.find("time limit at .text+0x"), std::string::npos) << hang->failure.message;
    EXPECT_NE(crash->inputText.find("0x200=-inf"), std::string::npos) << crash->inputText;
    EXPECT_NE(hang->inputText.find("0x200=1.0000000000000001e+300"), std::string::npos) << hang->inputText;
    // Every target got all its inputs: the run went on after each crash and hang.
    for (const ph::TargetStats& t : report.targets)
        EXPECT_EQ(t.inputs, options.inputs) << t.name;
    const std::string text = ph::fuzzText(report);
    EXPECT_NE(text.find("reproduce: panelhost fuzz " + testModulePath("broken") + " --seed 0x0000000000C0FFEE --inputs " +
                        std::to_string(crash->input + 1) + " --timeout-ms 300"),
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

} // namespace
