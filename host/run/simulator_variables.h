// What the stand-in host knows of the simulator's variables: a name and a unit for
// each token its simulator model supplies. Gauges read variables by token alone;
// this table is how the host's tools tell a person what a token stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ph {

struct SimulatorVariable {
    const char* name;
    const char* unit;   // "" when the value has no unit (a position, a switch)
};

// The variable of `token`, or nothing when the model does not know it.
std::optional<SimulatorVariable> simulatorVariable(std::uint32_t token);

} // namespace ph
