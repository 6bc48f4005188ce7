// Timelines: the `at` and `end` lines of a scenario read into steps and
// expectations, the one-line errors of wrong ones (FILE:LINE and what), and the
// player in this process: ramps, presses through a gauge's regions with the model
// behind them, and each kind of expectation met and failed with what was found.
#include "base/error.h"
#include "base/text.h"
#include "draw/panel.h"
#include "draw/play.h"
#include "draw/play_pictures.h"
#include "draw/scenario.h"
#include "draw/timeline.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = ph::TimelineAction::Kind;
using Expect = ph::Expectation::Kind;

ph::Scenario scenario(const std::string& text)
{
    return ph::parseScenario(text, "s.panel", ".", PANEL_MODULE_DIR);
}

// Two gauges of the built-in panel: the quadrant (mardusk) and the flap indicator.
const std::string quadrant = "panel 600 420\ngauge mardusk 0 0\ngauge gantrel 400 0 scale 1.5\n";

TEST(Timeline, LinesBecomeStepsAndExpectationsInFileOrder)
{
    const ph::Scenario s = scenario(quadrant + R"(
at 2.5 set 0x3D 300            # a comment after a step
at 0 ramp 0x49 457.3 0 over 40
at 12 click mardusk 270 280
at 20 drag MARDUSK 154 100 154 200 over 0.5
at 5 post 0x11700 -3
at 6 post 0x11701
at 30 expect gantrel #1 image 1
at 30 expect mardusk #0 angle 35.5 within 1
at 10 expect gantrel #4 text "1 2"
at 5 expect gantrel #2 hidden
at 5 expect gantrel #2 shown
at 12 expect event 0x100DE 0
at 12 expect event 0x100DE
end 60
)");
    const ph::Timeline& t = s.timeline;
    ASSERT_EQ(t.actions.size(), 6u);
    EXPECT_EQ(t.actions[0].kind, Kind::set);
    EXPECT_EQ(t.actions[0].time, 2.5);
    EXPECT_EQ(t.actions[0].token, 0x3Du);
    EXPECT_EQ(t.actions[0].value, 300);
    EXPECT_EQ(t.actions[0].line, 5);
    EXPECT_EQ(t.actions[1].kind, Kind::ramp);
    EXPECT_EQ(t.actions[1].value, 457.3);
    EXPECT_EQ(t.actions[1].to, 0);
    EXPECT_EQ(t.actions[1].span, 40);
    EXPECT_EQ(t.actions[2].kind, Kind::click);
    EXPECT_EQ(t.actions[2].gauge, "mardusk");
    EXPECT_EQ(t.actions[2].x, 270);
    EXPECT_EQ(t.actions[2].y, 280);
    EXPECT_EQ(t.actions[3].kind, Kind::drag);
    EXPECT_EQ(t.actions[3].toY, 200);
    EXPECT_EQ(t.actions[3].span, 0.5);
    EXPECT_EQ(t.actions[4].kind, Kind::post);
    EXPECT_EQ(t.actions[4].event, 0x11700u);
    EXPECT_EQ(t.actions[4].eventValue, -3);
    EXPECT_EQ(t.actions[5].eventValue, 0);

    ASSERT_EQ(t.expectations.size(), 7u);
    EXPECT_EQ(t.expectations[0].kind, Expect::image);
    EXPECT_EQ(t.expectations[0].element, 1u);
    EXPECT_EQ(t.expectations[0].number, 1);
    EXPECT_EQ(t.expectations[1].kind, Expect::angle);
    EXPECT_EQ(t.expectations[1].number, 35.5);
    EXPECT_EQ(t.expectations[1].within, 1);
    EXPECT_EQ(t.expectations[2].kind, Expect::text);
    EXPECT_EQ(t.expectations[2].text, "1 2");
    EXPECT_EQ(t.expectations[3].kind, Expect::hidden);
    EXPECT_EQ(t.expectations[4].kind, Expect::shown);
    EXPECT_EQ(t.expectations[5].kind, Expect::event);
    EXPECT_FALSE(t.expectations[5].anyValue);
    EXPECT_TRUE(t.expectations[6].anyValue);
    EXPECT_EQ(t.expectations[6].line, 17);
    EXPECT_EQ(t.length(), 60);
    // Without `end`, the last step's end: the ramp's at 40 s.
    EXPECT_EQ(scenario(quadrant + "at 0 ramp 0x49 1 0 over 40\nat 12 set 1 1\n").timeline.length(), 40);
    EXPECT_TRUE(scenario(quadrant).timeline.empty());
}

