// Where the one-gauge commands (render, run) start the simulator's variables: at
// the simulator model's start values (the built-in model, with a scenario's own
// model lines over it when --scenario names one), or all at 0 with --zero; and the
// one line on stderr that says which.
#pragma once

#include "cli/options.h"
#include "run/simulator_model.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ph {

struct StartOptions {
    std::string scenario;   // --scenario FILE: its variable and event lines
    bool zero = false;      // --zero
};

// Adds --scenario FILE to `command` (the option `tokens` shares).
void addScenarioModelOption(CLI::App& command, std::string& path);
// Adds --scenario and --zero.
void addStartOptions(CLI::App& command, StartOptions& options);

// The built-in model, with the model lines of the scenario file at `path` over it
// when one is named.
SimulatorModel chosenModel(const std::string& path);

// The variables a command starts from: every model variable at its start value
// (none with --zero), then `sets` over them.
std::vector<VariableSetting> startSettings(const StartOptions& options, const SimulatorModel& model,
                                           const std::vector<VariableSetting>& sets);
// The one line on `err` saying where the variables started (nothing with --zero):
// said by a command that succeeded, once its work is done, so that the one line
// of a command that failed stays its only line.
void sayWhereVariablesStart(const StartOptions& options, std::ostream& err);

} // namespace ph
