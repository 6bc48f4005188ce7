// panelhost: the stand-in host's command line.
#include "cli/cli.h"
#include "run/interrupt.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    // Before anything else: Ctrl-C from the first moment ends with 130.
    ph::installInterruptHandler();
    // Plain "\n" line ends on every platform, so scripts read the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The hidden worker mode, started by a parent panelhost (never listed in help).
    if (!arguments.empty() && arguments[0] == "worker")
        return ph::workerMain({arguments.begin() + 1, arguments.end()});
    const int code = ph::runCommandLine(arguments, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    // Not a return: see endProcess for why the program ends without its teardown.
    ph::endProcess(code);
}
