// Options that several commands share, parsed one way everywhere: variables set
// before the update (--set TOKEN=VALUE), presses (--click X,Y), the facts file of a
// gauge (--facts), and how a list of guard reports becomes the exit code.
#pragma once

#include "draw/scenario.h"
#include "judge/facts.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace ph {

struct VariableSetting {
    std::uint32_t token = 0;
    double value = 0;
};

// What a number option takes, checked on the text given while the command line is
// read, before any work: text that is not a number, NaN, infinities and values
// outside the range are refused in one line naming the option, the range and the
// text ("--seconds: expected a number of seconds from 0.001 to 10000000, got
// \"inf\"").
struct NumberRange {
    double low = 0, high = 0;
    const char* what = "a number";  // "a number of milliseconds"
    bool whole = false;             // a whole number (the option holds an integer)
    bool aboveLow = false;          // `low` itself is outside the range
    const char* zero = nullptr;     // what 0 means, when 0 is allowed below the range
};
CLI::Option* checkNumber(CLI::Option* option, const NumberRange& range);
// --call-budget-ms of check and fuzz.
constexpr NumberRange callBudgetRange{0.001, 60000, "a number of milliseconds", false, false, "not judged"};
// The refusal of `text` for `range`, or "" when it is in the range.
std::string numberProblem(const std::string& text, const NumberRange& range);

// The seed --seed names (decimal or 0x hex), or one drawn from the clock when
// `text` is empty; throws ph::Error naming the option.
std::uint64_t seedOption(const std::string& text);

// Adds the MODULE argument(s) of a command, described the same way everywhere.
CLI::Option* addModuleArgument(CLI::App& command, std::string& module);
CLI::Option* addModuleArgument(CLI::App& command, std::vector<std::string>& modules);
// The file of a module as the user named it: a path, or a gauge name found in the
// modules folder (see resolveModule); throws ph::Error saying where it looked.
std::string moduleFile(const std::string& name);

// Adds --set to `command`, collecting the raw texts into `texts`.
void addSetOption(CLI::App& command, std::vector<std::string>& texts);
// "0x343=22965" -> token and value; throws ph::Error naming the option.
std::vector<VariableSetting> parseSettings(const std::vector<std::string>& texts);
std::vector<std::uint32_t> settingTokens(const std::vector<VariableSetting>& settings);
// "12,30" -> a press position in background pixels; throws ph::Error.
std::pair<std::int32_t, std::int32_t> parseClick(const std::string& text);

// Adds --facts to `command`.
void addFactsOption(CLI::App& command, std::string& path);
// The facts for `module`: the file named with --facts (allowed with one module
// only), else the facts file beside the module, else none.
GaugeFacts factsFor(const std::string& module, const std::string& factsOption, std::size_t moduleCount);

// The scenario file given, or the built-in panel.
Scenario chosenScenario(const std::string& path);

// Prints each guard a gauge broke as one line on `err`; 2 when there was one, else 0.
int reportViolations(const std::vector<std::string>& violations, std::ostream& err);

} // namespace ph
