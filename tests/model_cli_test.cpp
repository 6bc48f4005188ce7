// The simulator model on the command line: render and run start from its start
// values and say so (--zero starts at 0), a sweep whose pictures stay the same
// names what the gauge reads that holds still, and `tokens --all` lists every
// variable the model declares, a scenario's own included.
#include "cli/cli.h"
#include "command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using checks::Outcome;
using checks::panelhost;

const std::string startNote = "panelhost: variables start from the built-in model; --zero starts them at 0\n";

// The vertical speed indicator shows nothing until the gear handle is down: black
// at all zeros, alive from the model's start values.
TEST(StartValues, RenderAndRunStartFromTheModelAndSaySo)
{
    const Outcome alive = panelhost({"render", "ferrond", "-o", "-"});
    ASSERT_EQ(alive.code, 0) << alive.err;
    EXPECT_EQ(alive.err, startNote);
    const Outcome zero = panelhost({"render", "ferrond", "--zero", "-o", "-"});
    ASSERT_EQ(zero.code, 0) << zero.err;
    EXPECT_EQ(zero.err, "");
    EXPECT_NE(alive.out, zero.out) << "the picture from the start values is the one at all zeros";

    // run: the flap indicator's needle at the start value's detent, 0 with --zero;
    // --set still wins over a start value.
    const Outcome run = panelhost({"run", "gantrel", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, startNote);
    const Outcome runZero = panelhost({"run", "gantrel", "--zero", "--json"});
    ASSERT_EQ(runZero.code, 0) << runZero.err;
    EXPECT_EQ(runZero.err, "");
    EXPECT_NE(run.out, runZero.out);
    const Outcome set = panelhost({"run", "gantrel", "--set", "0x149=0", "--json"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, runZero.out);
}

TEST(StartValues, ASweepWhosePicturesStayTheSameNamesWhatHoldsStill)
{
    const std::string png = std::string(PANEL_TEST_DIR) + "/model_sweep.png";
    const Outcome dark = panelhost({"render", "ferrond", "--zero", "--sweep", "0x41=-2000:2000:3", "-o", png});
    ASSERT_EQ(dark.code, 0) << dark.err;
    EXPECT_NE(dark.err.find("panelhost: warning: --sweep: every picture is the same; the gauge also reads "),
              std::string::npos)
        << dark.err;
    EXPECT_NE(dark.err.find("0x014B gear handle = 0 (unset)"), std::string::npos) << dark.err;
    EXPECT_EQ(dark.err.find("0x0041"), std::string::npos) << "the swept variable is not the one held: " << dark.err;

    const Outcome alive = panelhost({"render", "ferrond", "--sweep", "0x41=-2000:2000:3", "-o", png});
    ASSERT_EQ(alive.code, 0) << alive.err;
    EXPECT_EQ(alive.err, startNote);
}

TEST(Tokens, AllListsEveryVariableTheModelDeclares)
{
    const std::string scenario = std::string(PANEL_TEST_DIR) + "/model_tokens.panel";
    std::ofstream(scenario) << "panel 100 60\nvariable 0x9100 \"test lamp\" unit V start 1\n"
                               "event 0x9001 toggle 0x9100 1 0\n";
    const Outcome all = panelhost({"tokens", fixturePath(), "--all", "--scenario", scenario});
    ASSERT_EQ(all.code, 0) << all.err;
    for (const char* part : {"0x0100  (unknown to the host)\n    fixture ",
                             "0x014B  gear handle [0 up, 16383 down]\n    (no gauge listed reads it)\n",
                             "0x9100  test lamp [V]\n    (no gauge listed reads it)\n"})
        EXPECT_NE(all.out.find(part), std::string::npos) << "missing: " << part << "\n" << all.out;
    // Without --all, only what the gauges read.
    const Outcome read = panelhost({"tokens", fixturePath(), "--scenario", scenario});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out.find("0x9100"), std::string::npos) << read.out;
    EXPECT_EQ(read.out.find("0x014B"), std::string::npos) << read.out;
    // A wrong model line in the scenario is the command's one error line.
    std::ofstream(scenario) << "panel 100 60\nevent 0x9001 toggle 0x9100 1\n";
    const Outcome wrong = panelhost({"tokens", fixturePath(), "--all", "--scenario", scenario});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_NE(wrong.err.find("model_tokens.panel:2: expected \"event EVENT toggle TOKEN A B\""), std::string::npos)
        << wrong.err;
}

} // namespace
