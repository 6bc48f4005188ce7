// The panelhost command line, callable in-process: parses the arguments, runs the
// command and writes to the given streams. Returns the process exit code: 0 on
// success, 1 on bad input or a broken module (one line on `err`), 2 when a gauge
// broke a guard during `run`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ph {

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// `panelhost.exe worker IN OUT BOARD`: the worker process's loop (cli/worker_main.cpp).
int workerMain(const std::vector<std::string>& arguments);

} // namespace ph
