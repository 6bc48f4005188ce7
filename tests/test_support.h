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

// A test module beside the fixture ("broken", "brokenregions", ...).
inline std::string testModulePath(const std::string& name)
{
    return std::string(PANEL_TEST_DIR) + "/" + name + ".gau";
}
