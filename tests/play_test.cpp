// `panelhost play`: the approach that ships plays with every expectation met; a
// wrong expectation is one line naming the gauge, the time, what was expected and
// what was found, with exit 2; --json's shape; bad input exits 1.
#include "cli/cli.h"
#include "command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using checks::Outcome;
using checks::panelhost;

// The flap lever pressed once: flaps from 0 to the first detent; line 6 is wrong.
const std::string flaps = "panel 600 420\n"
                          "gauge mardusk 0 0\n"
                          "gauge gantrel 400 0\n"
                          "set 0x149 0\n"
                          "at 1 click mardusk 270 280\n"
                          "at 1.5 expect gantrel #1 image 0\n"
                          "at 1.5 expect gantrel #1 image 1\n"
                          "at 1 expect event 0x100DE 0\n";

TEST(Play, AWrongExpectationIsOneLineAndExit2)
{
    const std::string path = writeTestFile("play_flaps.panel", flaps);
    const Outcome played = panelhost({"play", path, "--fps", "10"});
    EXPECT_EQ(played.code, 2) << played.err;
    // The failure line is printed to standard output, not stderr, as path:line, followed by the
    // summary line.
    EXPECT_EQ(played.out, path + ":6: at 1.5 s gantrel #1: image expected 0, found 1\n"
                          "FAIL 3 expectations, 2 met, 1 failed, over 1.5 s in 16 frames at 10 fps\n");
    EXPECT_EQ(played.err, "");

    std::string fixed = flaps;
    // 33 is the length of the removed line, counting its newline. Two expectations remain, and
    // both are met.
    fixed.erase(fixed.find("at 1.5 expect gantrel #1 image 0\n"), 33);
    // No --fps is given, so the default applies: the expected 46 frames are 1.5 × 30 + 1. The
    // summary line still appears under -q.
    const Outcome right = panelhost({"play", writeTestFile("play_flaps_right.panel", fixed), "-q"});
    EXPECT_EQ(right.code, 0) << right.err;
    EXPECT_EQ(right.out, "ok 2 expectations, 2 met, 0 failed, over 1.5 s in 46 frames at 30 fps\n");
}

TEST(Play, JsonHoldsEveryExpectationWithWhatWasFound)
{
    const Outcome played = panelhost({"play", writeTestFile("play_flaps_json.panel", flaps), "--fps", "10", "--json"});
    EXPECT_EQ(played.code, 2) << played.err;
    // The whole of stdout must parse as one JSON document, so nothing else may be printed beside
    // it under --json.
    const nlohmann::json json = nlohmann::json::parse(played.out);
    EXPECT_EQ(json["fps"], 10);
    EXPECT_EQ(json["length"], 1.5);
    EXPECT_EQ(json["frames"], 16);
    EXPECT_GT(json["seconds"].get<double>(), 0);
    EXPECT_EQ(json["met"], 2);
    EXPECT_EQ(json["failed"], 1);
    EXPECT_TRUE(json["violations"].empty());
    EXPECT_TRUE(json["deaths"].empty());
    const nlohmann::json& e = json["expectations"];
    ASSERT_EQ(e.size(), 3u);
    // Judged frame by frame: the event at 1 s comes first.
    EXPECT_EQ(e[0]["kind"], "event");
    EXPECT_EQ(e[0]["line"], 8);
    EXPECT_EQ(e[0]["eventId"], 0x100DE);
    EXPECT_EQ(e[0]["eventIdHex"], "0x100DE");
    EXPECT_EQ(e[0]["value"], 0);
    EXPECT_EQ(e[0]["met"], true);
    ASSERT_EQ(e[0]["posted"].size(), 1u);
    EXPECT_EQ(e[0]["posted"][0]["eventIdHex"], "0x100DE");
    EXPECT_EQ(e[1]["kind"], "image");
    EXPECT_EQ(e[1]["gauge"], "gantrel");
    EXPECT_EQ(e[1]["element"], 1);
    EXPECT_EQ(e[1]["time"], 1.5);
    EXPECT_EQ(e[1]["expected"], 0);
    EXPECT_EQ(e[1]["found"], 1);
    EXPECT_EQ(e[1]["met"], false);
    EXPECT_EQ(e[2]["met"], true);
}

