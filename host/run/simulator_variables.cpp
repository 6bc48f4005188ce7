/*
 * Looks up a token's name and unit in a given model or, by default, in the built-in model, which
 * may throw on its first use when that model's file is missing or wrong.
 */
#include "run/simulator_variables.h"

#include "run/simulator_model.h"

namespace ph {

std::optional<SimulatorVariable> simulatorVariable(const SimulatorModel& model, std::uint32_t token)
{
    if (const ModelVariable* v = model.variable(token))
        return SimulatorVariable{v->name, v->unit};
    return std::nullopt;
}

std::optional<SimulatorVariable> simulatorVariable(std::uint32_t token)
{
    return simulatorVariable(builtInModel(), token);
}

} // namespace ph
