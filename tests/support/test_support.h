// Paths of the built modules and test modules, for tests that load them.
#pragma once

#include "base/files.h"

#include <fstream>
#include <string>
#include <vector>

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

// Writes a text file into the test folder; its path.
inline std::string writeTestFile(const std::string& name, const std::string& text)
{
    const std::string path = std::string(PANEL_TEST_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Commands run in-process (ph::runCommandLine) start their worker processes from
// the built panelhost, not from the test program.
inline const bool panelhostWorkerProgramSet = (ph::setPanelhostProgram(PANELHOST_PROGRAM), true);

// The gauges the release ships, from the build's list: defined in a source the
// build writes (tests/CMakeLists.txt), so only the programs that use it link it.
std::vector<std::string> shippedGauges();
