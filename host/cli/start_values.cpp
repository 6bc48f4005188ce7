/*
 * Decides where the one-gauge commands start the simulator variables: the built-in model or a
 * scenario file picks the model. Each model variable starts at its start value unless --zero is
 * given, and the command's own settings are appended after those. A command that succeeds also
 * writes one line to stderr saying which start was used.
 */
#include "cli/start_values.h"

#include "base/files.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace ph {

void addScenarioModelOption(CLI::App& command, std::string& path)
{
    command.add_option("--scenario", path,
                       "a scenario file whose variable and event lines add to the built-in simulator model");
}

void addStartOptions(CLI::App& command, StartOptions& options)
{
    addScenarioModelOption(command, options.scenario);
    command.add_flag("--zero", options.zero,
                     "start every variable at 0 (default: the simulator model's start values)");
}

SimulatorModel chosenModel(const std::string& path)
{
    // An empty path means no --scenario, so the built-in model is used unchanged.
    if (path.empty())
        return builtInModel();
    return scenarioModel(loadScenario(path, programModuleFolder()));
}

std::vector<VariableSetting> startSettings(const StartOptions& options, const SimulatorModel& model,
                                           const std::vector<VariableSetting>& sets)
{
    std::vector<VariableSetting> settings;
    // With --zero, no model values are added, so only the settings from sets remain.
    if (!options.zero)
        for (const auto& [token, variable] : model.variables)
            settings.push_back({token, variable.start});
    // The settings from sets come after the model values, so for the same token the later entry
    // comes last in the list.
    settings.insert(settings.end(), sets.begin(), sets.end());
    return settings;
}

void sayWhereVariablesStart(const StartOptions& options, std::ostream& err)
{
    // Prints nothing with --zero; otherwise names the scenario file too when one was given.
    if (!options.zero)
        err << "panelhost: variables start from the built-in model"
            << (options.scenario.empty() ? std::string() : " and " + unixPaths(options.scenario))
            << "; --zero starts them at 0\n";
}

} // namespace ph