TEST(Timeline, WrongLinesNameTheFileTheLineAndTheProblem)
{
    struct Case {
        std::string lines;
        std::string message; // after "s.panel:"
    };
    // Line 4 is the first line after the quadrant's three.
    for (const Case& c : std::vector<Case>{
             {"at soon set 1 1", "4: time \"soon\" is not a number of seconds from 0 to 3600"},
             {"at -1 set 1 1", "4: time \"-1\" is not a number of seconds"},
             {"at inf set 1 1", "4: time \"inf\" is not a number of seconds"},
             {"at 4000 set 1 1", "4: time \"4000\" is not a number of seconds"},
             {"at 1", "4: expected \"at TIME set|ramp|click|drag|post|expect ...\""},
             {"at 1 jump 1 1", "4: unknown step \"jump\" (set, ramp, click, drag, post, expect)"},
             {"at 1 clik mardusk 1 1",
              "4: unknown step \"clik\" (set, ramp, click, drag, post, expect; did you mean click?)"},
             {"at 1 set 0x49", "4: expected \"at TIME set TOKEN VALUE\""},
             {"at 1 set 0x49 five", "4: value \"five\" is not a number"},
             {"at 1 ramp 0x49 nan 0 over 1", "4: value \"nan\" is not a number"},
             {"at 1 set -5 1", "4: token \"-5\" is not a number"},
             {"at 1 ramp 0x49 1 2 in 3", "4: expected \"at TIME ramp TOKEN FROM TO over SECONDS\""},
             {"at 1 ramp 0x49 1 2 over 0", "4: span \"0\" is not a number of seconds above 0"},
             {"at 3599 ramp 0x49 1 2 over 2", "4: the step ends at 3601.0 s, past the longest timeline (3600 s)"},
             {"at 1 click mardusk 1", "4: expected \"at TIME click GAUGE X Y\""},
             {"at 1 click mardusk 1.5 1", "4: x \"1.5\" is not a whole number of pixels"},
             {"at 1 click torvane 1 1", "4: gauge \"torvane\" is not on the panel"},
             {"at 1 click mardusc 1 1", "4: gauge \"mardusc\" is not on the panel; did you mean mardusk?"},
             {"at 1 drag mardusk 1 1 2 2", "4: expected \"at TIME drag GAUGE X Y TO_X TO_Y over SECONDS\""},
             {"at 1 post", "4: expected \"at TIME post EVENT [VALUE]\""},
             {"at 1 post 0x11700 3000000000", "4: event value \"3000000000\" is not a whole number"},
             {"at 1 expect gantrel 1 image 1", "4: \"1\" is not an element number such as #2"},
             {"at 1 expect gantrel #x image 1",
              "4: expected \"at TIME expect GAUGE #N image|angle|text|hidden|shown ...\""},
             {"at 1 expect gantrel #1 colour 1", "4: unknown expectation \"colour\""},
             {"at 1 expect gantrel #1 image", "4: expected \"at TIME expect GAUGE #N image INDEX\""},
             {"at 1 expect gantrel #1 angle 3", "4: expected \"at TIME expect GAUGE #N angle DEGREES within DEGREES\""},
             {"at 1 expect gantrel #1 angle 3 within -1", "4: tolerance \"-1\" must be from 0 to below 180 degrees"},
             {"at 1 expect gantrel #1 hidden now",
              "4: expected \"at TIME expect GAUGE #N hidden\" and nothing after it"},
             {"at 1 expect nothere #1 hidden", "4: gauge \"nothere\" is not on the panel"},
             {"at 1 expect event", "4: expected \"at TIME expect event EVENT [VALUE]\""},
             {"at 1 expect gantrel #1 text \"open", "4: a quoted text has no closing quote"},
             {"end", "4: expected \"end SECONDS\""},
             {"end 10\nend 20", "5: a second \"end\" line (the first is line 4)"},
             {"at 0 ramp 0x49 1 0 over 10\nat 5 ramp 0x49 0 1 over 10",
              "5: the ramp of 0x0049 from 5.0 to 15.0 s overlaps the one of line 4 (0.0 to 10.0 s)"},
             {"at 5 ramp 0x49 1 0 over 10\nat 0 ramp 0x49 0 1 over 6",
              "5: the ramp of 0x0049 from 0.0 to 6.0 s overlaps the one of line 4 (5.0 to 15.0 s)"},
             {"at 0 ramp 0x49 1 0 over 10\nat 9.5 set 0x49 3",
              "5: sets 0x0049 at 9.5 s while line 4 ramps it (0.0 to 10.0 s)"},
             {"end 10\nat 9 ramp 0x49 1 0 over 2", "5: the step ends at 11.0 s, after \"end 10.0\" (line 4)"},
             {"end 10\nat 11 expect event 5", "5: the expectation at 11.0 s comes after \"end 10.0\" (line 4)"},
         }) {
        try {
            scenario(quadrant + c.lines + "\n");
            ADD_FAILURE() << "accepted: " << c.lines;
        } catch (const ph::Error& error) {
            const std::string expected = "s.panel:" + c.message;
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u)
                << "for: " << c.lines << "\ngot:      " << error.what() << "\nexpected: " << expected;
        }
    }
    // Ramps of one variable that only meet, and a set at a ramp's end, are fine;
    // so are ramps of two variables at once.
    EXPECT_NO_THROW(scenario(quadrant + "at 0 ramp 0x49 1 0 over 10\nat 10 ramp 0x49 0 1 over 5\nat 15 set 0x49 2\n"));
    EXPECT_NO_THROW(scenario(quadrant + "at 0 ramp 0x49 1 0 over 10\nat 0 ramp 0x3D 0 1 over 10\n"));
}