std::string fileBytes(const std::string& path)
{
    // The file is read in binary mode so that PNG bytes arrive unaltered. A file that cannot be
    // opened yields an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The frame count an animated PNG's acTL chunk holds, or -1 for a still picture.
long animationFrames(const std::string& png)
{
    const std::size_t at = png.find("acTL");
    // The check requires the four bytes after the chunk type to exist. The first "acTL" found
    // anywhere in the bytes is taken.
    if (at == std::string::npos || at + 8 > png.size())
        return -1;
    long frames = 0;
    // The frame count is read as a big-endian value. For example, bytes 00 00 00 10 give 16.
    for (std::size_t i = at + 4; i < at + 8; ++i)
        frames = frames << 8 | static_cast<unsigned char>(png[i]);
    return frames;
}

TEST(Play, PicturesAreAnAnimationOrASheetOfChosenFrames)
{
    const std::string path = writeTestFile("play_flaps_pictures.panel", flaps);
    const std::string animated = std::string(PANEL_TEST_DIR) + "/play_animated.png";
    const Outcome played = panelhost({"play", path, "--fps", "10", "-o", animated});
    EXPECT_EQ(played.code, 2) << played.err;
    // The line that says what was written goes to standard output, as render's and panel's do.
    EXPECT_EQ(played.out.rfind("wrote " + animated + " (", 0), 0u) << played.out;
    EXPECT_EQ(played.err.find("wrote "), std::string::npos) << played.err;
    const std::string png = fileBytes(animated);
    // The test compares only the first four bytes of the PNG signature.
    ASSERT_EQ(png.rfind("\x89PNG", 0), 0u);
    // The flaps move once, and the time stamp changes every frame.
    EXPECT_EQ(animationFrames(png), 16);

    const std::string gauge = std::string(PANEL_TEST_DIR) + "/play_gauge.png";
    EXPECT_EQ(panelhost({"play", path, "--gauge", "gantrel", "-o", gauge, "-q"}).code, 2);
    const std::string one = fileBytes(gauge);
    // The 8-byte signature, the chunk length and "IHDR" put the width at bytes 16–19 and the
    // height at 20–23, both big-endian. Bytes 19 and 23 are their low bytes, which is enough for
    // 30.
    ASSERT_GT(one.size(), 24u);
    // IHDR: the gauge alone, at scale 1 (its 30 x 30 background).
    EXPECT_EQ(static_cast<unsigned char>(one[19]), 30);
    EXPECT_EQ(static_cast<unsigned char>(one[23]), 30);

    const std::string sheet = std::string(PANEL_TEST_DIR) + "/play_sheet.png";
    // Choosing times with --frames produces a still picture, so no acTL chunk is expected.
    EXPECT_EQ(panelhost({"play", path, "--frames", "0,1.5", "-o", sheet, "-q"}).code, 2);
    const std::string still = fileBytes(sheet);
    ASSERT_EQ(still.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(animationFrames(still), -1);
}

TEST(Play, TheApproachThatShipsPlaysWithEveryExpectationMet)
{
    const Outcome played = panelhost({"play", APPROACH_PANEL_FILE, "--fps", "10"});
    EXPECT_EQ(played.code, 0) << played.out << played.err;
    EXPECT_NE(played.out.find("ok "), std::string::npos) << played.out;
    // Sixty seconds at 10 fps gives 60 × 10 + 1 = 601 frames, counting the frame at 0 s.
    EXPECT_NE(played.out.find(" 0 failed, over 60.0 s in 601 frames at 10 fps"), std::string::npos) << played.out;
}

// A count of one is said in the singular: one frame of a timeline that lasts 0 s,
// one gauge on a panel.
TEST(Play, CountsOfOneAreSingular)
{
    const std::string once = writeTestFile("play_once.panel", "panel 100 100\ngauge gantrel 0 0\nset 0x149 0\n"
                                                              "at 0 expect gantrel #1 image 0\n");
    const Outcome played = panelhost({"play", once, "--fps", "10"});
    // A timeline whose last event is at 0 s still has one frame, so 0.0 s and "1 frame" are both
    // expected.
    EXPECT_EQ(played.out, "ok 1 expectation, 1 met, 0 failed, over 0.0 s in 1 frame at 10 fps\n") << played.err;
    const std::string picture = std::string(PANEL_TEST_DIR) + "/play_once.png";
    const Outcome drawn = panelhost({"panel", once, "-o", picture});
    EXPECT_EQ(drawn.code, 0) << drawn.err;
    EXPECT_EQ(drawn.out, "wrote " + picture + " (100 x 100, 1 gauge)\n");
    // Writing to the same picture path as the panel command overwrites it. Only the singular frame
    // count is checked.
    const Outcome still = panelhost({"play", once, "--frames", "0", "-o", picture});
    EXPECT_NE(still.out.find(", 1 frame)\n"), std::string::npos) << still.out;
}

TEST(Play, BadInputIsOneLineAndExit1)
{
    const std::string path =
        writeTestFile("play_bad.panel", "panel 600 420\ngauge mardusk 0 0\nat 1 click mardusk 5 5\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case must exit with code 1, and stderr must start with the expected message.
    for (const Case& c : std::vector<Case>{
             {{"play", path}, "panelhost: " + path + ":3: (5,5) on mardusk is on no region that takes a press"},
             {{"play", path, "--fps", "0"}, "panelhost: --fps: expected a number of frames per second from 1 to 240"},
             {{"play", writeTestFile("play_flaps_frames.panel", flaps), "--frames", "0,9", "-o",
               std::string(PANEL_TEST_DIR) + "/play_unused.png"},
              "panelhost: --frames: 9 s is past the timeline's end (1.5 s)"},
             {{"play", writeTestFile("play_flaps_gauge.panel", flaps), "--gauge", "gantrell", "-o",
               std::string(PANEL_TEST_DIR) + "/play_unused.png"},
              "panelhost: --gauge gantrell: not a gauge of the panel; did you mean gantrel?"},
             // A file that cannot be read: the system's reason after the name.
             {{"play", std::string(PANEL_TEST_DIR) + "/no_such_approach.panel"},
              "panelhost: " + std::string(PANEL_TEST_DIR) + "/no_such_approach.panel: cannot read the scenario file ("},
         }) {
        const Outcome o = panelhost(c.arguments);
        EXPECT_EQ(o.code, 1) << c.message;
        EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << "got: " << o.err << "expected: " << c.message;
        // The first newline must be the last character, so stderr holds exactly one line ending in
        // a newline.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
}

} // namespace
