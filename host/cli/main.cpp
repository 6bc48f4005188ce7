// panelhost: the stand-in host's command line.
#include "cli/cli.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace {

// Ctrl+C or Ctrl+Break: end at once with the conventional code for an interrupt.
BOOL WINAPI interrupted(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::fflush(stdout);
    ExitProcess(130);
}

} // namespace

int main(int argc, char** argv)
{
    SetConsoleCtrlHandler(interrupted, TRUE);
    // Plain "\n" line ends on every platform, so scripts read the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = ph::runCommandLine(arguments, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return code;
}