// What the gauges alone can tell is refused when the player binds the timeline.
TEST(Player, StepsThatDoNotFitTheGaugesAreRefusedBeforeTheFirstFrame)
{
    struct Case {
        const char* line;
        const char* message; // after "s.panel:4: "
    };
    for (const Case& c : {
             Case{"at 1 click mardusk 270 5000", "(270,5000) is outside mardusk (its background is "},
             Case{"at 1 click mardusk -1 0", "(-1,0) is outside mardusk"},
             Case{"at 1 drag mardusk 154 100 154 900 over 1", "(154,900) is outside mardusk"},
             Case{"at 1 click mardusk 5 5", "(5,5) on mardusk is on no region that takes a press"},
             Case{"at 1 drag mardusk 270 280 270 290 over 1",
                  "(270,280) on mardusk is on region 9, which does not follow the pointer while the button is held"},
             // The parking brake's handler takes a press but does not read the pointer.
             Case{"at 1 drag mardusk 40 290 40 300 over 1",
                  "(40,290) on mardusk is on region 12, which does not follow the pointer while the button is held"},
             Case{"at 1 expect gantrel #40 hidden", "gantrel has elements #0 to #2; there is no #40"},
             Case{"at 1 expect gantrel #1 angle 3 within 1",
                  "gantrel #1 is an icon, and \"angle\" is what a needle shows"},
             Case{"at 1 expect gantrel #0 image 1",
                  "gantrel #0 is a static image, and \"image\" is what an icon shows"},
             Case{"at 1 expect gantrel #2 text \"F\"", "gantrel #2 is a slider, and \"text\" is what a string shows"},
         }) {
        ph::Panel panel(scenario(quadrant + c.line + "\n"));
        try {
            ph::Player player(panel, 30);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const ph::Error& error) {
            const std::string expected = std::string("s.panel:4: ") + c.message;
            EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u)
                << "for: " << c.line << "\ngot:      " << error.what() << "\nexpected: " << expected;
        }
    }
}

// Plays frames up to and including the one at `seconds`.
void playTo(ph::Player& player, double seconds)
{
    while (!player.done() && player.time(player.played()) <= seconds + 1e-9)
        player.step();
}

