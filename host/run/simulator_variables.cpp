#include "run/simulator_variables.h"

namespace ph {

namespace {

struct Row {
    std::uint32_t token;
    SimulatorVariable variable;
};

// By token. Lever and switch positions are in the simulator's own position units.
constexpr Row rows[] = {
    {0x0002, {"ground elevation", "m x 256"}},
    {0x0003, {"left text window value", ""}},
    {0x003C, {"lamp blanking switch (32-bit integer; 1 blanks)", ""}},
    {0x003D, {"indicated airspeed", "kt"}},
    {0x0041, {"vertical speed", "ft/min x 1.3"}},
    {0x0049, {"altitude (less ground elevation: height above ground)", "m"}},
    {0x0051, {"heading", "degrees"}},
    {0x0056, {"bearing reference (heading the bearing is taken from)", "degrees"}},
    {0x0080, {"left power lever", "position, -4096 to 16384"}},
    {0x00A3, {"right power lever", "position, -4096 to 16384"}},
    {0x0143, {"parking brake", "0 released, 1 set"}},
    {0x0145, {"spoiler handle", "position, 0 to 16384 (4800 armed)"}},
    {0x0149, {"flap handle", "position, 0 to 16384"}},
    {0x014B, {"gear handle", "0 up, 16383 down"}},
    {0x014C, {"gear position, nose", "0 up to 16383 down"}},
    {0x014D, {"gear position, left", "0 up to 16383 down"}},
    {0x014E, {"gear position, right", "0 up to 16383 down"}},
    {0x0150, {"right text window setting", "0.25 to 16, doubling"}},
    {0x0151, {"middle text window mode", "0 or 1"}},
    {0x0343, {"distance to the station", "m"}},
    {0x034E, {"bearing to the station", "degrees"}},
};

} // namespace

std::optional<SimulatorVariable> simulatorVariable(std::uint32_t token)
{
    for (const Row& row : rows)
        if (row.token == token)
            return row.variable;
    return std::nullopt;
}

} // namespace ph
