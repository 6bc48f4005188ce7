// The simulator model as data: what each event operation does (clamps, toggles,
// detents at both ends, copies, lines that see each other's changes), the one-line
// errors of wrong model lines, a scenario's lines over the built-in model, and the
// built-in model file itself: the names and units of the variables the host knew,
// and the built-in panel's values as its start values.
#include "base/error.h"
#include "base/text.h"
#include "draw/panel.h"
#include "draw/scenario.h"
#include "run/simulator_model.h"
#include "run/simulator_variables.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Changes = std::vector<std::pair<std::uint32_t, double>>;

// Turns a change list into "token=value " pairs so a failed case shows what applyEvent reported;
// an empty list prints "(none)" so it cannot be mistaken for a blank.
std::string changesText(const Changes& changes)
{
    std::string text;
    for (const auto& [token, value] : changes)
        text += ph::formatToken(token) + "=" + ph::shortNumber(value) + " ";
    return text.empty() ? "(none)" : text;
}

TEST(SimulatorModel, EachOperationMovesItsVariable)
{
    // Variable 1 has the range -10 to 10, so its adds and steps are held inside it, while variable
    // 3 has no range; event 0x19 has three lines, which act in the order they are written.
    const ph::SimulatorModel model = ph::parseModel(R"(
variable 1 "lever" range -10 10
variable 2 "mirror"
variable 3 "free"
variable 4 "switch" start 1
event 0x10 set 1 value
event 0x11 set 1 7
event 0x12 add 1 4
event 0x13 add 1 -4
event 0x14 add 3 value
event 0x15 toggle 4 0 5
event 0x16 copy 1 2 3
event 0x17 step 1 up -5 0 5
event 0x18 step 1 down -5 0 5
event 0x19 set 1 value
event 0x19 add 1 1       # sees the set above
event 0x19 copy 1 2      # and the add
event 0x1A add 1 value
)",
                                                    "m.model");
    // The whole-model check runs before any case, so a token in the model text that no variable
    // line declares fails here and not inside a single case.
    ph::checkModel(model);
    // before is the store the event starts from; changes is the exact, ordered list applyEvent
    // must return for it.
    struct Case {
        const char* what;
        std::uint32_t event;
        std::int32_t value;
        std::map<std::uint32_t, double> before;
        Changes changes;
    };
    // Worked number for the held add: 0x1A posts 1000 to variable 1 at 0, and 0 + 1000 is held at
    // the range top 10. Set is not held, so 0x10 with 50 leaves 50.
    for (const Case& c : std::vector<Case>{
             {"set to the posted value", 0x10, -3, {}, {{1, -3}}},
             {"set is exact, past the range too", 0x10, 50, {}, {{1, 50}}},
             {"set to a constant", 0x11, 99, {{1, 2}}, {{1, 7}}},
             {"add", 0x12, 0, {{1, 2}}, {{1, 6}}},
             {"add held at the top of the range", 0x12, 0, {{1, 8}}, {{1, 10}}},
             {"add held at the bottom", 0x13, 0, {{1, -8}}, {{1, -10}}},
             {"add of the posted value, held", 0x1A, 1000, {{1, 0}}, {{1, 10}}},
             {"add without a range is not held", 0x14, 1000000, {{3, 5}}, {{3, 1000005}}},
             {"add to a variable never set starts at 0", 0x12, 0, {}, {{1, 4}}},
             {"toggle from A to B", 0x15, 0, {{4, 0}}, {{4, 5}}},
             {"toggle from B to A", 0x15, 0, {{4, 5}}, {{4, 0}}},
             {"toggle from neither to A", 0x15, 0, {{4, 3}}, {{4, 0}}},
             {"toggle of a variable never set", 0x15, 0, {}, {{4, 5}}},
             {"copy to each target in order", 0x16, 0, {{1, 6}}, {{2, 6}, {3, 6}}},
             {"step up from below the first detent", 0x17, 0, {{1, -7}}, {{1, -5}}},
             {"step up from between detents", 0x17, 0, {{1, 1}}, {{1, 5}}},
             {"step up from a detent", 0x17, 0, {{1, -5}}, {{1, 0}}},
             {"step up holds at the last detent", 0x17, 0, {{1, 5}}, {{1, 5}}},
             {"step down from above the last detent", 0x18, 0, {{1, 7}}, {{1, 5}}},
             {"step down from between detents", 0x18, 0, {{1, 1}}, {{1, 0}}},
             {"step down holds at the first detent", 0x18, 0, {{1, -5}}, {{1, -5}}},
             {"lines act in order, each seeing the last", 0x19, 9, {{2, 0}}, {{1, 9}, {1, 10}, {2, 10}}},
             {"an event the model does not know", 0x99, 5, {{1, 1}}, {}},
         }) {
        // Each case works on its own copy of before, so no case sees another case's writes.
        std::map<std::uint32_t, double> store = c.before;
        // For 0x19 posting 9: the set gives 1=9, the add gives 1=10, the copy gives 2=10. That is
        // three entries, with variable 1 listed twice.
        const Changes changes = ph::applyEvent(model, store, c.event, c.value);
        EXPECT_EQ(changes, c.changes) << c.what << ": got " << changesText(changes);
        // The store afterwards must be before with each reported change applied in order. So
        // applyEvent writes nothing it does not report and reports nothing it does not write; the
        // unknown event 0x99 leaves the store as it was.
        std::map<std::uint32_t, double> expected = c.before;
        for (const auto& [token, value] : c.changes)
            expected[token] = value;
        EXPECT_EQ(store, expected) << c.what;
    }
}