// A step or an expectation at a time is played in the first frame at or after it;
// a time that lands on a frame, though its product with the rate comes out a hair
// above the whole number, is that frame's and not the next.
TEST(Player, AStepAtAFrameTimeIsPlayedInThatFrame)
{
    struct Case {
        const char* time;
        double fps;
        std::size_t frame;
    };
    for (const Case& c : {
             Case{"0", 30, 0},
             Case{"0.5", 10, 5},
             Case{"0.55", 10, 6},
             Case{"8.3", 30, 249},  // 8.3 * 30 is 249.00000000000003
             Case{"4.15", 60, 249}, // 4.15 * 60 too
         }) {
        ph::Panel panel(scenario(quadrant + "set 0x3D 0\nat " + c.time + " set 0x3D 5\nat " + c.time +
                                 " expect event 0x11700\n"));
        ph::Player player(panel, c.fps);
        while (!player.done() && player.played() < c.frame)
            player.step();
        EXPECT_EQ(panel.get(0x3D), 0) << "before frame " << c.frame << ", at " << c.time << " s";
        player.step();
        EXPECT_EQ(panel.get(0x3D), 5) << "in frame " << c.frame << ", at " << c.time << " s";
        ASSERT_EQ(player.verdicts().size(), 1u) << c.time;
        EXPECT_EQ(player.verdicts()[0].frame, c.frame) << c.time;
    }
}

// A sheet's cell is labelled with the time of the frame it shows: at 1 frame a
// second, 1.5 s shows the frame at 2 s, and says so.
TEST(Player, ASheetCellSaysTheTimeOfTheFrameItShows)
{
    auto sheet = [&](double fps, double time) {
        ph::Panel panel(scenario(quadrant + "set 0x149 0\nat 1 click mardusk 270 280\nend 3\n"));
        ph::Player player(panel, fps);
        ph::PlayPictures pictures(panel, player, std::nullopt, {time}, "sheet.png");
        player.play([&](std::size_t frame) { pictures.take(frame); }, [] { return false; });
        return pictures.file();
    };
    const ph::PlayPictures::File between = sheet(1, 1.5), onFrame = sheet(1, 2);
    EXPECT_EQ(between.what, onFrame.what);
    EXPECT_TRUE(between.bytes == onFrame.bytes) << "1.5 s at 1 fps is labelled otherwise than the frame at 2 s";
    EXPECT_FALSE(sheet(2, 1.5).bytes == onFrame.bytes) << "at 2 fps, 1.5 s has a frame of its own";
}

TEST(Player, ARampMovesEvenlyBetweenItsEndsAndHoldsAfter)
{
    ph::Panel panel(scenario(quadrant + "set 0x49 7\nat 1 ramp 0x49 100 0 over 2\nat 3 set 0x3D 5\nend 5\n"));
    ph::Player player(panel, 10);
    EXPECT_EQ(player.frames(), 51u);
    playTo(player, 0.5);
    EXPECT_EQ(panel.get(0x49), 7) << "before the ramp";
    playTo(player, 1);
    EXPECT_DOUBLE_EQ(panel.get(0x49), 100);
    playTo(player, 1.5);
    EXPECT_DOUBLE_EQ(panel.get(0x49), 75);
    playTo(player, 2.7);
    EXPECT_NEAR(panel.get(0x49), 15, 1e-9);
    playTo(player, 3);
    EXPECT_EQ(panel.get(0x49), 0) << "exactly its end value";
    EXPECT_EQ(panel.get(0x3D), 5);
    panel.set(0x49, 42);
    playTo(player, 5);
    EXPECT_EQ(panel.get(0x49), 42) << "a ramp that ended sets nothing more";
    EXPECT_TRUE(player.done());
}

