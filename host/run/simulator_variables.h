// What the stand-in host knows of the simulator's variables: a name and a unit for
// each token its simulator model (run/simulator_model.h) declares. Gauges read
// variables by token alone; this is how the host's tools tell a person what a
// token stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ph {

struct SimulatorModel;

struct SimulatorVariable {
    std::string name;
    std::string unit;   // "" when the value has no unit (a position, a switch)
};

// The variable of `token` in `model`, or nothing when it does not declare it.
std::optional<SimulatorVariable> simulatorVariable(const SimulatorModel& model, std::uint32_t token);
// The same in the built-in model.
std::optional<SimulatorVariable> simulatorVariable(std::uint32_t token);

} // namespace ph