TEST(SimulatorModel, WrongLinesSayFileLineAndWhat)
{
    struct Case {
        std::string text, message;
    };
    for (const Case& c : std::vector<Case>{
             {"variable\n", "m.model:1: expected \"variable TOKEN NAME [unit UNIT] [start VALUE] [range LOW HIGH]\""},
             {"# a comment\nvariable 0x10Q lever\n", "m.model:2: token \"0x10Q\""},
             {"variable 5 \"\"\n", "m.model:1: variable 0x0005 needs a name"},
             {"variable 5 lever colour red\n", "m.model:1: unknown variable option \"colour\" (unit, start, range)"},
             {"variable 5 lever start\n", "m.model:1: \"start\" needs a value"},
             {"variable 5 lever unit kt range 1\n", "m.model:1: \"range\" needs LOW and HIGH"},
             {"variable 5 lever start many\n", "m.model:1: value \"many\" is not a number"},
             {"variable 5 lever range 5 1\n", "m.model:1: range 5 1: LOW is above HIGH"},
             {"variable 5 lever range 0 inf\n", "m.model:1: range high \"inf\" must be a finite number"},
             {"variable 5 lever range 0 1 start 3\n", "m.model:1: start 3 lies outside the range 0 to 1"},
             {"variable 5 \"open\n", "m.model:1: a quoted text has no closing quote"},
             {"variable 5 a\n\nvariable 5 b\n", "m.model:3: variable 0x0005 is declared already, at m.model:1"},
             {"event 0x10\n", "m.model:1: expected \"event EVENT set|add|toggle|copy|step ...\""},
             {"event 0x10 set 5\n", "m.model:1: expected \"event EVENT set TOKEN value|NUMBER\""},
             {"event 0x10 add 5 1 2\n", "m.model:1: expected \"event EVENT add TOKEN value|NUMBER\""},
             {"event 0x10 set 5 lots\n", "m.model:1: value \"lots\" is not a number"},
             {"event 0x10 bump 5 1\n", "m.model:1: unknown event operation \"bump\" (set, add, toggle, copy, step)"},
             {"event 0x10 toggle 5 1\n", "m.model:1: expected \"event EVENT toggle TOKEN A B\""},
             {"event 0x10 copy 5\n", "m.model:1: expected \"event EVENT copy FROM TO...\""},
             {"event 0x10 step 5 sideways 1 2\n", "m.model:1: expected \"event EVENT step TOKEN up|down D1 D2...\""},
             {"event 0x10 step 5 up\n", "m.model:1: expected \"event EVENT step TOKEN up|down D1 D2...\""},
             {"event 0x10 step 5 up 0 2 1\n", "m.model:1: detent 1 is not above the one before it"},
             {"event 0x10 step 5 down 0 nan\n", "m.model:1: detent \"nan\" must be a finite number"},
             {"\n\nwindow 1 2\n", "m.model:3: unknown keyword \"window\" (variable, event)"},
         }) {
        // Each text must throw; reaching ADD_FAILURE means parseModel accepted a wrong line.
        try {
            ph::parseModel(c.text, "m.model");
            ADD_FAILURE() << "no error for:\n" << c.text;
        } catch (const ph::Error& error) {
            // rfind(message, 0) == 0 checks that the error starts with the expected words, so any
            // text after them is free.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
                << "for:\n" << c.text << "got: " << error.what() << "\nexpected: " << c.message;
        }
    }
}