// The flap lever's lower zone on the quadrant posts "flaps down" (0x100DE); the
// model steps the flap handle (0x149) to its next detent, and the flap indicator
// lights its F and shows its marker.
TEST(Player, AClickGoesThroughTheRegionAndTheModelMovesTheVariable)
{
    ph::Panel panel(scenario(quadrant + R"(set 0x149 0
at 0 expect gantrel #1 image 0
at 0 expect gantrel #2 hidden
at 1 click mardusk 270 280
at 1 expect event 0x100DE 0
at 1 expect gantrel #1 image 1
at 1 expect gantrel #2 shown
at 1.1 expect event 0x100DE
at 2 click mardusk 270 280
at 2 click mardusk 270 200
at 2 expect event 0x100DF
)"));
    ph::Player player(panel, 10);
    playTo(player, 1);
    EXPECT_EQ(panel.get(0x149), 5461);
    playTo(player, 2);
    EXPECT_EQ(panel.get(0x149), 5461) << "down a detent and up again in one frame";
    ASSERT_EQ(player.verdicts().size(), 7u);
    std::vector<std::string> found;
    for (const ph::Verdict& v : player.verdicts())
        found.push_back((v.met ? "met " : "FAILED ") + v.found);
    EXPECT_EQ(found, (std::vector<std::string>{"met 0", "met hidden", "met 0x100DE 0", "met 1", "met shown",
                                               "FAILED no event", "met 0x100DE 0, 0x100DF 0"}));
    EXPECT_EQ(player.failures(), 1u) << "the event at 1.1 s was posted in the frame before";
}

// Dragging both power levers from the idle row upwards posts their event with the
// lever value of each row passed; the model sets both levers to it.
TEST(Player, ADragFollowsThePointerToItsEnd)
{
    ph::Panel panel(scenario(quadrant + "set 0x80 0\nset 0xA3 0\nat 1 drag mardusk 154 250 154 100 over 1\n"));
    ph::Player player(panel, 10);
    playTo(player, 1);
    const double pressed = panel.get(0x80);
    playTo(player, 1.5);
    const double halfway = panel.get(0x80);
    playTo(player, 2);
    const double end = panel.get(0x80);
    EXPECT_LT(pressed, halfway);
    EXPECT_LT(halfway, end);
    EXPECT_EQ(panel.get(0xA3), end);
    // Pressed again at the end row, the lever takes the same value: the drag ended there.
    panel.press(ph::Panel::Spot{0, 154, 100});
    EXPECT_EQ(panel.get(0x80), end);
}

TEST(Player, EachExpectationIsMetOrFailedWithWhatWasFound)
{
    // torvane's needle (#1) points at bearing less reference; sorbel's left
    // window (#3) shows token 3.
    const std::string panelText = "panel 600 420\ngauge torvane 0 0\ngauge sorbel 300 0\ngauge gantrel 400 200\n"
                                  "set 0x343 22965\nset 0x34E 47\nset 86 12\nset 3 12\nset 0x149 5461\n";
    struct Case {
        const char* line;
        bool met;
        const char* found;
    };
    for (const Case& c : {
             Case{"at 0 expect gantrel #1 image 1", true, "1"},
             Case{"at 0 expect gantrel #1 image 0", false, "1"},
             Case{"at 0 expect torvane #1 angle 35 within 0.5", true, "35.0"},
             Case{"at 0 expect torvane #1 angle 40 within 2", false, "35.0"},
             Case{"at 0 expect torvane #1 angle 395 within 0.5", true, "35.0"},
             // 359 degrees apart as numbers, one round the dial.
             Case{"at 0 expect torvane #1 angle 394 within 2", true, "35.0"},
             Case{"at 0 expect torvane #1 angle 394 within 0.5", false, "35.0"},
             Case{"at 0 expect sorbel #3 text \"12\"", true, "\"12\""},
             Case{"at 0 expect sorbel #3 text \"13\"", false, "\"12\""},
             Case{"at 0 expect gantrel #2 shown", true, "shown"},
             Case{"at 0 expect gantrel #2 hidden", false, "shown"},
             Case{"at 0 expect event 0x100DE", false, "no event"},
         }) {
        ph::Panel panel(scenario(panelText + c.line + "\n"));
        ph::Player player(panel, 30);
        player.step();
        ASSERT_EQ(player.verdicts().size(), 1u) << c.line;
        EXPECT_EQ(player.verdicts()[0].met, c.met) << c.line;
        EXPECT_EQ(player.verdicts()[0].found, c.found) << c.line;
    }
}

} // namespace
