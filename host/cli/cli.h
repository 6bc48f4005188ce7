// The panelhost command line, callable in-process: parses the arguments, runs the
// command and writes to the given streams. Returns the process exit code: 0 on
// success, 1 on bad input or a module it cannot use (one line on `err`), 2 when a
// check failed, a gauge broke a guard or the module misbehaved.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ph {

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// "panelhost 1.1.0 (commit v1.0-12-gabcdef)": the version and the commit it was built from.
std::string versionText();
// Its two parts: "1.1.0", and the commit ("v1.0-12-gabcdef").
std::string versionNumber();
std::string commitName();
// The exit codes, as every --help page ends.
extern const char* const exitCodesText;
// `panelhost.exe worker IN OUT BOARD VERSION`: the worker process (worker/worker_main.h),
// serving also a whole command line, a check and a fuzz run.
int workerMain(const std::vector<std::string>& arguments);

} // namespace ph