// What only the whole model can tell: a token an event names that no variable
// line declares, in a model file or in a scenario over the built-in model.
TEST(SimulatorModel, AnEventOnAnUndeclaredVariableNamesItsLine)
{
    // Each line is well formed on its own, so parsing succeeds; only checkModel, looking across
    // lines, finds that 6 has no variable line.
    const ph::SimulatorModel model = ph::parseModel("variable 5 lever\nevent 0x10 copy 5 6\n", "m.model");
    try {
        ph::checkModel(model);
        ADD_FAILURE() << "no error";
    } catch (const ph::Error& error) {
        EXPECT_STREQ(error.what(), "m.model:2: event 0x10 names variable 0x0006, which no \"variable\" line declares");
    }
    const ph::Scenario scenario =
        ph::parseScenario("panel 10 10\n\nevent 0x10022 set 0x9100 1\n", "s.panel", ".", PANEL_MODULE_DIR);
    try {
        ph::scenarioModel(scenario);
        ADD_FAILURE() << "no error";
    } catch (const ph::Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("s.panel:3: event 0x10022 names variable 0x9100", 0), 0u)
            << error.what();
    }
}

TEST(SimulatorModel, AScenarioAddsToAndOverridesTheBuiltInModel)
{
    const ph::Scenario scenario = ph::parseScenario("panel 10 10\n"
                                                    "variable 0x80 \"throttle\" unit % start 10 range 0 100\n"
                                                    "event 0x1011C add 0x80 value\n"
                                                    "variable 0x9100 \"test lamp\" start 1\n"
                                                    "event 0x9001 toggle 0x9100 1 0\n",
                                                    "s.panel", ".", PANEL_MODULE_DIR);
    // scenarioModel lays the scenario's variable and event lines over the built-in model and
    // returns the result as a model of its own.
    const ph::SimulatorModel model = ph::scenarioModel(scenario);
    ASSERT_NE(model.variable(0x80), nullptr);
    EXPECT_EQ(model.variable(0x80)->name, "throttle");
    EXPECT_EQ(model.variable(0x80)->start, 10);
    ASSERT_NE(model.variable(0x9100), nullptr);
    // The built-in declarations the scenario leaves alone stay.
    ASSERT_NE(model.variable(0x14B), nullptr);
    EXPECT_EQ(model.variable(0x14B)->name, "gear handle");
    // Worked number: 0x80 is 95 in the store, the scenario's add posts 20, and 115 is held at the
    // scenario's range top of 100.
    std::map<std::uint32_t, double> store = {{0x80, 95}, {0x14B, 0}, {0x9100, 1}};
    // The scenario's event lines replace the built-in one: add, held at 100.
    EXPECT_EQ(ph::applyEvent(model, store, 0x1011C, 20), (Changes{{0x80, 100}}));
    EXPECT_EQ(ph::applyEvent(model, store, 0x9001, 0), (Changes{{0x9100, 0}}));
    // Event 0x10022 keeps its built-in lines, which report four changes against this store.
    EXPECT_EQ(ph::applyEvent(model, store, 0x10022, 0).size(), 4u);
    // The built-in model itself is untouched.
    EXPECT_EQ(ph::builtInModel().variable(0x80)->name, "left power lever");
    EXPECT_EQ(ph::builtInModel().variable(0x9100), nullptr);
}

