#include "run/interrupt.h"

#include <windows.h>

namespace ph {

namespace {

volatile LONG interruptFlag = 0;

BOOL WINAPI onControl(DWORD)
{
    interruptNow();
    return TRUE;
}

} // namespace

void watchInterrupt()
{
    static bool installed = false;
    if (!installed)
        SetConsoleCtrlHandler(onControl, TRUE);
    installed = true;
}

bool interrupted()
{
    return interruptFlag != 0;
}

void interruptNow()
{
    InterlockedExchange(&interruptFlag, 1);
}

void clearInterrupt()
{
    InterlockedExchange(&interruptFlag, 0);
}

} // namespace ph
