// Paths of the built modules, for tests that load them.
#pragma once

#include <string>

inline std::string modulePath(const std::string& gauge)
{
    return std::string(PANEL_MODULE_DIR) + "/" + gauge + ".gau";
}

inline std::string fixturePath()
{
    return std::string(PANEL_TEST_DIR) + "/fixture.gau";
}