// The names and units the host gave every token before they were data, each
// kept word for word.
TEST(BuiltInModel, NamesTheVariablesTheHostKnew)
{
    struct Row {
        std::uint32_t token;
        const char* name;
        const char* unit;
    };
    const std::vector<Row> rows = {
        {0x0002, "ground elevation", "m x 256"},
        {0x0003, "left text window value", ""},
        {0x003C, "lamp blanking switch (32-bit integer; 1 blanks)", ""},
        {0x003D, "indicated airspeed", "kt"},
        {0x0041, "vertical speed", "ft/min x 1.3"},
        {0x0049, "altitude (less ground elevation: height above ground)", "m"},
        {0x0051, "heading", "degrees"},
        {0x0056, "bearing reference (heading the bearing is taken from)", "degrees"},
        {0x0080, "left power lever", "position, -4096 to 16384"},
        {0x00A3, "right power lever", "position, -4096 to 16384"},
        {0x0143, "parking brake", "0 released, 1 set"},
        {0x0145, "spoiler handle", "position, 0 to 16384 (4800 armed)"},
        {0x0149, "flap handle", "position, 0 to 16384"},
        {0x014B, "gear handle", "0 up, 16383 down"},
        {0x014C, "gear position, nose", "0 up to 16383 down"},
        {0x014D, "gear position, left", "0 up to 16383 down"},
        {0x014E, "gear position, right", "0 up to 16383 down"},
        {0x0150, "right text window setting", "0.25 to 16, doubling"},
        {0x0151, "middle text window mode", "0 or 1"},
        {0x0343, "distance to the station", "m"},
        {0x034E, "bearing to the station", "degrees"},
    };
    // The count makes the table complete: a built-in variable missing from rows fails here even
    // when every listed row matches.
    EXPECT_EQ(ph::builtInModel().variables.size(), rows.size());
    for (const Row& row : rows) {
        const auto variable = ph::simulatorVariable(row.token);
        ASSERT_TRUE(variable.has_value()) << ph::formatToken(row.token);
        // Name and unit must match character for character; an empty unit in the table means the
        // variable has none.
        EXPECT_EQ(variable->name, row.name) << ph::formatToken(row.token);
        EXPECT_EQ(variable->unit, row.unit) << ph::formatToken(row.token);
    }
    // 0x0100 is outside the table, and the lookup gives no value for it.
    EXPECT_FALSE(ph::simulatorVariable(0x0100).has_value());
}

// The built-in panel's flight state is the model's start: every variable the
// model declares has its panel value as its start value.
TEST(BuiltInModel, StartsFromTheBuiltInPanelsValues)
{
    const ph::Scenario panel = ph::loadScenario(DEFAULT_PANEL_FILE, PANEL_MODULE_DIR);
    // The panel's token/value pairs go into a map keyed by token, which serves the count and the
    // lookup below.
    std::map<std::uint32_t, double> values(panel.variables.begin(), panel.variables.end());
    for (const auto& [token, variable] : ph::builtInModel().variables) {
        // Every declared variable must be set on the built-in panel, and its start value must
        // equal that value exactly.
        ASSERT_EQ(values.count(token), 1u) << ph::formatToken(token) << " is not set on the built-in panel";
        EXPECT_EQ(variable.start, values[token]) << ph::formatToken(token);
    }
}

TEST(Panel, AScenarioDeclaredEventMovesADeclaredVariable)
{
    // The gauge "fixture" sits at (10, 20) at scale 2. 0x9100 starts at 2 in the range 0 to 6, and
    // 0x9001 adds 3 to it on each post.
    ph::Panel panel(ph::parseScenario("panel 200 100\ngauge fixture 10 20 scale 2\nset 0x103 1\n"
                                      "variable 0x9100 \"test counter\" start 2 range 0 6\n"
                                      "event 0x9001 add 0x9100 3\n"
                                      "variable 0x9101 \"test position\"\n"
                                      "event 0x9002 set 0x9101 value\n",
                                      "p", ".", PANEL_TEST_DIR));
    // The declared start value, and the built-in model's beside it.
    EXPECT_EQ(panel.get(0x9100), 2);
    // The scenario never mentions 0x14B; its 16383 is the built-in model's start value, applied
    // beside the scenario's own.
    EXPECT_EQ(panel.get(0x14B), 16383);
    // Fixture child #3 (event 0x9001) at background (2, 5): panel (15, 30).
    auto events = panel.press(15, 30);
    // First press: 2 + 3 = 5, inside the range.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].changes, (Changes{{0x9100, 5}}));
    // Second press: 5 + 3 = 8, held at the range top 6, and the change reported is the held value.
    events = panel.press(15, 30);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].changes, (Changes{{0x9100, 6}}));
    EXPECT_EQ(panel.get(0x9100), 6);
    // Child #4's handler posts 0x9002 with the press's y (7).
    events = panel.press(40, 34);
    // The press at y 34 is 14 panel pixels below the gauge's top at 20; at scale 2 that is gauge y
    // 7, the value 0x9002 then sets.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].changes, (Changes{{0x9101, 7}}));
    EXPECT_EQ(panel.get(0x9101), 7);
    // The log holds one entry for each of the three presses.
    EXPECT_EQ(panel.log().size(), 3u);
}

} // namespace
