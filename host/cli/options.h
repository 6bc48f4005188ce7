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
