// The command line run in this process, as a user types it: its exit code and
// what it printed on each stream.
#pragma once

#include "cli/cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace checks {

struct Outcome {
    int code;
    std::string out, err;
};

inline Outcome panelhost(const std::vector<std::string>& arguments)
{
    std::ostringstream out, err;
    const int code = ph::runCommandLine(arguments, out, err);
    return {code, out.str(), err.str()};
}

} // namespace checks
